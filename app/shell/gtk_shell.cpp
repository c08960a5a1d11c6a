// SPDX-License-Identifier: MIT
#include "app/shell/gtk_shell.hpp"

#include <libsoup/soup.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <fmt/format.h>

#include "app/shell/engine_painting.hpp"
#include "app/shell/gtk_window_entry.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/tray.hpp"

namespace tavo_shell {
namespace {

using tavo_base::fail;
using tavo_base::Result;

constexpr const char* k_scheme = "tavo";
constexpr std::int64_t k_crash_period_us = 60 * G_USEC_PER_SEC;
constexpr int k_max_reloads_per_period = 3;
// Test-only content-blocker rule: every http(s) load from a page is refused.
constexpr const char* k_block_remote_rule =
    R"([{"trigger":{"url-filter":"^https?://"},"action":{"type":"block"}}])";

// Allocations made while one lives are not reported as leaks (sanitizer builds only).
struct LeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    LeakCheckPause() {
        __lsan_disable();
    }
    ~LeakCheckPause() {
        __lsan_enable();
    }
#endif
};

void answer_scheme_request(WebKitURISchemeRequest* request, const AssetSource& assets) {
    AssetResponse response =
        resolve_asset_request(webkit_uri_scheme_request_get_uri(request), assets);
    auto size = static_cast<gint64>(response.body.size());
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    // The stream holds its own reference to the bytes.
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                          nullptr);
    webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// An https address without spaces or control characters, for the desktop's browser.
bool is_browser_url(std::string_view uri) {
    if (!uri.starts_with("https://") || uri.size() == 8) return false;
    for (const char c : uri) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    return true;
}

// How often the display is asked before it is reported missing. A display server under load (a
// virtual one shared by many starting programs) can refuse a connection and accept the next; a
// missing display is still reported within a second.
constexpr int k_display_attempts = 5;
constexpr auto k_display_retry_pause = std::chrono::milliseconds(200);

bool gtk_ready(int* argc, char*** argv) {
    static const bool ready = [&] {
        // Absolute placement and keep-above need X11.
        gdk_set_allowed_backends("x11");
        choose_engine_painting();
        // A failed gtk_init_check leaves GTK able to try the display again.
        for (int attempt = 1; attempt <= k_display_attempts; ++attempt) {
            if (gtk_init_check(argc, argv) != FALSE) return true;
            if (attempt < k_display_attempts) std::this_thread::sleep_for(k_display_retry_pause);
        }
        return false;
    }();
    return ready;
}

}  // namespace

// A page's reply, held by the main thread alone from the message to its answer: the sinks of
// commands carry only its number, so no thread but the main one ever holds, answers or releases a
// WebKit or JavaScript object. A boxed type with its own reference count, not a GObject.
class GtkShell::PendingReply {
  public:
    explicit PendingReply(WebKitScriptMessageReply* reply)
        : m_reply(webkit_script_message_reply_ref(reply)) {}
    PendingReply(PendingReply&& other) noexcept : m_reply(std::exchange(other.m_reply, nullptr)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    PendingReply& operator=(PendingReply&&) = delete;
    ~PendingReply() {
        if (m_reply) webkit_script_message_reply_unref(m_reply);
    }

    // The envelope goes to the page as JSON text, which the page parses: a string crosses to the
    // web process as one copy, where a built object tree is serialized value by value. It goes as
    // the reply's error message, which the page's invoke reads as the envelope: that reply is
    // plain text all the way, so no JavaScript value is made in this process for it, and no
    // script context of the engine's is held past the message that brought the request.
    void send(const std::string& envelope) {
        if (!m_reply) return;
        // JSON text holds no NUL byte, so the C string is the whole envelope.
        webkit_script_message_reply_return_error_message(m_reply, envelope.c_str());
        webkit_script_message_reply_unref(std::exchange(m_reply, nullptr));
    }

  private:
    WebKitScriptMessageReply* m_reply;
};

// Signal trampolines; `data` is always the window entry.
struct GtkShellCallbacks {
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        entry->shell->receive_message(*entry, value, reply);
        return TRUE;
    }

    // Only the asset scheme may be shown; everything else (links, scripts, dropped files) is
    // refused. An https page the dashboard opens in a new window goes to the desktop's browser;
    // other new windows go on to "create", which refuses every one of them.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            if (entry->label != "dashboard" || !uri || !is_browser_url(uri)) return FALSE;
            webkit_policy_decision_ignore(decision);
            entry->shell->open_in_browser(uri);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
            is_local_page_url(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        fmt::print(stderr, "[shell] refused navigation to {} in window {}\n", uri ? uri : "(none)",
                   entry->label);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // A page never opens a window of its own: no view is made.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        fmt::print(stderr, "[shell] refused new window to {} in window {}\n", uri ? uri : "(none)",
                   entry->label);
        return nullptr;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        if (event == WEBKIT_LOAD_COMMITTED) {
            entry->shell->page_replaced(entry->label);
        }
    }

    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* entry = static_cast<GtkShell::WindowEntry*>(data);
        const char* why =
            reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash";
        entry->shell->page_replaced(entry->label);
        // A page that takes its process down at once again would otherwise reload forever.
        const std::int64_t now = g_get_monotonic_time();
        if (now - entry->crash_period_start_us > k_crash_period_us) {
            entry->crash_period_start_us = now;
            entry->crashes_in_period = 0;
        }
        if (++entry->crashes_in_period > k_max_reloads_per_period) {
            fmt::print(stderr,
                       "[shell] page process of window {} ended ({}); not reloading after {} ends "
                       "in a minute\n",
                       entry->label, why, k_max_reloads_per_period);
            return;
        }
        fmt::print(stderr, "[shell] page process of window {} ended ({}); reloading\n",
                   entry->label, why);
        webkit_web_view_reload(view);
    }
};

void GtkShell::ContentFilterUnref::operator()(WebKitUserContentFilter* filter) const {
    webkit_user_content_filter_unref(filter);
}

GtkShell::GtkShell(const AppContext& context, GtkShellOptions options)
    : Shell(context.core, [](std::function<void()> job) { run_on_main(std::move(job)); }),
      m_app(context),
      m_options(options),
      m_dialogs(make_file_dialogs()) {}

Result<std::unique_ptr<GtkShell>> GtkShell::create(const AppContext& context,
                                                   GtkShellOptions options, int* argc,
                                                   char*** argv) {
    if (!gtk_ready(argc, argv)) {
        return fail("gtk init: cannot open the X11 display");
    }
    std::unique_ptr<GtkShell> shell(new GtkShell(context, options));
    TAVO_TRY(shell->init_web_context());
    if (options.block_remote_requests) {
        TAVO_TRY(shell->compile_request_blocker());
    }
    const RgbaImage& icon = context.default_icon;
    if (!icon.pixels.empty()) {
        GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
        auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
        g_bytes_unref(bytes);
        gtk_window_set_default_icon(pixbuf.get());
    }
    return shell;
}

GtkShell::~GtkShell() {
    close_file_dialogs();
    abandon_replies();
    m_tray.reset();
    for (auto& [label, entry] : m_windows) {
        g_signal_handlers_disconnect_by_data(entry->manager.get(), entry.get());
        g_signal_handlers_disconnect_by_data(entry->view.get(), entry.get());
        g_signal_handlers_disconnect_by_data(entry->window.get(), entry.get());
        gtk_widget_destroy(entry->window.get());
    }
    m_windows.clear();
    if (m_web_context) {
        g_signal_handlers_disconnect_by_data(m_web_context.get(), this);
    }
}

void GtkShell::abandon_replies() {
    auto replies = std::move(m_replies);
    m_replies.clear();
    for (auto& [id, reply] : replies) {
        reply.send(error_envelope("the command was abandoned"));
    }
}

void GtkShell::settle_reply(std::uint64_t id, const Answer& answer) {
    auto it = m_replies.find(id);
    if (it == m_replies.end()) return;
    PendingReply reply = std::move(it->second);
    m_replies.erase(it);
    reply.send(answer ? ok_envelope(*answer) : error_envelope(answer.error()));
}

Result<void> GtkShell::init_web_context() {
    if (m_options.ephemeral_storage) {
        m_web_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    } else {
        m_web_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, k_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_scheme);
    webkit_web_context_register_uri_scheme(
        m_web_context.get(), k_scheme,
        [](WebKitURISchemeRequest* request, gpointer data) {
            answer_scheme_request(request, *static_cast<const AssetSource*>(data));
        },
        const_cast<AssetSource*>(m_app.assets), nullptr);
    return {};
}

Result<void> GtkShell::compile_request_blocker() {
    g_autofree char* dir = g_dir_make_tmp("tavo-filters-XXXXXX", nullptr);
    if (!dir) return fail("create the content-filter folder: failed");
    // The compiled rules stay mapped in memory once loaded, so the folder can go at once.
    std::filesystem::path folder(dir);
    auto remove_folder = [&folder] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    };
    auto store =
        GObjectPtr<WebKitUserContentFilterStore>::adopt(webkit_user_content_filter_store_new(dir));
    struct Wait {
        bool done = false;
        WebKitUserContentFilter* filter = nullptr;
        std::string error;
    } wait;
    GBytes* rules = g_bytes_new_static(k_block_remote_rule, std::strlen(k_block_remote_rule));
    webkit_user_content_filter_store_save(
        store.get(), "tavo-block-remote", rules, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            GError* error = nullptr;
            w->filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            if (error) {
                w->error = error->message;
                g_error_free(error);
            }
            w->done = true;
        },
        &wait);
    g_bytes_unref(rules);
    while (!wait.done) g_main_context_iteration(nullptr, TRUE);
    remove_folder();
    if (!wait.filter) return fail("compile the content filter: " + wait.error);
    m_request_blocker.reset(wait.filter);
    return {};
}

WebKitWebView* GtkShell::create_view(WindowEntry& entry) {
    entry.manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* manager = entry.manager.get();
    for (std::size_t i = 0; i < m_app.page_scripts.size(); ++i) {
        std::string source = m_app.page_scripts[i];
        if (i == 0) {
            constexpr std::string_view k_label_slot = "'@WINDOW_LABEL@'";
            if (auto at = source.find(k_label_slot); at != std::string::npos) {
                source.replace(at, k_label_slot.size(), js_string_literal(entry.label));
            }
        }
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    if (m_request_blocker) {
        webkit_user_content_manager_add_filter(manager, m_request_blocker.get());
    }
    std::string signal = fmt::format("script-message-with-reply-received::{}", k_message_handler);
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(GtkShellCallbacks::on_message), &entry);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, std::string(k_message_handler).c_str(), nullptr);

    WebKitWebView* view = nullptr;
    {
        // WebKitGTK 2.50 leaves a reference cycle of four internal objects behind each web view
        // it constructs (the view itself is finalized); only that construction is kept out of
        // the leak check.
        [[maybe_unused]] LeakCheckPause pause;
        view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(),
                                         "user-content-manager", manager, nullptr));
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    bool devtools = entry.config.devtools.value_or(m_options.debug);
    webkit_settings_set_enable_developer_extras(settings, devtools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, m_options.debug);
    webkit_settings_set_enable_javascript(settings, !entry.config.javascript_disabled);
    if (entry.config.user_agent) {
        webkit_settings_set_user_agent(settings, entry.config.user_agent->c_str());
    }
    if (entry.config.transparent) {
        GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(GtkShellCallbacks::on_decide_policy),
                     &entry);
    g_signal_connect(view, "create", G_CALLBACK(GtkShellCallbacks::on_create), &entry);
    g_signal_connect(view, "load-changed", G_CALLBACK(GtkShellCallbacks::on_load_changed), &entry);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(GtkShellCallbacks::on_web_process_terminated), &entry);
    return view;
}

void GtkShell::receive_message(WindowEntry& entry, void* value_ptr, void* reply_ptr) {
    auto* value = static_cast<JSCValue*>(value_ptr);
    PendingReply reply(static_cast<WebKitScriptMessageReply*>(reply_ptr));
    if (!jsc_value_is_string(value)) {
        reply.send(error_envelope("invalid IPC message: expected JSON text"));
        return;
    }
    g_autofree char* text = jsc_value_to_string(value);
    auto request = parse_bridge_request(text ? text : "");
    if (!request) {
        reply.send(error_envelope(request.error()));
        return;
    }
    // The origin is the view's page at the moment the message arrives.
    const char* uri = webkit_web_view_get_uri(entry.view.get());
    Caller caller{entry.label, entry.label, origin_of(uri ? uri : "")};
    const std::uint64_t id = ++m_last_reply_id;
    m_replies.emplace(id, std::move(reply));
    // Commands never run inside WebKit's signal emission. The answer sink runs on the main thread
    // while the shell lives (the dispatch's own guard); a reply left unanswered then is answered
    // by the shell's end.
    post_to_main([this, alive = alive_token(), request = std::move(*request),
                  caller = std::move(caller), id] {
        if (alive.expired()) return;
        dispatch(request, caller, [this, id](Answer answer) { settle_reply(id, answer); });
    });
}

Result<void> GtkShell::eval(std::string_view label, std::string script) {
    WindowEntry* entry = find(label);
    // Before the first load there is no page to run in.
    if (!entry || !webkit_web_view_get_uri(entry->view.get())) return {};
    webkit_web_view_evaluate_javascript(entry->view.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

Result<void> GtkShell::set_tray(TrayConfig tray) {
    m_tray.reset();
    m_tray = TAVO_TRY(Tray::create(std::move(tray)));
    return {};
}

void GtkShell::open_in_browser(const std::string& uri) {
    if (m_options.open_in_browser) {
        m_options.open_in_browser(uri);
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        fmt::print(stderr, "[shell] could not open {} in the browser: {}\n", uri,
                   error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

void GtkShell::exit(int status) {
    close_file_dialogs();
    m_exit_status = status;
    if (m_loop) g_main_loop_quit(static_cast<GMainLoop*>(m_loop));
}

int GtkShell::run() {
    if (!m_exit_status) {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        m_loop = loop;
        g_main_loop_run(loop);
        m_loop = nullptr;
        g_main_loop_unref(loop);
    }
    close_file_dialogs();
    return m_exit_status.value_or(0);
}

}  // namespace tavo_shell
