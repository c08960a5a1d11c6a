/*
 * Drives the client against real loopback servers that the tests start for themselves, with routes
 * registered before start. The tests walk through the outcomes perform can give: error statuses,
 * time-outs, the body cap, redirects, requests refused up front, a full POST, a closed port and
 * certificate checks. Where it matters that nothing was sent, the server's own request count is
 * the evidence, as the client's error alone would not show it.
 */
#include "base/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>

#include "base/test_http_server.hpp"
#include "base/test_tls.hpp"

namespace tavo_base::http {
namespace {

using namespace std::chrono_literals;

using testing::LoopbackServer;

// Leaves all but the URL at its default, so a test sets just the option it is about.
Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

TEST(Http, ErrorStatusIsAFailureNamingTheStatus) {
    LoopbackServer server;
    server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no such thing", "text/plain");
    });
    server.routes().Get("/broken",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    // An error page larger than the body cap is still reported by its status.
    server.routes().Get("/large-missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(std::string(1000, 'x'), "text/html");
    });
    server.start();

    for (const auto& [path, status] : {std::pair{"/missing", 404L}, std::pair{"/broken", 500L},
                                       std::pair{"/large-missing", 404L}}) {
        Request request = get(server.url(path));
        // Above the two small bodies and below the 1000-byte page, so only the last path has its
        // status compete with a cut-off transfer.
        request.max_response_bytes = 256;
        const auto result = perform(request);
        ASSERT_FALSE(result.has_value()) << path;
        EXPECT_EQ(result.error().kind, ErrorKind::Status);
        EXPECT_EQ(result.error().status, status);
        EXPECT_EQ(result.error().message,
                  "HTTP status " + std::to_string(status) + " for " + server.url(path));
    }
    // fetch keeps nothing but the message, so the status has to be readable in the text.
    const auto flattened = fetch(get(server.url("/missing")));
    ASSERT_FALSE(flattened.has_value());
    EXPECT_EQ(flattened.error(), "HTTP status 404 for " + server.url("/missing"));
}

TEST(Http, SlowServerTimesOut) {
    LoopbackServer server;
    server.routes().Get("/slow", [&server](const httplib::Request&, httplib::Response& res) {
        // Three seconds lie well past both one-second limits, so a client that ignored them would
        // receive "late" and fail the test.
        server.pause(3s);
        res.set_content("late", "text/plain");
    });
    server.start();

    Request whole = get(server.url("/slow"));
    whole.timeout = 1s;
    Request stalled = get(server.url("/slow"));
    // The overall limit stays at its default of 30 seconds, so only the stall check can end this
    // request in time. libcurl reports both cases as a time-out.
    stalled.stall_timeout = 1s;
    for (const Request& request : {whole, stalled}) {
        const auto result = perform(request);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ErrorKind::Timeout) << result.error().message;
    }
}

TEST(Http, BodyCapAllowsExactlyTheLimit) {
    constexpr std::size_t k_size = 4096;
    LoopbackServer server;
    server.routes().Get("/fixed", [](const httplib::Request&, httplib::Response& res) {
        // The whole body is known here, so its length is declared and the excess can be noticed
        // before any of it arrives.
        res.set_content(std::string(k_size, 'x'), "text/plain");
    });
    // No Content-Length: only the write callback can notice the excess.
    server.routes().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            // Four pieces of 1024 bytes make exactly k_size. Under a cap of 4095, the first three
            // leave room for 1023, so the last one is refused.
            const std::string piece(k_size / 4, 'y');
            for (int i = 0; i < 4; ++i) {
                sink.write(piece.data(), piece.size());
            }
            sink.done();
            return true;
        });
    });
    server.start();

    for (const char* path : {"/fixed", "/chunked"}) {
        Request at_cap = get(server.url(path));
        at_cap.max_response_bytes = k_size;
        const auto ok = perform(at_cap);
        // The streamed part is evaluated only if the assertion fails, which is the one case where
        // error() may be read.
        ASSERT_TRUE(ok.has_value()) << path << ": " << ok.error().message;
        EXPECT_EQ(ok->body.size(), k_size);

        Request over_cap = get(server.url(path));
        // One byte less than the body: together with the passing case above, this pins the
        // comparison to "more than", not "at least".
        over_cap.max_response_bytes = k_size - 1;
        const auto refused = perform(over_cap);
        ASSERT_FALSE(refused.has_value()) << path;
        EXPECT_EQ(refused.error().kind, ErrorKind::TooLarge);
        // Both routes must give the same text, although one is stopped by the declared length and
        // the other by the write callback.
        EXPECT_EQ(refused.error().message,
                  "GET " + server.url(path) + ": response body exceeds 4095 bytes");
    }
}

TEST(Http, RedirectsFollowedOnlyWhenAsked) {
    LoopbackServer server;
    server.routes().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        // A relative target, which libcurl resolves against the request URL; the effective URL
        // checked below is therefore absolute.
        res.set_header("Location", "/new");
    });
    server.routes().Get("/new", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("arrived", "text/plain");
    });
    server.start();

    const auto kept = perform(get(server.url("/old")));
    ASSERT_TRUE(kept.has_value()) << kept.error().message;
    EXPECT_EQ(kept->status, 301);
    EXPECT_EQ(kept->header("Location"), "/new");
    // One request means that /new was never asked for, so the 301 really was handed back
    // unfollowed.
    EXPECT_EQ(server.request_count(), 1);

    Request follow = get(server.url("/old"));
    follow.follow_redirects = true;
    const auto followed = perform(follow);
    ASSERT_TRUE(followed.has_value()) << followed.error().message;
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "arrived");
    EXPECT_EQ(followed->effective_url, server.url("/new"));
    // The second status line makes on_header clear what the redirect had sent, Location included.
    EXPECT_FALSE(followed->header("location").has_value())
        << "headers of the redirect itself are dropped";

    Request no_hops = follow;
    // Following is on but no hop is allowed, so the first redirect already exceeds the limit.
    // kind_of has no case of its own for that code, hence Transport.
    no_hops.max_redirects = 0;
    const auto limited = perform(no_hops);
    ASSERT_FALSE(limited.has_value());
    EXPECT_EQ(limited.error().kind, ErrorKind::Transport);
}

TEST(Http, RefusedOrInvalidRequestsNeverReachTheServer) {
    LoopbackServer server;
    server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    server.start();

    Request plain = get(server.url("/"));
    plain.https_only = true;
    // The scheme is compared without regard to case. Had a connection to port 1 been tried, the
    // kind would not be Refused.
    Request upper = get("HTTP://127.0.0.1:1/");
    upper.https_only = true;
    Request split_header = get(server.url("/"));
    // Serves two checks: the line break must be refused, and the value must not turn up in the
    // error message.
    split_header.headers = {{"X-Token", "secret\r\nX-Injected: 1"}};
    Request bad_name = get(server.url("/"));
    bad_name.headers = {{"X Token", "v"}};
    Request bad_method = get(server.url("/"));
    // The space would let the method carry a path of its own into the request line.
    bad_method.method = "GET /evil";
    Request no_url = get("");

    const std::pair<Request, ErrorKind> cases[] = {
        {plain, ErrorKind::Refused},
        {upper, ErrorKind::Refused},
        {split_header, ErrorKind::InvalidRequest},
        {bad_name, ErrorKind::InvalidRequest},
        {bad_method, ErrorKind::InvalidRequest},
        {no_url, ErrorKind::InvalidRequest},
    };
    for (const auto& [request, kind] : cases) {
        const auto result = perform(request);
        ASSERT_FALSE(result.has_value()) << request.url;
        EXPECT_EQ(result.error().kind, kind) << result.error().message;
        EXPECT_EQ(result.error().message.find("secret"), std::string::npos)
            << "header values stay private";
    }
    EXPECT_EQ(perform(plain).error().message,
              "GET " + server.url("/") + ": refused, only https is allowed");
    // Covers the six cases and the repeated call just above.
    EXPECT_EQ(server.request_count(), 0);

    // The counter-check: the same server answers and counts an ordinary request, so the zero above
    // was not due to a server that never ran.
    const auto allowed = perform(get(server.url("/")));
    ASSERT_TRUE(allowed.has_value()) << allowed.error().message;
    EXPECT_EQ(server.request_count(), 1);
}

TEST(Http, PostSendsBodyAndHeaders) {
    LoopbackServer server;
    std::string seen_method;
    std::string seen_body;
    std::string seen_token;
    std::string seen_type;
    // The handler writes the captured strings on the server's side. They are read only after
    // perform has returned with the reply, which is sent once the handler is done.
    server.routes().Post("/submit", [&](const httplib::Request& req, httplib::Response& res) {
        seen_method = req.method;
        seen_body = req.body;
        seen_token = req.get_header_value("X-Token");
        seen_type = req.get_header_value("Content-Type");
        res.status = 201;
        res.set_header("X-Reply", "Yes");
        res.set_content("stored", "text/plain");
    });
    server.start();

    Request post;
    post.method = "POST";
    post.url = server.url("/submit");
    post.headers = {{"X-Token", "abc123"}, {"Content-Type", "application/json"}};
    // 5011 bytes in all, compared in full below, so a truncated upload would show.
    post.body = R"({"deck":")" + std::string(5000, 'a') + R"("})";
    const auto result = perform(post);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(result->body, "stored");
    EXPECT_EQ(result->header("x-reply"), "Yes");
    // Two spellings of one name, neither of them as the server sent it, show that the lookup
    // ignores case.
    EXPECT_EQ(result->header("X-REPLY"), "Yes");
    EXPECT_EQ(seen_method, "POST");
    EXPECT_EQ(seen_body, post.body);
    EXPECT_EQ(seen_token, "abc123");
    // libcurl would label a POST as form data by itself; the caller's header has to replace that.
    EXPECT_EQ(seen_type, "application/json");
}

TEST(Http, ClosedPortIsAConnectFailure) {
    int port = 0;
    {
        // Borrows a port number that was free a moment ago. The inner scope ends the server before
        // the request is made, so nothing should be listening there.
        LoopbackServer probe;
        probe.start();
        port = std::stoi(probe.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    const auto result = perform(get("http://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Connect) << result.error().message;
}

// Certificate checks stay on: the loopback server's own certificate is trusted only when named.
TEST(Http, HttpsVerifiesTheServerCertificate) {
    testing::TestCertificate identity;
    ASSERT_TRUE(identity.ok());
    LoopbackServer server(identity.cert_file(), identity.key_file());
    server.routes().Get("/doc", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("signed", "text/plain");
    });
    server.start();
    // Makes sure the server really speaks https; otherwise https_only would refuse the first
    // request and the certificate would never be tested.
    ASSERT_EQ(server.url("/doc").rfind("https://", 0), 0u);

    Request trusted = get(server.url("/doc"));
    trusted.https_only = true;
    // Names the server's own certificate as the only accepted authority for this request.
    trusted.ca_file = identity.cert_file();
    const auto ok = perform(trusted);
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    EXPECT_EQ(ok->body, "signed");

    // The same URL without ca_file is checked against the system's authorities, which do not know
    // this certificate.
    const auto untrusted = perform(get(server.url("/doc")));
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error().kind, ErrorKind::Transport) << untrusted.error().message;
    // Only the first request was recorded: the second ended in the TLS handshake, before any HTTP
    // was sent.
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tavo_base::http
