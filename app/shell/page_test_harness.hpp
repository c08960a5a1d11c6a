#pragma once
// The shared fixture of page tests: the real shell (GTK + WebKit under Xvfb, the real bridge) over
// test pages layered on the embedded ones, a fake backend that answers and records every call,
// events, a fake clock for the pages' timers, and a loopback sink that counts every network
// connection a page manages to open. Remote http(s) loads are refused by the shell's test blocker.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/app_context.hpp"
#include "app/shell/gtk_shell.hpp"

namespace tavo_shell {

// The test's own files first, then the embedded pages.
class LayeredAssetSource final : public AssetSource {
  public:
    explicit LayeredAssetSource(const AssetSource& below) : m_below(below) {}
    void add(std::string key, std::string bytes) { m_top.add(std::move(key), std::move(bytes)); }
    std::optional<std::string> load(std::string_view key) const override;

  private:
    MapAssetSource m_top;
    const AssetSource& m_below;
};

// A TCP listener on 127.0.0.1 that accepts and counts connections and closes them at once. Used
// as the web views' proxy and as a loopback target, so any load that escapes the blocker counts.
class ConnectionCounter {
  public:
    ConnectionCounter();
    ~ConnectionCounter();
    ConnectionCounter(const ConnectionCounter&) = delete;
    ConnectionCounter& operator=(const ConnectionCounter&) = delete;
    int port() const { return m_port; }
    int connections() const { return m_connections; }

  private:
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_connections = 0;
    std::thread m_thread;
};

struct BackendCall {
    std::string window;
    nlohmann::json args;
};

class PageTest : public ::testing::Test {
  protected:
    // `fake_clock` false leaves the pages' timers and dates on real time.
    explicit PageTest(bool fake_clock = true) : m_fake_clock(fake_clock) {}
    void SetUp() override;
    void TearDown() override;

    // Pages and files of the test, by asset key ("/sample.html"); add them before `open`.
    void add_file(std::string key, std::string bytes) { m_assets.add(std::move(key), std::move(bytes)); }

    // The fake backend: a command that answers a fixed value, computes one, or fails with `error`.
    // Every call of a command registered here is recorded, answered or not.
    void answer(const std::string& command, nlohmann::json value);
    void answer(const std::string& command,
                std::function<Answer(const nlohmann::json& args)> handler);
    void reject(const std::string& command, std::string error);
    const std::vector<BackendCall>& calls(const std::string& command) const;
    std::size_t call_count(const std::string& command) const { return calls(command).size(); }

    // Opens a window showing `page` (a path such as "sample.html") and waits for its load to end.
    bool open(const std::string& label, const std::string& page, int width = 480, int height = 640);
    // An event to every window listening for it.
    void emit(const std::string& event, nlohmann::json payload) { m_shell->emit(event, std::move(payload)); }

    // Runs `body` as an async function in the page and answers its awaited result as JSON
    // (undefined answers null). A thrown error answers a failure with its message.
    tavo_base::Result<nlohmann::json> run_js(const std::string& label, const std::string& body);
    // Iterates until `expression` is truthy in the page.
    bool wait_js(const std::string& label, const std::string& expression, unsigned seconds = 30);
    // Moves the page's fake clock on by `ms`, running every timer that falls due, in order; each
    // timer runs after the previous one's microtasks and a turn of the page's event loop.
    bool advance_clock(const std::string& label, double ms);

    // Iterates the main loop until `done` holds; a deadline fails the test instead of hanging.
    bool run_until(const std::function<bool()>& done, const std::string& what, unsigned seconds = 30);
    bool wait_calls(const std::string& command, std::size_t n, unsigned seconds = 30);

    // The visible part of the window's page as PNG bytes.
    tavo_base::Result<std::string> screenshot_png(const std::string& label);

    // Connections that reached the loopback sink (as proxy or as a direct loopback target).
    int network_connections() const { return m_sink->connections(); }
    std::string loopback_url(const std::string& path) const;

    // The addresses the shell handed to the desktop's browser, in order.
    const std::vector<std::string>& browser_opens() const { return m_browser_opens; }

    GtkShell& shell() { return *m_shell; }
    const AppContext& context() const { return *m_context; }

  private:
    void record(const std::string& command, const Invocation& call);

    LayeredAssetSource m_assets{embedded_pages_source()};
    std::vector<std::string> m_browser_opens;  // outlives the shell that fills it
    std::unique_ptr<ConnectionCounter> m_sink;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<GtkShell> m_shell;
    std::map<std::string, std::vector<BackendCall>, std::less<>> m_calls;
    bool m_proxy_set = false;
    bool m_fake_clock;

    static const AssetSource& embedded_pages_source();
};

// The fake clock installed in every page of a `PageTest` (window.__tavoTestClock).
const std::string& fake_clock_script();

}  // namespace tavo_shell
