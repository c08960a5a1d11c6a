// SPDX-License-Identifier: MIT
// The shell in the real engine: GTK windows with WebKit views under Xvfb. Every wait has a
// deadline that fails the test; no test reaches the network (a content blocker refuses http(s)).
#include "app/shell/gtk_shell.hpp"
#include "app/shell/page_test_harness.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <functional>
#include <thread>

#include "app/shell/resource_assets.hpp"
#include "base/files.hpp"

namespace tavo_shell {
namespace {

using nlohmann::json;

// Collects every outcome into one object and sends it in a single report, so the test waits once
// and then compares fields. `early` is filled by the first statements of a head script, which
// shows whether the interface exists before the page's own code runs. A rejection the script does
// not catch itself arrives as `bridge-error`.
const char* const k_bridge_page = R"(<!doctype html><html><head><script>
const T = window.__TAVO__;
const early = { global: typeof T, invoke: typeof (T && T.core.invoke), channel: typeof (T && T.core.Channel),
  listen: typeof (T && T.event.listen), label: T && T.window.getCurrentWindow().label,
  plugins: [typeof (T && T.dialog), typeof (T && T.process), typeof (T && T.updater)].join(',') };
(async () => {
  const r = { early };
  r.version = await T.core.invoke('get_version');
  try { await T.core.invoke('nope'); r.nope = 'resolved'; } catch (e) { r.nope = e; r.nopeType = typeof e; }
  r.worker = await T.core.invoke('from_worker', { n: 41 });
  const big = await T.core.invoke('big_answer');
  r.big = { length: big.length, head: big.slice(0, 3), tail: big.slice(-3) };
  try { await T.core.invoke('plugin:window|set_size', {}); r.acl = 'resolved'; } catch (e) { r.acl = e; }
  const channel = new T.core.Channel();
  r.channel = await new Promise((resolve) => {
    const got = [];
    channel.onmessage = (m) => { got.push(m); if (got.length === 2) resolve(got); };
    T.core.invoke('stream', { onEvent: channel });
  });
  r.size = await T.window.getCurrentWindow().innerSize();
  const css = await fetch('tavo://localhost/style.css?v=1');
  r.css = { type: css.headers.get('Content-Type'), origin: css.headers.get('Access-Control-Allow-Origin'),
            csp: css.headers.get('Content-Security-Policy'), body: await css.text() };
  r.remote = await fetch(await T.core.invoke('probe_url')).then(() => 'loaded', () => 'refused');
  await T.core.invoke('report', { name: 'bridge', r });
})().catch((e) => T.core.invoke('report', { name: 'bridge-error', error: String(e) }));
</script></head><body>bridge</body></html>)";

// The mark in sessionStorage outlives a reload, while `seen` and the listeners start afresh. A
// second load therefore skips listening to `ping`, so a `main-ping` after it could only come from
// a listener left over from the old page. `flush` is listened to on both loads, and `main-ready`
// is sent after the listening has settled.
const char* const k_events_main = R"(<!doctype html><html><head><script>
const T = window.__TAVO__;
const seen = [];
const report = (name, extra) => T.core.invoke('report', Object.assign({ name }, extra || {}));
const onPing = (e) => { seen.push(e.payload); report('main-ping', { payload: e.payload }); };
(async () => {
  const reloaded = sessionStorage.getItem('loaded') === '1';
  sessionStorage.setItem('loaded', '1');
  if (!reloaded) window.__unlistenPing = await T.event.listen('ping', onPing);
  await T.event.listen('flush', () => report('main-flush', { seen }));
  await report('main-ready', { reloaded });
})();
window.__stopPing = async () => { await window.__unlistenPing(); await report('main-unlistened'); };
window.__listenAgain = async () => { await T.event.listen('ping', onPing); await report('main-relistened'); };
</script></head><body>main</body></html>)";

// Reports ready once its listen call has resolved, so an event emitted after `dash-ready` cannot
// come too early for it.
const char* const k_events_dashboard = R"(<!doctype html><html><head><script>
const T = window.__TAVO__;
T.event.listen('flush', (e) => T.core.invoke('report', { name: 'dash-flush', payload: e.payload }))
  .then(() => T.core.invoke('report', { name: 'dash-ready' }));
</script></head><body>dashboard</body></html>)";

// Reports the outcome of listening either way: a null error when it was granted, otherwise the
// rejection itself, which the test compares with the access rule's message.
const char* const k_events_badges = R"(<!doctype html><html><head><script>
const T = window.__TAVO__;
T.event.listen('draft-update', () => T.core.invoke('report', { name: 'badges-event' }))
  .then(() => T.core.invoke('report', { name: 'badges-listen', error: null }),
        (e) => T.core.invoke('report', { name: 'badges-listen', error: e }));
</script></head><body>badges</body></html>)";

// Reports `plain-ready` on each load, so the number of these reports is the number of times the
// page was loaded.
const char* const k_plain_page = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: rgba(20, 36, 32, .9); color: #dff8eb; font: 13px sans-serif; }
</style></head><body><div style="padding:8px">Tavo</div><script>
window.__TAVO__.core.invoke('report', { name: 'plain-ready' });
</script></body></html>)";

// Rounds of parallel commands, each answered from a worker with a text whose length and letter
// depend on the call, while workers emit events into the same page.
const char* const k_volume_page = R"(<!doctype html><html><head><script>
const T = window.__TAVO__;
let ticks = 0;
T.event.listen('tick', () => { ticks += 1; })
  .then(() => T.event.listen('flush', () => T.core.invoke('report', { name: 'ticks', ticks })))
  .then(async () => {
    let ok = 0;
    const wrong = [];
    for (let round = 0; round < 120; ++round) {
      const calls = [];
      for (let n = 0; n < 24; ++n) calls.push(T.core.invoke('from_pool', { n, round }));
      const answers = await Promise.all(calls);
      answers.forEach((a, n) => {
        const letter = String.fromCharCode(97 + (round + n) % 26);
        if (a.n === n && a.round === round && a.text === letter.repeat(1024 + 97 * n)) ok += 1;
        else if (wrong.length < 3) wrong.push({ round, n, got: JSON.stringify(a).slice(0, 80) });
      });
    }
    await T.core.invoke('report', { name: 'volume', ok, wrong });
  })
  .catch((e) => T.core.invoke('report', { name: 'volume', error: String(e) }));
</script></head><body>volume</body></html>)";

// An http server on 127.0.0.1 that counts the requests reaching it.
struct LoopbackServer {
    httplib::Server server;
    // Counted on the server's threads and read by the test, hence atomic.
    std::atomic<int> requests = 0;
    // Zero or negative when binding failed; the test must check it before relying on the server.
    int port = 0;
    std::thread serving;

    // Binds before the thread starts, so the port is known when the constructor returns. If
    // binding fails, no thread is started and the destructor has nothing to stop.
    LoopbackServer() {
        // Runs ahead of routing, so a request counts even though no route is registered;
        // `Unhandled` lets the server go on and answer it in its usual way.
        server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++requests;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        port = server.bind_to_any_port("127.0.0.1");
        if (port > 0) serving = std::thread([this] { server.listen_after_bind(); });
    }
    ~LoopbackServer() {
        if (!serving.joinable()) return;
        // A stop before the accept loop runs would be lost.
        while (!server.is_running()) std::this_thread::yield();
        // The stop makes the listening call return, and only then can the join finish. The thread
        // must be joined before it is destroyed, or the process would be terminated.
        server.stop();
        serving.join();
    }
};

// Tests and pages talk through the `report` command: a page invokes it with a name and data, the
// entry lands in `m_reports`, and the test runs the main loop until the entry it wants is there.
// Waiting on reports rather than on fixed delays ties each check to something the page has really
// done.
class ShellGui : public PageTest {
  protected:
    // The shell's own pages wait on real timers.
    ShellGui() : PageTest(false) {}
    void SetUp() override {
        PageTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so without this
        // check the code below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        add_file("/index.html", k_plain_page);
        add_file("/bridge.html", k_bridge_page);
        add_file("/events-main.html", k_events_main);
        add_file("/events-dashboard.html", k_events_dashboard);
        add_file("/events-badges.html", k_events_badges);
        add_file("/style.css", "body { color: red; }");
        // The real start page, for the overlay's screenshot (its icon comes from the embedded pages).
        add_file("/start.html", embedded_pages().load("/index.html").value_or(""));
        // Registered before a test creates its windows, since the pages invoke these commands
        // while they load.
        register_test_commands();
    }

    // Joins the workers first, as one may still be using its responder or channel while the base
    // fixture is taken down. Joining also keeps the destructor of `m_workers` from meeting a
    // running thread, which would end the process.
    void TearDown() override {
        for (auto& worker : m_workers) worker.join();
        PageTest::TearDown();
    }

    void register_test_commands() {
        CommandRegistry& commands = shell().commands();
        // Adds the label of the calling window to the page's own arguments, under `window`.
        // Answering null settles the page's promise, so a page can await its report.
        commands.add_sync("report", [this](const Invocation& call) -> Answer {
            json entry = call.args();
            entry["window"] = call.window_label();
            m_reports.push_back(entry);
            return nullptr;
        });
        // Counts its calls so that a test can tell when the real start page, which does not use
        // `report`, has got its script running.
        commands.add_sync("get_version", [this](const Invocation&) -> Answer {
            ++m_version_calls;
            return version_text(context().core.package.version, std::nullopt);
        });
        // Answers from a new thread rather than from the handler, to exercise replies that cross
        // threads. The call is moved into the thread because the handler returns before it is
        // used; an `n` of 41 gives 42.
        commands.add_async("from_worker", [this](Invocation call, Responder reply) {
            m_workers.emplace_back(
                [call = std::move(call), reply] { reply.resolve(call.args().value("n", 0) + 1); });
        });
        // Sends two channel messages and then resolves, all from a worker. A missing or malformed
        // `onEvent` is rejected before a thread is started, so the page gets an error instead of
        // waiting for messages.
        commands.add_async("stream", [this](Invocation call, Responder reply) {
            auto channel = call.get_channel("onEvent");
            if (!channel) return reply.reject(channel.error());
            m_workers.emplace_back([channel = *channel, reply] {
                channel.send({{"event", "Started"}, {"data", {{"contentLength", 10}}}});
                channel.send({{"event", "Progress"}, {"data", {{"chunkLength", 10}}}});
                reply.resolve(nullptr);
            });
        });
    }

    // A small window whose title is its label; `url` is the page's path as added in `SetUp`,
    // without the leading slash.
    WindowConfig window(const std::string& label, const std::string& url) {
        WindowConfig w;
        w.label = label;
        w.url = url;
        w.title = label;
        w.width = 320;
        w.height = 240;
        return w;
    }

    // `nth` counts from zero and goes down only on a matching name, because the comparison of
    // names comes first. With `nth` 1 the first match sees 1 and leaves 0, and the second sees 0
    // and is returned. The pointer leads into `m_reports`, so a later report may invalidate it;
    // take it after the waiting is done.
    const json* report(const std::string& name, std::size_t nth = 0) const {
        for (const auto& r : m_reports) {
            if (r.value("name", "") == name && nth-- == 0) return &r;
        }
        return nullptr;
    }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& r : m_reports) n += r.value("name", "") == name;
        return n;
    }
    // `n` is the total since the test began, not the number of new reports: to wait for a second
    // one, pass 2. It returns at once if that many have already arrived, and false if the wait
    // fails.
    bool wait_report(const std::string& name, std::size_t n = 1) {
        return run_until([&] { return count(name) >= n; }, name.c_str());
    }

    // In order of arrival, from all windows of the test. No lock guards it, so workers must not
    // touch it.
    std::vector<json> m_reports;
    // Threads started by `from_worker` and `stream`, kept until `TearDown` joins them.
    std::vector<std::thread> m_workers;
    int m_version_calls = 0;
};

TEST_F(ShellGui, page_interface_is_present_early_and_commands_settle) {
    // Gives the page's remote fetch a real target, so that a request slipping past the content
    // blocker would be answered and counted.
    LoopbackServer server;
    const int port = server.port;
    // Without a listening port the fetch would fail anyway and the refusal checked below would
    // prove nothing.
    ASSERT_GT(port, 0);
    // An answer of several megabytes (a long history) reaches the page whole.
    shell().commands().add_sync("big_answer", [](const Invocation&) -> Answer {
        // The distinct ends let the page show that neither was cut off: three characters before
        // the filling and four after it make the length 6 * 1024 * 1024 + 7.
        return "<a>" + std::string(6 * 1024 * 1024, 'x') + "</z>";
    });
    shell().commands().add_sync("probe_url", [port](const Invocation&) -> Answer {
        return "http://127.0.0.1:" + std::to_string(port) + "/probe";
    });

    ASSERT_TRUE(shell().create_window(window("main", "bridge.html")));
    // Waits for either outcome, so a failing page ends the wait at once and its error is printed,
    // rather than the deadline passing with no explanation.
    ASSERT_TRUE(
        run_until([&] { return report("bridge") || report("bridge-error"); }, "bridge report"));
    ASSERT_FALSE(report("bridge-error")) << report("bridge-error")->dump();
    const json& r = (*report("bridge"))["r"];
    EXPECT_EQ(r["early"], (json{{"global", "object"},
                                {"invoke", "function"},
                                {"channel", "function"},
                                {"listen", "function"},
                                {"label", "main"},
                                {"plugins", "object,object,object"}}));
    EXPECT_EQ(r["version"], "v0.6.13");
    // An unknown command rejects with a plain string, not an Error object; the next check holds
    // the type to that.
    EXPECT_EQ(r["nope"], "Command nope not found");
    EXPECT_EQ(r["nopeType"], "string");
    EXPECT_EQ(r["worker"], 42);
    // The last three characters of `</z>` are `/z>`, which is why the tail lacks the opening
    // bracket.
    EXPECT_EQ(r["big"], (json{{"length", 6 * 1024 * 1024 + 7}, {"head", "<a>"}, {"tail", "/z>"}}));
    EXPECT_EQ(r["acl"], "Command plugin:window|set_size not allowed by ACL");
    // The channel must keep the order in which the worker sent: `Started` first, then `Progress`.
    EXPECT_EQ(r["channel"][0]["event"], "Started");
    EXPECT_EQ(r["channel"][1]["data"]["chunkLength"], 10);
    EXPECT_GT(r["size"]["width"].get<int>(), 0);
    // The page asked for `style.css?v=1` while the file was added without a query, so this also
    // shows that the query does not get in the way of finding it.
    EXPECT_EQ(r["css"]["type"], "text/css");
    EXPECT_EQ(r["css"]["origin"], "tavo://localhost");
    // `headers.get` gives null for an absent header: the stylesheet is served without a content
    // security policy.
    EXPECT_TRUE(r["css"]["csp"].is_null());
    EXPECT_EQ(r["css"]["body"], "body { color: red; }");
    EXPECT_EQ(r["remote"], "refused");
    // The page's `refused` alone is not enough, as a cross-origin fetch also rejects when the
    // server answers without the needed headers. A count of zero shows that the request never got
    // there.
    EXPECT_EQ(server.requests, 0);
}

// Workers answer every command and emit while the page waits, and each keeps the responders it
// answered for a while before dropping them, so the last hold on a call ends on a worker, after
// its answer reached the page. Under the sanitizer build any page object made, answered or freed
// off the main thread shows here; the page sees every answer whole and every event once.
TEST_F(ShellGui, replies_answered_and_dropped_on_workers_at_volume_reach_the_page_whole) {
    add_file("/volume.html", k_volume_page);
    struct Work {
        json args;
        Responder reply;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Work> queue;
    // Guarded by `mutex`, like `queue`.
    bool stopping = false;
    std::atomic<int> emitted = 0;
    // The handler only queues the work and returns, so the pool alone decides when and on which
    // thread a call is answered.
    shell().commands().add_async("from_pool", [&](Invocation call, Responder reply) {
        {
            std::lock_guard lock(mutex);
            queue.push_back({call.args(), std::move(reply)});
        }
        wake.notify_one();
    });
    std::vector<std::thread> pool;
    for (int i = 0; i < 4; ++i) {
        pool.emplace_back([&] {
            // Holds up to the last 48 answered responders of this worker. Taking in the 49th drops
            // the oldest here, long after its answer was sent; the rest go when the worker
            // returns.
            std::deque<Responder> held;
            for (;;) {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                // The wait ends with an empty queue only when stopping, so work still queued at
                // that moment is answered before the worker leaves.
                if (queue.empty()) return;
                Work work = std::move(queue.front());
                queue.pop_front();
                // Released before emitting and answering, so that the four workers really do so in
                // parallel.
                lock.unlock();
                const int n = work.args.value("n", 0);
                const int round = work.args.value("round", 0);
                // Emitted and counted before the answer is sent. The page reports only after all
                // its answers, so by then every tick has been emitted and `emitted` no longer
                // changes.
                shell().emit("tick", n);
                ++emitted;
                const char letter = static_cast<char>('a' + (round + n) % 26);
                // Built by the same formula as in the page, which can thus spot a swapped or cut
                // answer. For round 119 and n 23 the letter is 'a' + 142 % 26 = 'm', and the
                // length is 1024 + 97 * 23 = 3255.
                work.reply.resolve({{"n", n},
                                    {"round", round},
                                    {"text", std::string(static_cast<std::size_t>(1024 + 97 * n), letter)}});
                held.push_back(std::move(work.reply));
                if (held.size() > 48) held.pop_front();
            }
        });
    }
    const auto stop_pool = [&] {
        {
            std::lock_guard lock(mutex);
            // Set under the lock, since a worker that has just found nothing to do but is not yet
            // waiting would otherwise miss the wake-up and the join would hang.
            stopping = true;
        }
        wake.notify_all();
        for (auto& worker : pool) worker.join();
        pool.clear();
    };

    ASSERT_TRUE(shell().create_window(window("main", "volume.html")));
    const bool done = run_until([&] { return report("volume") != nullptr; }, "volume", 240);
    if (done) {
        // Sent after all ticks, so the page's count on receiving it should be complete.
        shell().emit("flush", nullptr);
        EXPECT_TRUE(wait_report("ticks"));
    }
    // Comes before the assertion, which returns from the test on failure: the pool must be joined
    // by then, as destroying a running thread ends the process.
    stop_pool();
    ASSERT_TRUE(done);
    const json& volume = *report("volume");
    EXPECT_FALSE(volume.contains("error")) << volume.dump();
    // 120 rounds of 24 calls make 2880 right answers.
    EXPECT_EQ(volume.value("ok", 0), 120 * 24) << volume.dump();
    EXPECT_EQ(volume["wrong"], json::array());
    ASSERT_TRUE(report("ticks"));
    // Exact equality catches both a lost and a doubled event.
    EXPECT_EQ((*report("ticks"))["ticks"], emitted.load());
}

TEST_F(ShellGui, events_reach_listening_windows_until_unlisten_and_reload) {
    ASSERT_TRUE(shell().create_window(window("main", "events-main.html")));
    ASSERT_TRUE(shell().create_window(window("dashboard", "events-dashboard.html")));
    ASSERT_TRUE(shell().create_window(window("draft-badges", "events-badges.html")));
    // Events emitted before a page has finished listening could pass it by, so all three must have
    // reported first.
    ASSERT_TRUE(wait_report("main-ready") && wait_report("dash-ready") &&
                wait_report("badges-listen"));
    EXPECT_EQ((*report("badges-listen"))["error"],
              "Command plugin:event|listen not allowed by ACL");

    // Emitting is allowed from any thread.
    std::thread([this] { shell().emit("ping", {{"n", 1}}); }).join();
    // `flush` serves as a marker: it is emitted after `ping`, so once a page has reported it, a
    // `ping` meant for that page has had its turn. This makes it possible to check that an event
    // did not arrive without waiting for a fixed time.
    shell().emit("flush", 1);
    ASSERT_TRUE(wait_report("main-flush") && wait_report("dash-flush"));
    EXPECT_EQ(count("main-ping"), 1u);
    EXPECT_EQ((*report("main-ping"))["payload"], (json{{"n", 1}}));
    EXPECT_FALSE(shell().events().is_listening("dashboard", "ping"));

    ASSERT_TRUE(shell().eval("main", "window.__stopPing();"));
    ASSERT_TRUE(wait_report("main-unlistened"));
    // The page has confirmed the unlistening, so this one must not reach it; `seen` below still
    // holds just the first payload.
    shell().emit("ping", {{"n", 2}});
    shell().emit("flush", 2);
    ASSERT_TRUE(wait_report("main-flush", 2));
    EXPECT_EQ(count("main-ping"), 1u);
    EXPECT_EQ((*report("main-flush", 1))["seen"], json::array({{{"n", 1}}}));

    // Listens again so that the reload has a live registration to clear; otherwise the check after
    // it would pass without testing anything.
    ASSERT_TRUE(shell().eval("main", "window.__listenAgain();"));
    ASSERT_TRUE(wait_report("main-relistened"));
    ASSERT_TRUE(shell().events().is_listening("main", "ping"));
    webkit_web_view_reload(shell().web_view("main"));
    ASSERT_TRUE(wait_report("main-ready", 2));
    EXPECT_EQ((*report("main-ready", 1))["reloaded"], true);
    // The reloaded page does not listen to `ping` itself, so a registration found here would
    // belong to the page that is gone.
    EXPECT_FALSE(shell().events().is_listening("main", "ping"));
    shell().emit("ping", {{"n", 3}});
    shell().emit("flush", 3);
    ASSERT_TRUE(wait_report("main-flush", 3));
    EXPECT_EQ(count("main-ping"), 1u);
    EXPECT_EQ(count("badges-event"), 0u);
}

// Each way out is driven so that the shell's own refusal is what stops it, not the engine's: a
// load started by the page, one started from the application side (the engine keeps pages from
// loading files themselves), and a new window the engine lets through to the shell's "create"
// (pop-ups allowed, and a local address, which the tests' content blocker lets pass).
TEST_F(ShellGui, navigation_away_from_the_asset_scheme_is_refused) {
    ASSERT_TRUE(shell().create_window(window("main", "index.html")));
    ASSERT_TRUE(wait_report("plain-ready"));
    WebKitWebView* view = shell().web_view("main");
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(view), TRUE);
    // Gives the refused step 300 milliseconds to take effect and then has the page report. The
    // timer lives in the page, so had the navigation replaced it, the report would be missing and
    // the wait would fail. `n` is the running total of these reports.
    const auto settle = [&](std::size_t n) {
        const std::string script =
            "setTimeout(() => window.__TAVO__.core.invoke('report', { name: 'after-nav' }), 300);";
        return shell().eval("main", script) && wait_report("after-nav", n);
    };
    // The line break pins the end of the message, so a longer window label beginning with the
    // expected one does not match.
    const auto refused = [](const std::string& err, const std::string& line) {
        return err.find(line + "\n") != std::string::npos;
    };

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(shell().eval("main", "location.href = 'https://example.invalid/';"));
    ASSERT_TRUE(settle(1));
    webkit_web_view_load_uri(view, "file:///etc/hostname");
    ASSERT_TRUE(settle(2));
    ASSERT_TRUE(shell().eval("main", "window.open('tavo://localhost/index.html');"));
    ASSERT_TRUE(settle(3));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refused(err, "[shell] refused navigation to https://example.invalid/ in window main"))
        << err;
    EXPECT_TRUE(refused(err, "[shell] refused navigation to file:///etc/hostname in window main"))
        << err;
    EXPECT_TRUE(
        refused(err, "[shell] refused new window to tavo://localhost/index.html in window main"))
        << err;
    std::string uri = webkit_web_view_get_uri(view);
    EXPECT_TRUE(uri.starts_with("tavo://localhost/")) << uri;
    EXPECT_EQ(shell().window_labels(), std::vector<std::string>{"main"});
}

// Only the dashboard hands new windows to the desktop's browser, and only https ones; every
// other new window is refused as before and no window of the shell's own is made.
TEST_F(ShellGui, dashboard_https_links_in_new_windows_open_in_the_browser) {
    // One link for each case: https, which the dashboard may hand on, plain http, and the shell's
    // own scheme. Both windows load this same page, so the label alone makes the difference
    // between them.
    add_file("/links.html", R"(<!doctype html><html><body>
<a id="guide" href="https://guide.example.invalid/getting_started" target="_blank" rel="noreferrer">guide</a>
<a id="plain" href="http://guide.example.invalid/" target="_blank">plain</a>
<a id="local" href="tavo://localhost/index.html" target="_blank">local</a>
<script>window.__TAVO__.core.invoke('report', { name: 'links-ready' });</script></body></html>)");
    ASSERT_TRUE(shell().create_window(window("dashboard", "links.html")));
    ASSERT_TRUE(shell().create_window(window("main", "links.html")));
    ASSERT_TRUE(wait_report("links-ready", 2));
    for (const char* label : {"dashboard", "main"}) {
        // A click made by script is not a user's gesture, so the engine could stop the new window
        // before the shell is asked.
        webkit_settings_set_javascript_can_open_windows_automatically(
            webkit_web_view_get_settings(shell().web_view(label)), TRUE);
    }
    // Shared by both windows, because `wait_report` counts `clicked` reports from all of them: the
    // four clicks wait for 1, 2, 3 and 4.
    std::size_t settled = 0;
    const auto click = [&](const std::string& label, const std::string& id) {
        const std::string script = "document.getElementById('" + id + "').click();"
            " setTimeout(() => window.__TAVO__.core.invoke('report', { name: 'clicked' }), 300);";
        return shell().eval(label, script) && wait_report("clicked", ++settled);
    };

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(click("dashboard", "guide"));
    ASSERT_TRUE(click("dashboard", "plain"));
    ASSERT_TRUE(click("dashboard", "local"));
    ASSERT_TRUE(click("main", "guide"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Exactly one address: the same https link clicked in `main` must not add a second.
    EXPECT_EQ(browser_opens(), std::vector<std::string>{"https://guide.example.invalid/getting_started"});
    for (const char* refused : {
             "[shell] refused new window to http://guide.example.invalid/ in window dashboard\n",
             "[shell] refused new window to tavo://localhost/index.html in window dashboard\n",
             "[shell] refused new window to https://guide.example.invalid/getting_started in window main\n"}) {
        EXPECT_NE(err.find(refused), std::string::npos) << refused << err;
    }
    // Sorted so that the check does not depend on the order in which labels are listed.
    std::vector<std::string> labels = shell().window_labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"dashboard", "main"}));
    for (const char* label : {"dashboard", "main"}) {
        EXPECT_EQ(std::string(webkit_web_view_get_uri(shell().web_view(label))),
                  "tavo://localhost/links.html");
    }
}

TEST_F(ShellGui, overlay_resizes_below_its_minimum_and_takes_a_screenshot) {
    WindowConfig overlay = main_window_config();
    overlay.url = "start.html";
    ASSERT_TRUE(shell().create_window(overlay));
    std::vector<WindowEvent> events;
    shell().on_window_event("main", [&](const WindowEvent& e) {
        events.push_back(e);
        return CloseResponse::Allow;
    });
    ASSERT_TRUE(run_until([&] { return m_version_calls > 0; }, "the start page's get_version"));
    // Events and `inner_size` are in physical pixels, widget allocations in logical ones. At a
    // scale of 2, a height of 680 is reported as 1360.
    const auto scale = static_cast<std::uint32_t>(shell().scale_factor("main").value());
    // The view has its new size once the window was configured to it and laid out again.
    auto laid_out_at = [&](std::uint32_t height) {
        return [this, &events, height, scale] {
            bool configured = std::any_of(events.begin(), events.end(), [&](const WindowEvent& e) {
                return e.kind == WindowEventKind::Resized && e.size.height == height * scale;
            });
            GtkWidget* view = GTK_WIDGET(shell().web_view("main"));
            return configured && gtk_widget_get_allocated_height(view) == static_cast<int>(height);
        };
    };
    ASSERT_TRUE(run_until(laid_out_at(680), "the configured 240x680"));
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell().web_view("main"))));
    EXPECT_FALSE(gtk_window_get_decorated(window));
    // The overlay does not take the focus when it appears, yet can still be given it, as the next
    // check shows.
    EXPECT_FALSE(gtk_window_get_focus_on_map(window));
    EXPECT_TRUE(gtk_window_get_accept_focus(window));
    EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(window));
    EXPECT_EQ(shell().inner_size("main").value(), (PhysicalSize{240 * scale, 680 * scale}));

    // 38 lies far below the configured minimum of 300; a size set through the shell has to get
    // past that limit.
    ASSERT_TRUE(shell().set_inner_size("main", 240, 38, Unit::Logical));
    ASSERT_TRUE(run_until(laid_out_at(38), "a 38-pixel-high overlay"));
    EXPECT_EQ(shell().inner_size("main").value(), (PhysicalSize{240 * scale, 38 * scale}));

    // The first layout left an event for 680 in the list; without clearing, it would satisfy the
    // event half of the condition for this new resize.
    events.clear();
    ASSERT_TRUE(shell().set_inner_size("main", 240, 680, Unit::Logical));
    ASSERT_TRUE(run_until(laid_out_at(680), "back to 680"));

    // At full size the configured minimum holds again: a resize below it, as a user's drag would
    // ask, stops at 300.
    events.clear();
    // Goes straight to GTK, past `set_inner_size`, which would lift the limit: 100 is asked for
    // and 300 is what comes.
    gtk_window_resize(window, 240, 100);
    ASSERT_TRUE(run_until(laid_out_at(300), "the minimum height"));
    EXPECT_EQ(shell().inner_size("main").value(), (PhysicalSize{240 * scale, 300 * scale}));
    events.clear();
    ASSERT_TRUE(shell().set_inner_size("main", 240, 680, Unit::Logical));
    ASSERT_TRUE(run_until(laid_out_at(680), "680 for the screenshot"));
    auto shot = screenshot_png("main");
    ASSERT_TRUE(shot) << shot.error();
    // The opening bytes of the PNG signature. The hex escape ends at `P`, which is not a hex
    // digit.
    EXPECT_TRUE(shot->starts_with("\x89PNG"));
    auto written = tavo_base::write_atomic(
        std::string(TAVO_SHELL_TEST_OUTPUT) + "/overlay-screenshot.png", *shot);
    EXPECT_TRUE(written) << written.error();
}

TEST_F(ShellGui, closing_a_window_asks_its_handler_and_frees_the_label) {
    ASSERT_TRUE(shell().create_window(window("dashboard", "index.html")));
    ASSERT_TRUE(wait_report("plain-ready"));
    int close_requests = 0;
    // Captured by reference, so the test can change the handler's answer between the two closes
    // without registering it again.
    CloseResponse response = CloseResponse::Prevent;
    shell().on_window_event("dashboard", [&](const WindowEvent& e) {
        close_requests += e.kind == WindowEventKind::CloseRequested;
        return response;
    });
    // Asks GTK to close the window as its close button would, which is what brings the handler
    // into play. The request is handled by the main loop, so the effect has to be waited for.
    auto close = [&] {
        GtkWidget* view = GTK_WIDGET(shell().web_view("dashboard"));
        gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(view)));
    };
    close();
    ASSERT_TRUE(run_until([&] { return close_requests == 1; }, "the first close request"));
    // `Prevent` keeps the window and its label; the count shows that the handler was really asked.
    EXPECT_TRUE(shell().has_window("dashboard"));

    response = CloseResponse::Allow;
    close();
    ASSERT_TRUE(run_until([&] { return !shell().has_window("dashboard"); }, "the window to go"));
    EXPECT_EQ(close_requests, 2);
    // Operations on the label are no-ops again, queries fail, and the label can be used anew.
    EXPECT_TRUE(shell().show("dashboard"));
    EXPECT_EQ(shell().inner_size("dashboard").error(), "window dashboard not found");
    ASSERT_TRUE(shell().create_window(window("dashboard", "index.html")));
    ASSERT_TRUE(wait_report("plain-ready", 2));
}

TEST_F(ShellGui, a_page_whose_process_keeps_ending_is_reloaded_a_few_times_only) {
    ASSERT_TRUE(shell().create_window(window("main", "index.html")));
    ASSERT_TRUE(wait_report("plain-ready"));
    WebKitWebView* view = shell().web_view("main");
    // Each of the first three ends must bring the page back: one report from the first load and
    // one per reload, so the waits are for 2, 3 and 4.
    for (std::size_t end = 1; end <= 3; ++end) {
        webkit_web_view_terminate_web_process(view);
        ASSERT_TRUE(wait_report("plain-ready", end + 1)) << "reload after end " << end;
    }
    webkit_web_view_terminate_web_process(view);
    // The three reloads are used up, so the fourth end must not start another load.
    EXPECT_FALSE(webkit_web_view_is_loading(view));
}

TEST_F(ShellGui, tray_without_a_tray_host_is_no_error) {
    TrayConfig tray;
    tray.id = "main";
    tray.icon_png = embedded_pages().load("/assets/tavo-icon.png").value_or("");
    tray.tooltip = "Tavo";
    tray.items = {{"show", "Show Overlay"}, {"quit", "Quit"}};
    tray.on_item = [](const std::string&) {};
    // Passes a copy, as `set_tray` takes its argument by value; the configuration is still whole
    // for the second call, which gives it away.
    auto set = shell().set_tray(tray);
    EXPECT_TRUE(set) << set.error();
    // A second tray replaces the first.
    set = shell().set_tray(std::move(tray));
    EXPECT_TRUE(set) << set.error();
}

}  // namespace
}  // namespace tavo_shell
