#pragma once
// Blocking HTTP client over libcurl: whole-exchange, connect and stall time-outs, a response-size
// cap, no redirects unless asked, and an https-only switch. Callers pass full URLs built from
// their own base URL, so tests can point them at 127.0.0.1.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tavo_base::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{30'000};          // whole exchange
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds stall_timeout{0};         // 0: no stall check; else < 1 byte/s for this long fails
    std::size_t max_response_bytes = 8u << 20;          // a larger body fails the request
    bool follow_redirects = false;
    long max_redirects = 5;
    bool https_only = false;                            // refuse non-https URLs without connecting
    std::string ca_file;  // empty: the system's certificate authorities; else only those in this PEM file
    // Called for each body chunk kept, with the final response's headers (names in lower case)
    // as received so far; a download can report its progress through it.
    std::function<void(std::string_view chunk,
                       const std::vector<std::pair<std::string, std::string>>& headers)> on_chunk;
};

struct Response {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string effective_url;

    std::optional<std::string> header(std::string_view name) const;
};

// Kinds of failure a caller may want to tell apart; the message is always set.
enum class ErrorKind { InvalidRequest, Refused, Connect, Timeout, TooLarge, Status, Transport };

struct Error {
    ErrorKind kind = ErrorKind::Transport;
    long status = 0;  // for ErrorKind::Status
    std::string message;
};

// Performs the request. A status >= 400 is a failure of kind Status naming the status
// ("HTTP status 404 for http://..."); a 3xx that is not followed is returned as a response.
std::expected<Response, Error> perform(const Request& request);

// The same, with the failure flattened to its message.
Result<Response> fetch(const Request& request);

}  // namespace tavo_base::http
