// SPDX-License-Identifier: MIT
// The built program on a fixture home folder (run under Xvfb): a game note written and saved
// through the dashboard page is shown again after the program is stopped and started anew.
// The test reaches the running page through the web engine's remote inspector on 127.0.0.1 (its
// target list over HTTP, then one WebSocket per page), and points every proxy variable at a
// loopback listener so that no request of the program leaves the machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/replay/replay_store.hpp"
#include "app/replay/replay_test_support.hpp"
#include "app/shell/page_test_harness.hpp"
#include "base/files.hpp"
#include "base/testing.hpp"

// Runs the real executable twice on one temporary home folder and drives its dashboard page by
// evaluating JavaScript in it. Each run picks a loopback port, hands it to the child through the
// environment, polls the inspector's list until the page appears, then sends clicks and queries
// over a WebSocket. The test passes nothing from the first run to the second except what lies
// under the shared home, so a note seen in the second run shows that it was stored. Order matters:
// the fixture files exist before the first start, and the first process is stopped before the
// second begins.
extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace replay_store = tavo_overlay_lib::replay_store;

// A TCP connection to 127.0.0.1 with a receive deadline per read.
class Connection {
  public:
    explicit Connection(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval wait{.tv_sec = 5, .tv_usec = 0};
        // The deadline applies to each recv, so a silent peer ends a read after 5 seconds instead
        // of hanging the test.
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~Connection() {
        if (m_fd >= 0) close(m_fd);
    }
    // The destructor closes the descriptor, so a copy would close the same number twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return m_fd >= 0; }
    // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return; otherwise SIGPIPE could end the test process.
    bool send_all(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // At least `n` bytes in `buffer`; false on a closed connection or a read past its deadline.
    bool fill(std::size_t n) {
        char chunk[65536];
        // One recv can bring more than was asked for. The surplus stays buffered, so a later fill
        // may return without touching the socket.
        while (m_buffer.size() < n) {
            const ssize_t got = recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }
    // Callers fill first: with fewer than `n` bytes buffered this returns just what is there.
    std::string take(std::size_t n) {
        std::string out = m_buffer.substr(0, n);
        m_buffer.erase(0, n);
        return out;
    }
    std::string& buffer() { return m_buffer; }

  private:
    int m_fd = -1;
    std::string m_buffer;
};

// The remote inspector's target list: the WebSocket path of the page showing `url`, if listed.
std::optional<std::string> inspector_socket(int port, const std::string& url) {
    Connection c(port);
    if (!c.ok() || !c.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) return std::nullopt;
    // Asking for one byte more than is held keeps reading until the server closes, as the
    // request's "Connection: close" asks, or a read times out.
    while (c.fill(c.buffer().size() + 1)) {
    }
    const std::string& page = c.buffer();
    const std::size_t at = page.find(url);
    // Not being listed is a normal answer while the page is still loading; the caller polls again.
    if (at == std::string::npos) return std::nullopt;
    // The first "/socket/<digits>/<digits>/WebPage" after the page's address.
    const auto digits = [&page](std::size_t from) {
        std::size_t end = from;
        while (end < page.size() && page[end] >= '0' && page[end] <= '9') ++end;
        // Returns `from` itself when no digit stands there, which is how the loop below detects an
        // empty number.
        return end;
    };
    // For "/socket/1/12/WebPage" the first number ends at the slash after "1", the second at
    // "/WebPage", and the 20 characters from `s` are returned. A candidate that fails a check is
    // skipped and the search resumes one character on.
    for (std::size_t s = page.find("/socket/", at); s != std::string::npos; s = page.find("/socket/", s + 1)) {
        const std::size_t first = s + 8;
        const std::size_t first_end = digits(first);
        if (first_end == first || first_end >= page.size() || page[first_end] != '/') continue;
        const std::size_t second_end = digits(first_end + 1);
        if (second_end == first_end + 1 || page.compare(second_end, 8, "/WebPage") != 0) continue;
        return page.substr(s, second_end + 8 - s);
    }
    return std::nullopt;
}

// One WebSocket to a page target: Runtime.evaluate through the Target domain, by value.
class PageInspector {
  public:
    // Every failure returns early and leaves m_target empty, which is what ok() tests.
    PageInspector(int port, const std::string& path) : m_c(port) {
        // A constant key is enough because the reply is judged by its 101 status alone.
        const std::string key = "dGF2by1yZXN0YXJ0LWtleQ==";
        if (!m_c.ok() || !m_c.send_all(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\n"
                                                   "Connection: Upgrade\r\nSec-WebSocket-Key: {}\r\n"
                                                   "Sec-WebSocket-Version: 13\r\n\r\n",
                                                   path, port, key))) {
            return;
        }
        while (m_c.buffer().find("\r\n\r\n") == std::string::npos) {
            if (!m_c.fill(m_c.buffer().size() + 1)) return;
        }
        // The headers are taken with their blank line, so the buffer then begins on a frame
        // boundary. Frame bytes that arrived with the headers stay there for read_message.
        const std::size_t end = m_c.buffer().find("\r\n\r\n") + 4;
        if (m_c.take(end).find(" 101 ") == std::string::npos) return;
        // The first message names the page's target.
        for (int i = 0; i < 10 && m_target.empty(); ++i) {
            auto message = read_message();
            if (!message) return;
            // With exceptions off, malformed text gives a discarded value that is not an object,
            // so the message is skipped.
            const json j = json::parse(*message, nullptr, false);
            if (j.is_object() && j.value("method", "") == "Target.targetCreated") {
                m_target = j["params"]["targetInfo"].value("targetId", "");
            }
        }
    }
    bool ok() const { return !m_target.empty(); }

    // The value of `expression` in the page, or the error it threw.
    tavo_base::Result<json> evaluate(const std::string& expression) {
        // Ids start at 1, so the default of 0 used below for a reply without an id can never
        // match.
        const int id = ++m_id;
        const json inner = {{"id", id}, {"method", "Runtime.evaluate"},
                            {"params", {{"expression", expression}, {"returnByValue", true}}}};
        // The inner request travels as a JSON string inside the outer one, and the answer comes
        // back wrapped the same way, hence the second parse below.
        const json outer = {{"id", id}, {"method", "Target.sendMessageToTarget"},
                            {"params", {{"targetId", m_target}, {"message", inner.dump()}}}};
        if (!send_message(outer.dump())) return tavo_base::fail("the inspector connection closed");
        for (;;) {
            auto message = read_message();
            if (!message) return tavo_base::fail("no answer from the page");
            const json j = json::parse(*message, nullptr, false);
            // Other messages, such as the acknowledgement of the outer request, are passed over
            // until the reply with this id arrives.
            if (!j.is_object() || j.value("method", "") != "Target.dispatchMessageFromTarget") continue;
            const json reply = json::parse(j["params"].value("message", ""), nullptr, false);
            if (!reply.is_object() || reply.value("id", 0) != id) continue;
            const json& result = reply["result"];
            if (result.value("wasThrown", false)) return tavo_base::fail(result["result"].dump());
            // An expression that yields undefined, such as a click() call, has no "value" member;
            // it becomes null and still counts as success.
            return result["result"].contains("value") ? result["result"]["value"] : json(nullptr);
        }
    }

    // Evaluates `expression` until it is truthy.
    bool wait_for(const std::string& expression, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            // The double negation makes the page return a plain boolean, so a found element gives
            // true and a missing one false. An expression that throws counts as not ready yet and
            // is retried.
            auto value = evaluate("!!(" + expression + ")");
            if (value && *value == json(true)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

  private:
    bool send_message(const std::string& text) {
        // A client frame: final text frame, masked (the mask is a fixed one; it hides nothing here).
        std::string frame(1, '\x81');
        const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
        // The length takes one of three forms, with the top bit marking the frame as masked. A
        // text of 300 bytes is sent as marker 126 followed by 0x01 0x2C; the longest form uses
        // eight bytes, high byte first.
        if (text.size() < 126) {
            frame += static_cast<char>(0x80 | text.size());
        } else if (text.size() < 65536) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(text.size() >> 8);
            frame += static_cast<char>(text.size() & 0xff);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((text.size() >> shift) & 0xff);
        }
        frame.append(reinterpret_cast<const char*>(mask), 4);
        // The protocol requires client frames to be masked: each byte is XORed with the mask byte
        // at its index modulo 4, so a leading '{' (0x7B) goes out as 0x69.
        for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
        return m_c.send_all(frame);
    }
    // The next text message (fragments joined; pings and other control frames skipped).
    std::optional<std::string> read_message() {
        std::string message;
        for (;;) {
            if (!m_c.fill(2)) return std::nullopt;
            const auto b0 = static_cast<unsigned char>(m_c.buffer()[0]);
            // The top bit is the mask flag, not part of the length. Servers send unmasked frames,
            // so no mask bytes are expected after the header.
            std::uint64_t length = static_cast<unsigned char>(m_c.buffer()[1]) & 0x7f;
            std::size_t header = 2;
            if (length >= 126) {
                const std::size_t extra = length == 126 ? 2 : 8;
                if (!m_c.fill(2 + extra)) return std::nullopt;
                length = 0;
                // The extended length is big-endian: after marker 126, the bytes 0x01 0x2C give
                // 300.
                for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<unsigned char>(m_c.buffer()[2 + i]);
                header += extra;
            }
            // The 64 MiB limit is tested before the fill, so a corrupt length neither overflows
            // the sum nor starts an endless read. Nothing is removed from the buffer until the
            // whole frame is there.
            if (length > (64u << 20) || !m_c.fill(header + length)) return std::nullopt;
            m_c.take(header);
            std::string payload = m_c.take(length);
            const unsigned opcode = b0 & 0x0f;
            if (opcode == 0x8) return std::nullopt;
            // Control frames may arrive between the fragments of a message, so they must leave
            // `message` untouched.
            if (opcode >= 0x8) continue;
            message += payload;
            // The top bit marks the final fragment; without it the loop goes on to the
            // continuation frame.
            if (b0 & 0x80) return message;
        }
    }

    Connection m_c;
    std::string m_target;
    int m_id = 0;
};

// A free loopback port for the inspector (taken and let go at once).
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which lets the kernel choose a free one; getsockname then reads it
    // back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// The program, started with the fixture's home folder and the overrides, stopped on destruction.
class Program {
  public:
    explicit Program(const std::map<std::string, std::string>& overrides) {
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            // An inherited variable is dropped when it is overridden, so each overridden name
            // occurs once and the child cannot pick up the old value.
            if (overrides.contains(name)) continue;
            entries.push_back(entry);
        }
        for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        // The pointers refer into `entries`, so they are collected only after the last push_back;
        // a reallocation would leave them dangling.
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string path = TAVO_EXECUTABLE;
        char* argv[] = {path.data(), nullptr};
        // posix_spawn returns an error number, not -1. On failure the pid is unspecified, so it is
        // set to the value that means no child.
        if (posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) m_pid = -1;
    }
    ~Program() { stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return m_pid > 0; }
    bool running() {
        if (m_pid <= 0) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // waitpid has reaped the child, and its pid may be reused. Forgetting it keeps stop()
            // from signalling an unrelated process.
            m_pid = -1;
            return false;
        }
        return true;
    }
    // SIGTERM, then SIGKILL after 10 seconds.
    void stop() {
        // Makes a second call harmless: run_program stops the child itself, and the destructor
        // calls this again.
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        const auto end = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (Clock::now() < end) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(m_pid, SIGKILL);
        // SIGKILL cannot be ignored, so a blocking wait is fine here and leaves no zombie.
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

  private:
    pid_t m_pid = -1;
};

class TavoRestart : public ::testing::Test {
  protected:
    // One run of the program; `steps` drives its dashboard page.
    void run_program(const std::function<void(PageInspector&)>& steps) {
        const int port = free_port();
        const std::string proxy = fmt::format("http://127.0.0.1:{}", m_proxy.port());
        const std::string root = home.path().string();
        // Both runs receive the same folders, which is what lets the second find what the first
        // saved.
        Program program({{"HOME", root},
                         {"XDG_DATA_HOME", root + "/.local/share"},
                         {"XDG_CACHE_HOME", root + "/.cache"},
                         {"XDG_CONFIG_HOME", root + "/.config"},
                         {"TAVO_LOG_PATH", (home.path() / "Player.log").string()},
                         {"MTGA_DASHBOARD_OPEN", "1"},
                         {"WEBKIT_INSPECTOR_HTTP_SERVER", fmt::format("127.0.0.1:{}", port)},
                         {"http_proxy", proxy}, {"https_proxy", proxy}, {"HTTP_PROXY", proxy},
                         {"HTTPS_PROXY", proxy}, {"all_proxy", proxy}, {"ALL_PROXY", proxy},
                         // The web processes reach the inspector server directly.
                         {"no_proxy", "127.0.0.1,localhost"}, {"NO_PROXY", "127.0.0.1,localhost"}});
        // A failed ASSERT returns from this function at once; the destructor of `program` then
        // stops the child.
        ASSERT_TRUE(program.started());
        std::optional<std::string> socket_path;
        const auto end = Clock::now() + std::chrono::seconds(60);
        // Checking running() ends the wait early when the program exits during startup.
        while (!socket_path && Clock::now() < end && program.running()) {
            socket_path = inspector_socket(port, "tavo://localhost/dashboard.html");
            if (!socket_path) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(socket_path) << "the dashboard page was not listed by the inspector";
        PageInspector page(port, *socket_path);
        ASSERT_TRUE(page.ok());
        ASSERT_TRUE(page.wait_for("window.TavoReplay && document.querySelector('aside nav button[data-target=\"replays\"]')"));
        // This asserts that the evaluation succeeded, not that its value is true; a click yields
        // null.
        ASSERT_TRUE(page.evaluate("document.querySelector('aside nav button[data-target=\"replays\"]').click()"));
        ASSERT_TRUE(page.wait_for("document.querySelector('#game-log-list button[data-replay-id]')"));
        ASSERT_TRUE(page.evaluate("document.querySelector('#game-log-list button[data-replay-id]').click()"));
        // A failed ASSERT inside `steps` leaves only the lambda, so the lines below still run.
        steps(page);
        // Has to come before stop(), after which running() is false in any case.
        EXPECT_TRUE(program.running()) << "the program ended by itself";
        program.stop();
    }

    tavo_base::testing::TempDir home;
    tavo_shell::ConnectionCounter m_proxy;
    const std::string game_id = replay_store::testing::hex_id('b');
};

TEST_F(TavoRestart, a_note_saved_through_the_dashboard_is_shown_after_a_restart) {
    // The fixture: one recorded game saved by the program's own store, an empty game log.
    replay_store::ReplayStore store(home.path() / "AppData" / "Roaming" / "Tavo" / "game-replays");
    ASSERT_TRUE(store.save(replay_store::testing::make_game(game_id, 3)));
    ASSERT_TRUE(tavo_base::write_atomic(home.path() / "Player.log", ""));
    // The line break and the markup check that the note comes back as literal text.
    const std::string note = "Kept seven; curve came online.\n<img src=x onerror=alert(1)>";

    run_program([&](PageInspector& page) {
        ASSERT_TRUE(page.wait_for("document.querySelector('[data-game-note-add]')"));
        ASSERT_TRUE(page.evaluate("document.querySelector('[data-game-note-add]').click()"));
        ASSERT_TRUE(page.wait_for("document.querySelector('textarea[data-game-note-editor]')"));
        // json(note).dump() produces a quoted literal with the line break escaped, so it can stand
        // inside the script. Assigning `value` from script fires no input event, so one is
        // dispatched by hand before the save button is clicked.
        ASSERT_TRUE(page.evaluate("const e = document.querySelector('textarea[data-game-note-editor]'); e.value = " +
                                  json(note).dump() + "; e.dispatchEvent(new InputEvent('input', { bubbles: true }));"
                                  " document.querySelector('[data-game-note-save]').click()"));
        ASSERT_TRUE(page.wait_for("document.querySelector('[data-game-note-edit]')"));
        // A failed evaluation becomes null here, which differs from the expected text and fails
        // the check without reading a missing value.
        EXPECT_EQ(page.evaluate("document.querySelector('[data-game-note] [role=status]').textContent").value_or(json()),
                  "Saved.");
    });
    // A fatal failure ends only the function it occurs in. Without this check a second run would
    // start with perhaps no note saved.
    if (HasFatalFailure()) return;
    run_program([&](PageInspector& page) {
        ASSERT_TRUE(page.wait_for("document.querySelector('.game-note-text')"));
        EXPECT_EQ(page.evaluate("document.querySelector('.game-note-text').textContent").value_or(json()), note);
        // Zero matches show that the markup in the note created no image element or handler in the
        // page.
        EXPECT_EQ(page.evaluate("document.querySelectorAll('[onerror], img[src=\"x\"]').length").value_or(json()), 0);
    });
}

}  // namespace
