#pragma once
// A loopback HTTP server for tests: cpp-httplib on a free 127.0.0.1 port, serving from its own
// thread, answering from the test's routes and recording every request it answers. Given a
// certificate and key it speaks HTTPS instead.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavo_base::testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string user_agent;
    std::string accept;
    std::string content_type;
    bool has_content_type = false;
    std::string body;
};

class LoopbackServer {
  public:
    LoopbackServer() : m_server(std::make_unique<httplib::Server>()) {}
    LoopbackServer(const std::string& cert_file, const std::string& key_file)
        : m_server(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())),
          m_scheme("https") {}
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() {
        m_stopping = true;
        m_server->stop();
        if (m_thread.joinable()) m_thread.join();
    }

    httplib::Server& routes() { return *m_server; }

    // Binds and starts serving; call after the routes are set.
    void start() {
        // Counted on arrival, so a request still held by its handler is seen.
        m_server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            const std::lock_guard lock(m_mutex);
            m_arrived.push_back(req.path);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // After routing the body has been read; the record is made before the answer is sent.
        m_server->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            const std::lock_guard lock(m_mutex);
            m_requests.push_back({req.method, req.path, req.get_header_value("User-Agent"),
                                  req.get_header_value("Accept"),
                                  req.get_header_value("Content-Type"),
                                  req.has_header("Content-Type"), req.body});
        });
        m_port = m_server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // stop() before the accept loop runs would be lost and the loop would never end.
        // A server that cannot listen (a bad certificate, say) fails the test instead of hanging it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_server->is_running() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(m_server->is_running()) << "loopback server did not start listening";
    }

    std::string base_url() const { return m_scheme + "://127.0.0.1:" + std::to_string(m_port); }
    std::string url(const std::string& path) const { return base_url() + path; }

    // Requests that reached the server, answered or not.
    int request_count() const { return static_cast<int>(arrived_paths().size()); }
    std::vector<std::string> arrived_paths() const {
        const std::lock_guard lock(m_mutex);
        return m_arrived;
    }
    // Requests answered so far, in order.
    std::vector<RecordedRequest> requests() const {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }

    bool stopping() const { return m_stopping; }

    // Holds a handler up to `limit`, or until the server shuts down, so tear-down stays quick.
    void pause(std::chrono::milliseconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!m_stopping && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Holds a handler until the server shuts down, so a client time-out can be seen.
    void stall() const { pause(std::chrono::hours(1)); }

  private:
    std::unique_ptr<httplib::Server> m_server;
    std::string m_scheme = "http";
    std::thread m_thread;
    int m_port = 0;
    std::vector<std::string> m_arrived;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::atomic<bool> m_stopping{false};
};

}  // namespace tavo_base::testing
