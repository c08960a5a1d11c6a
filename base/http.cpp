/*
 * Runs one blocking HTTP exchange on a libcurl handle made for that call. The request is checked
 * first, then turned into a header list and handle options; during the transfer two callbacks fill
 * an Exchange on the caller's stack. Afterwards the libcurl code, the status and the Exchange's
 * flags together decide between a Response and an Error. libcurl borrows the header list, the body
 * and the Exchange, so these must outlive the transfer.
 */
#include "base/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "base/text.hpp"

namespace tavo_base::http {

namespace {

// Response headers beyond this total fail the request, so a hostile server cannot grow memory.
constexpr std::size_t k_max_header_bytes = 256u << 10;

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

void init_curl_once() {
    static std::once_flag once;
    // Global setup must not race between threads making their first request; call_once makes late
    // arrivals wait until it has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks collect while a transfer runs.
struct Exchange {
    std::size_t max_body = 0;
    // Borrowed from perform's caller; on_body reaches on_chunk through it.
    const Request* request = nullptr;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Counts status lines and the headers of interim or redirect responses too, and is not reset
    // when headers is cleared, so a long redirect chain shares one allowance.
    std::size_t header_bytes = 0;
    // The two flags record why a callback stopped the transfer, because libcurl itself reports
    // just a write error.
    bool body_too_large = false;
    bool headers_too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // Subtracting cannot wrap, as body never grows past max_body, whereas adding n to the size
    // could overflow. With a cap of 4095 and 3072 bytes held, 1023 more fit and 1024 are refused.
    if (n > exchange->max_body - exchange->body.size()) {
        exchange->body_too_large = true;
        return 0;  // a short count makes libcurl abort the transfer
    }
    exchange->body.append(data, n);
    // Runs inside the transfer, so a slow callback holds it up. The status is judged only
    // afterwards, so chunks of an error page are passed on as well.
    if (exchange->request->on_chunk && n > 0) {
        exchange->request->on_chunk(std::string_view(data, n), exchange->headers);
    }
    return n;
}

// Strips CR and LF at the end only, because libcurl hands over each header line with its line
// ending. The result points into the caller's buffer.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// libcurl calls this once per complete header line. Names are stored in lower case for
// Response::header to match, and repeated headers stay as separate entries in order of arrival.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    exchange->header_bytes += n;
    if (exchange->header_bytes > k_max_header_bytes) {
        exchange->headers_too_large = true;
        return 0;
    }
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new status line (interim 1xx or a followed redirect): keep only the final headers.
        exchange->headers.clear();
        return n;
    }
    const std::size_t colon = line.find(':');
    // The blank line that closes a header block lands here. It is skipped but still reported as
    // consumed, since any count other than n would abort the transfer.
    if (colon == std::string_view::npos || colon == 0) {
        return n;
    }
    exchange->headers.emplace_back(text::ascii_lower(trim_ows(line.substr(0, colon))),
                                   std::string(trim_ows(line.substr(colon + 1))));
    return n;
}

Error make_error(ErrorKind kind, const Request& request, std::string_view reason) {
    return Error{kind, 0, fmt::format("{} {}: {}", request.method, request.url, reason)};
}

// CR, LF or NUL would end a header line early or let a value smuggle another header in.
bool has_line_break(std::string_view s) {
    // The length is given because the set contains a NUL, which would otherwise end it after two
    // characters.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (const char c : s) {
        // As unsigned, bytes from 0x80 up fall under the u >= 0x7f test whether or not plain char
        // is signed.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == ':' || c == '(' || c == ')' || c == ',' || c == ';' ||
            c == '"' || c == '/' || c == '[' || c == ']' || c == '?' || c == '=' || c == '{' ||
            c == '}' || c == '\\' || c == '@' || c == '<' || c == '>') {
            return false;
        }
    }
    return true;
}

bool has_https_scheme(std::string_view url) {
    return url.size() >= 8 && text::ascii_lower(url.substr(0, 8)) == "https://";
}

// Refuses what libcurl would misread (a line break smuggling a header) before anything is sent.
// Header values are never echoed: they may hold credentials.
std::optional<Error> check_request(const Request& request) {
    // Malformed requests are sorted out before the https rule, so an empty URL counts as
    // InvalidRequest even when https_only is set.
    if (request.url.empty() || has_line_break(request.url)) {
        return make_error(ErrorKind::InvalidRequest, request,
                          "the URL is empty or has a line break");
    }
    if (!is_token(request.method)) {
        return make_error(ErrorKind::InvalidRequest, request,
                          fmt::format("invalid method \"{}\"", request.method));
    }
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name) || has_line_break(value)) {
            return make_error(ErrorKind::InvalidRequest, request,
                              fmt::format("invalid header \"{}\"", name));
        }
    }
    // Zero passes, as it has a meaning for libcurl; a redirect limit of -1 would mean unlimited
    // there.
    if (request.timeout.count() < 0 || request.connect_timeout.count() < 0 ||
        request.stall_timeout.count() < 0 || request.max_redirects < 0) {
        return make_error(ErrorKind::InvalidRequest, request,
                          "negative time-out or redirect limit");
    }
    if (request.https_only && !has_https_scheme(request.url)) {
        return make_error(ErrorKind::Refused, request, "refused, only https is allowed");
    }
    return std::nullopt;
}

// Builds the list libcurl reads during the transfer. The caller owns it and has to keep it until
// the transfer ends; on failure the part already built is freed.
Result<CurlSlist> build_header_list(const Request& request) {
    CurlSlist list;
    bool has_expect = false;
    auto append = [&list](const std::string& line) -> bool {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) {
            return false;
        }
        // Appending to a non-empty list returns the same head pointer. Ownership is released
        // first, because reset would otherwise free the very list it is about to hold.
        static_cast<void>(list.release());
        list.reset(grown);
        return true;
    };
    for (const auto& [name, value] : request.headers) {
        // A caller's own Expect header, in whatever case, is left to stand instead of being
        // switched off below.
        has_expect = has_expect || text::ascii_lower(name) == "expect";
        // "Name;" is libcurl's way to send a header with an empty value.
        if (!append(value.empty() ? name + ";" : name + ": " + value)) {
            return fail("out of memory building request headers");
        }
    }
    // Without this libcurl waits for a "100 Continue" before sending larger bodies.
    if (!has_expect && !append("Expect:")) {
        return fail("out of memory building request headers");
    }
    return list;
}

// Picks the libcurl mode first and then corrects the verb where the mode implies another. DELETE
// without a body is a GET renamed to DELETE; PUT with a body is a POST renamed to PUT. A HEAD
// request drops its body.
void set_method_and_body(CURL* curl, const Request& request) {
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        return;
    }
    if (request.method == "POST" || !request.body.empty()) {
        // With the size set, a body may contain NUL bytes or be empty. POSTFIELDS does not copy,
        // so request.body must stay unchanged until the transfer is over.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (request.method != "GET" && request.method != "POST") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET" && !request.body.empty()) {
        // Setting POSTFIELDS turned the request into a POST, so a GET with a body needs its verb
        // put back.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    }
}

void set_limits(CURL* curl, const Request& request) {
    // Zero means no overall limit here, but for the connect time-out below it selects libcurl's
    // own default.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    if (request.stall_timeout.count() > 0) {
        // libcurl counts the stall in whole seconds: round up so a short stall still fails.
        const long seconds = static_cast<long>((request.stall_timeout.count() + 999) / 1000);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    // A HEAD reply may declare the length of a body that is never sent, which must not count
    // against the cap.
    if (request.method != "HEAD") {
        // A declared length over the cap fails before the body arrives; the write callback catches
        // the rest.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.max_response_bytes));
    }

    // Redirects get the same list, so an https-only request cannot be led on to plain http.
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    if (request.follow_redirects) {
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to match the host name, on top of the chain check above.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
        // Clearing the directory keeps the system's authorities from being accepted alongside
        // ca_file.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    // Loopback addresses are never sent through a proxy named in the environment.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

ErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::Timeout;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ErrorKind::Refused;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ErrorKind::Connect;
        case CURLE_URL_MALFORMAT:
            return ErrorKind::InvalidRequest;
        case CURLE_FILESIZE_EXCEEDED:
            return ErrorKind::TooLarge;
        // Certificate failures and too many redirects, among others, end up here.
        default:
            return ErrorKind::Transport;
    }
}

Error transfer_error(CURLcode code, const Exchange& exchange, const Request& request,
                     const char* detail) {
    // The flags come before the code: a callback's short count reaches us as a write error, which
    // kind_of would class as Transport.
    if (exchange.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return make_error(
            ErrorKind::TooLarge, request,
            fmt::format("response body exceeds {} bytes", request.max_response_bytes));
    }
    if (exchange.headers_too_large) {
        return make_error(ErrorKind::TooLarge, request,
                          fmt::format("response headers exceed {} bytes", k_max_header_bytes));
    }
    // libcurl does not fill the buffer for every failure; the zeroed first byte then selects the
    // generic text.
    const std::string_view reason = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    return make_error(kind_of(code), request, reason);
}

}  // namespace

// Matches without regard to case by lowering the wanted name; the stored keys must already be in
// lower case, as on_header leaves them. The first of several equal names wins.
std::optional<std::string> Response::header(std::string_view name) const {
    const std::string wanted = text::ascii_lower(name);
    for (const auto& [key, value] : headers) {
        if (key == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

std::expected<Response, Error> perform(const Request& request) {
    if (auto invalid = check_request(request)) {
        return std::unexpected(std::move(*invalid));
    }
    init_curl_once();
    CurlEasy curl(curl_easy_init());
    if (!curl) {
        return std::unexpected(
            make_error(ErrorKind::Transport, request, "cannot create a libcurl handle"));
    }
    auto header_list = build_header_list(request);
    if (!header_list) {
        return std::unexpected(make_error(ErrorKind::Transport, request, header_list.error()));
    }

    Exchange exchange;
    exchange.max_body = request.max_response_bytes;
    exchange.request = &request;
    char detail[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list->get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    set_method_and_body(handle, request);
    set_limits(handle, request);

    const CURLcode code = curl_easy_perform(handle);
    Response response;
    // Stays 0 when no response arrived, so a failed connection can never pass for an HTTP error
    // below.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    // An error status wins over a transfer cut short by the body cap: an error page is never
    // wanted.
    const bool cut_by_cap = exchange.body_too_large || code == CURLE_FILESIZE_EXCEEDED;
    // With a cap of 256, a 1000-byte page with status 404 goes on to the Status error, while the
    // same page with status 200 is TooLarge. A time-out stays a Timeout whatever the status.
    if (code != CURLE_OK && !(cut_by_cap && response.status >= 400)) {
        return std::unexpected(transfer_error(code, exchange, request, detail));
    }
    if (response.status >= 400) {
        return std::unexpected(
            Error{ErrorKind::Status, response.status,
                  fmt::format("HTTP status {} for {}", response.status, request.url)});
    }
    const char* effective = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    // The pointer belongs to the handle, so the text is copied before the handle is cleaned up on
    // return.
    response.effective_url = effective != nullptr ? effective : request.url;
    response.body = std::move(exchange.body);
    response.headers = std::move(exchange.headers);
    return response;
}

Result<Response> fetch(const Request& request) {
    auto response = perform(request);
    if (!response) {
        return fail(std::move(response.error().message));
    }
    return std::move(*response);
}

}  // namespace tavo_base::http
