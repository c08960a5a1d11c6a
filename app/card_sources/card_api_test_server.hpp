#pragma once
// A loopback stand-in for the card API: a cpp-httplib server on a free 127.0.0.1 port that
// records every request it answers and answers from the test's routes.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavo_overlay_lib::testing {

// A file below the source tree, such as a recorded card API answer in testdata/.
inline std::string read_source_file(const std::string& relative) {
    std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string user_agent;
    std::string accept;
    std::string content_type;
    bool has_content_type = false;
    std::string body;
};

class CardApiServer {
  public:
    CardApiServer() = default;
    CardApiServer(const CardApiServer&) = delete;
    CardApiServer& operator=(const CardApiServer&) = delete;
    ~CardApiServer() {
        m_stopping = true;
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    httplib::Server& routes() { return m_server; }

    // Binds and starts serving; call after the routes are set.
    void start() {
        // After routing the body has been read; the record is made before the answer is sent.
        m_server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            const std::lock_guard lock(m_mutex);
            m_requests.push_back({req.method, req.path, req.get_header_value("User-Agent"),
                                  req.get_header_value("Accept"),
                                  req.get_header_value("Content-Type"),
                                  req.has_header("Content-Type"), req.body});
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() before the accept loop runs would be lost and the loop would never end.
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    std::vector<RecordedRequest> requests() const {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Holds a handler until the server shuts down, so a client time-out can be seen.
    void stall() const {
        while (!m_stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

  private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::atomic<bool> m_stopping{false};
};

}  // namespace tavo_overlay_lib::testing
