// SPDX-License-Identifier: MIT
#include "app/shell/page_test_harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "app/shell/resource_assets.hpp"

namespace tavo_shell {

using nlohmann::json;

// The upper layer wins: a key found in m_top hides the same key in m_below, and the result is
// empty only when neither has it.
std::optional<std::string> LayeredAssetSource::load(std::string_view key) const {
    if (auto own = m_top.load(key)) return own;
    return m_below.load(key);
}

// Listens on a loopback port and counts what connects. Port 0 lets the kernel pick a free port, so
// parallel test runs do not collide; getsockname then reads the chosen one back into the same
// address.
ConnectionCounter::ConnectionCounter() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    // The chain stops at the first call that fails. No thread is started then, and the destructor
    // sees that from joinable().
    if (m_listener < 0 || ::bind(m_listener, raw, sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 || ::getsockname(m_listener, raw, &length) != 0 ||
        ::pipe2(m_stop, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "loopback connection counter: " << std::strerror(errno);
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
        // The thread sleeps without a timeout on two descriptors: the listener and the read end of
        // the stop pipe, through which the destructor wakes it.
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
            if (!(fds[0].revents & POLLIN)) continue;
            int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // A connection counts once it is accepted. It is closed without reading, so the client
            // never gets an answer.
            ++m_connections;
            ::close(client);
        }
    });
}

// One byte in the pipe ends the poll loop. The join comes before the closes, so the thread never
// polls a descriptor that is already closed or reused.
ConnectionCounter::~ConnectionCounter() {
    if (m_thread.joinable()) {
        [[maybe_unused]] auto written = ::write(m_stop[1], "x", 1);
        m_thread.join();
    }
    for (int fd : {m_listener, m_stop[0], m_stop[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

// In the script, advance() runs due timers one at a time, earliest first and ties in order of
// scheduling, setting the clock to each timer's due time. After each it waits for a real
// zero-delay timeout, so promises can settle. An interval of 100 under advance(250) runs at 100
// and 200, is next due at 300, and the clock ends at 250. Intervals are at least 1 ms and a run is
// capped at 10000 timers, so timers that keep rescheduling themselves cannot hang a test.
const std::string& fake_clock_script() {
    // Timers, Date and performance.now run on virtual time that only advance() moves; the clock
    // starts at a fixed instant so dates in pages are the same on every run.
    static const std::string script = R"JS((function () {
  'use strict';
  if (window.__tavoTestClock) return;
  const RealDate = Date;
  const realSetTimeout = window.setTimeout.bind(window);
  const start = RealDate.UTC(2026, 0, 15, 12, 0, 0);
  let now = start;
  let sequence = 1;
  const timers = new Map();
  function schedule(fn, delay, args, repeat) {
    const id = sequence++;
    const ms = Math.max(0, Number(delay) || 0);
    timers.set(id, { due: now + ms, order: id, fn, args, interval: repeat ? Math.max(1, ms) : null });
    return id;
  }
  window.setTimeout = (fn, delay, ...args) => schedule(fn, delay, args, false);
  window.setInterval = (fn, delay, ...args) => schedule(fn, delay, args, true);
  window.clearTimeout = (id) => { timers.delete(id); };
  window.clearInterval = (id) => { timers.delete(id); };
  function FakeDate(...args) {
    if (!new.target) return new RealDate(now).toString();
    return args.length ? new RealDate(...args) : new RealDate(now);
  }
  FakeDate.prototype = RealDate.prototype;
  FakeDate.now = () => now;
  FakeDate.parse = RealDate.parse;
  FakeDate.UTC = RealDate.UTC;
  window.Date = FakeDate;
  Object.defineProperty(performance, 'now', { value: () => now - start, configurable: true });
  function nextDue(limit) {
    let next = null;
    for (const timer of timers.values()) {
      if (timer.due <= limit && (!next || timer.due < next.due ||
                                 (timer.due === next.due && timer.order < next.order))) next = timer;
    }
    return next;
  }
  async function advance(ms) {
    const target = now + Math.max(0, Number(ms) || 0);
    let ran = 0;
    for (let timer = nextDue(target); timer; timer = nextDue(target)) {
      if (++ran > 10000) throw new Error('fake clock: more than 10000 timers in one advance');
      now = timer.due;
      const id = [...timers].find(([, t]) => t === timer)[0];
      if (timer.interval === null) timers.delete(id);
      else { timer.due = now + timer.interval; timer.order = sequence++; }
      try {
        if (typeof timer.fn === 'function') timer.fn(...timer.args);
      } catch (e) {
        console.error(e);
      }
      await new Promise((resolve) => realSetTimeout(resolve, 0));
    }
    now = target;
    return { now, ran };
  }
  Object.defineProperty(window, '__tavoTestClock', {
    value: Object.freeze({ advance, now: () => now, pending: () => timers.size }),
  });
})();
)JS";
    return script;
}

const AssetSource& PageTest::embedded_pages_source() { return embedded_pages(); }

// Builds the sink, the context and the shell in that order. A failed ASSERT returns at once, so
// later steps never use a missing context.
void PageTest::SetUp() {
    m_sink = std::make_unique<ConnectionCounter>();
    auto context = build_app_context(&m_assets);
    ASSERT_TRUE(context) << context.error();
    m_context = std::make_unique<AppContext>(std::move(*context));
    // The script has to be in the context before the shell is created from it. m_fake_clock is
    // read only here, so a fixture sets it before SetUp, for example in its constructor.
    if (m_fake_clock) m_context->page_scripts.push_back(fake_clock_script());
    GtkShellOptions options;
    options.ephemeral_storage = true;
    options.block_remote_requests = true;
    // A page test never starts the desktop's browser.
    options.open_in_browser = [this](const std::string& uri) { m_browser_opens.push_back(uri); };
    auto shell = GtkShell::create(*m_context, options);
    ASSERT_TRUE(shell) << shell.error();
    m_shell = std::move(*shell);
}

// The shell goes first, then the main loop runs until nothing is ready, which lets jobs posted
// during the shutdown finish and free what they hold. The sink goes last, so its port stays open
// meanwhile.
void PageTest::TearDown() {
    m_shell.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    m_sink.reset();
}

// Keeps the calls of each command in order of arrival. The handlers below record before they
// answer, so rejected calls are counted too.
void PageTest::record(const std::string& command, const Invocation& call) {
    m_calls[command].push_back({call.window_label(), call.args()});
}

// The value is captured by copy, and every call of the command gets the same answer.
void PageTest::answer(const std::string& command, json value) {
    m_shell->commands().add_sync(command, [this, command, value](const Invocation& call) -> Answer {
        record(command, call);
        return value;
    });
}

// For answers that depend on the arguments: the handler runs anew on each call, after the call was
// recorded.
void PageTest::answer(const std::string& command, std::function<Answer(const json&)> handler) {
    m_shell->commands().add_sync(command, [this, command, handler](const Invocation& call) {
        record(command, call);
        return handler(call.args());
    });
}

void PageTest::reject(const std::string& command, std::string error) {
    m_shell->commands().add_sync(command, [this, command, error](const Invocation& call) -> Answer {
        record(command, call);
        return tavo_base::fail(error);
    });
}

// A command that was never called gives a shared empty list, so the returned reference is valid
// and the const method adds nothing to the map.
const std::vector<BackendCall>& PageTest::calls(const std::string& command) const {
    static const std::vector<BackendCall> none;
    auto it = m_calls.find(command);
    return it == m_calls.end() ? none : it->second;
}

// Creates the window, routes its network traffic to the sink and returns once the page has stopped
// loading. A label already in use fails in create_window and is reported as a test failure.
bool PageTest::open(const std::string& label, const std::string& page, int width, int height) {
    WindowConfig config;
    config.label = label;
    config.url = page;
    config.title = label;
    config.width = width;
    config.height = height;
    if (auto created = m_shell->create_window(config); !created) {
        ADD_FAILURE() << "open " << label << ": " << created.error();
        return false;
    }
    WebKitWebView* view = m_shell->web_view(label);
    if (!m_proxy_set) {
        // Every load not refused by the blocker goes to the counting sink instead of the network.
        std::string proxy = fmt::format("http://127.0.0.1:{}", m_sink->port());
        // The null is the list of hosts to exempt: none is, so every host goes through the proxy.
        WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(
            webkit_web_view_get_website_data_manager(view), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
            settings);
        webkit_network_proxy_settings_free(settings);
        m_proxy_set = true;
    }
    // create_window has already requested the load, so the view counts as loading by now. It also
    // stops loading after an error, so true means that the load ended, not that it succeeded.
    return run_until([view] { return !webkit_web_view_is_loading(view); }, "the load of " + page);
}

// `body` is the body of an async function: it may use await and needs a `return` to give a value.
// The call is asynchronous in WebKit; run_until turns the main loop until the callback has filled
// in the state.
tavo_base::Result<json> PageTest::run_js(const std::string& label, const std::string& body) {
    WebKitWebView* view = m_shell->web_view(label);
    if (!view) return tavo_base::fail(fmt::format("run script: no window {}", label));
    struct State {
        bool done = false;
        tavo_base::Result<json> result = json();
    };
    // The callback may come after a failed wait; it owns a reference of its own.
    auto state = std::make_shared<State>();
    // The length -1 marks a null-terminated string. The null world name selects the page's own
    // script world, so the body sees the page's globals.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the heap-allocated shared_ptr passed as user data and frees it on every
            // way out of the callback.
            std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
            State& s = **holder;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            // A script that throws, or whose promise is rejected, ends here with the error's
            // message.
            if (!value) {
                s.result = tavo_base::fail(error ? error->message : "no result");
                g_clear_error(&error);
            } else {
                // Undefined has no JSON form and is answered as null, so a script without a
                // `return` still succeeds.
                char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                // Parsing is told not to throw, because an exception must not pass through
                // WebKit's C frames; bad text gives a discarded value, which the next line turns
                // into an error.
                s.result = text ? json::parse(text, nullptr, false) : json();
                if (s.result->is_discarded()) s.result = tavo_base::fail("result is not JSON");
                g_free(text);
                g_object_unref(value);
            }
            s.done = true;
        },
        new std::shared_ptr<State>(state));
    if (!run_until([&] { return state->done; }, "a script in " + label)) {
        return tavo_base::fail("run script: deadline passed");
    }
    return state->result;
}

// Evaluates the expression again on each turn of the main loop until it is truthy. It is wrapped
// in Boolean(...), so it must be a single expression and not a statement.
bool PageTest::wait_js(const std::string& label, const std::string& expression, unsigned seconds) {
    bool ok = false;
    std::string body = "return Boolean(" + expression + ");";
    return run_until(
        [&] {
            auto r = run_js(label, body);
            // A script error counts as "not yet", so an expression may refer to things the page
            // has still to create.
            ok = r && r->is_boolean() && r->get<bool>();
            return ok;
        },
        expression, seconds);
}

// Needs the fake clock script in the page; without it the call throws and is reported as a
// failure. The await holds the result back until the due timers have run.
bool PageTest::advance_clock(const std::string& label, double ms) {
    auto r = run_js(label, fmt::format("return await window.__tavoTestClock.advance({});", ms));
    if (!r) ADD_FAILURE() << "advance the clock: " << r.error();
    return r.has_value();
}

// Turns the default main context until the condition holds or the time is up. The condition is
// checked first, so one that already holds returns without waiting.
bool PageTest::run_until(const std::function<bool()>& done, const std::string& what,
                         unsigned seconds) {
    bool expired = false;
    guint timer = g_timeout_add_seconds(
        seconds,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    // A condition another thread makes true (a worker's answer) wakes no main loop: the loop is
    // woken every 20 ms so that it is seen without waiting for the deadline.
    const guint poll = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(poll);
    // A timer that fired has removed itself, and removing it again would raise a GLib warning. One
    // that has not fired must go, since it points at the local `expired`. The deadline wins even
    // if the condition came true in the same iteration.
    if (expired) {
        ADD_FAILURE() << "deadline passed waiting for " << what;
    } else {
        g_source_remove(timer);
    }
    return !expired;
}

// Counts from the start of the test and not from this call: with two calls already recorded, n = 3
// waits for one more.
bool PageTest::wait_calls(const std::string& command, std::size_t n, unsigned seconds) {
    return run_until([&] { return call_count(command) >= n; },
                     fmt::format("{} calls of {}", n, command), seconds);
}

// Captures the visible part of the page and returns the PNG's bytes in a string. The state is
// shared with the callback as in run_js, so a late callback still finds it.
tavo_base::Result<std::string> PageTest::screenshot_png(const std::string& label) {
    WebKitWebView* view = m_shell->web_view(label);
    if (!view) return tavo_base::fail(fmt::format("screenshot: no window {}", label));
    struct Shot {
        bool done = false;
        std::string png;
        std::string error;
    };
    auto shot = std::make_shared<Shot>();
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Shot>> holder(static_cast<std::shared_ptr<Shot>*>(data));
            Shot& s = **holder;
            GError* error = nullptr;
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (surface) {
                // Cairo hands the PNG over in pieces, and each is appended to the string passed as
                // closure, so no temporary file is needed.
                cairo_surface_write_to_png_stream(
                    surface,
                    [](void* closure, const unsigned char* bytes, unsigned int n) {
                        static_cast<std::string*>(closure)->append(
                            reinterpret_cast<const char*>(bytes), n);
                        return CAIRO_STATUS_SUCCESS;
                    },
                    &s.png);
                cairo_surface_destroy(surface);
            } else {
                s.error = error ? error->message : "no surface";
                g_clear_error(&error);
            }
            // Set on success and failure alike, so the wait ends either way; the error text tells
            // them apart.
            s.done = true;
        },
        new std::shared_ptr<Shot>(shot));
    if (!run_until([&] { return shot->done; }, "the screenshot of " + label)) {
        return tavo_base::fail("screenshot: deadline passed");
    }
    if (!shot->error.empty()) return tavo_base::fail("screenshot: " + shot->error);
    return shot->png;
}

// The path follows the port directly, so it must begin with a slash. The port is the sink's own,
// so a request that gets through shows in its count.
std::string PageTest::loopback_url(const std::string& path) const {
    return fmt::format("http://127.0.0.1:{}{}", m_sink->port(), path);
}

}  // namespace tavo_shell
