// SPDX-License-Identifier: MIT
#include "app/shell/shell.hpp"

#include <fmt/format.h>

namespace tavo_shell {
namespace {

using tavo_base::fail;
using tavo_base::Result;
using nlohmann::json;

// Carries page requests to command handlers and sends answers, events and channel messages back to
// the pages. dispatch checks the permission table, builds an Invocation and hands it to the system
// registry or to a plugin's registry. What goes back is posted to the main thread, and each posted
// job looks at the alive token before it touches the shell. The built-in event, app and window
// plugins are registered during construction; the window queries turn results of the virtual
// window methods into JSON.
json size_json(const PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }
json position_json(const PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }

json monitor_json(const std::optional<Monitor>& m) {
    // Having no monitor is a successful answer of JSON null, not an error.
    if (!m) return nullptr;
    return {{"name", m->name},
            {"position", position_json(m->position)},
            {"size", size_json(m->size)},
            {"workArea", {{"position", position_json(m->work_position)}, {"size", size_json(m->work_size)}}},
            {"scaleFactor", m->scale_factor}};
}

// Joins the two outcomes of a window query into one Answer: the error text passes through
// unchanged, and to_json runs only on a value.
template <class T, class F>
Answer query(const Result<T>& result, F&& to_json) {
    if (!result) return fail(result.error());
    return to_json(*result);
}

// The window a window-plugin query names ("label"), else the caller's own.
Result<std::string> target_label(const Invocation& call) {
    // An error while reading the label ends the query here; only an absent label falls back to the
    // caller's window.
    auto label = TAVO_TRY(call.get_optional_string("label"));
    return label ? *label : call.window_label();
}

}  // namespace

Result<CoreContext> build_core_context() {
    CoreContext context;
    context.config = builtin_app_config();
    // Needs the configuration set above. Here and on the next line a failure returns at once, so
    // no half-filled context gets out.
    context.package = TAVO_TRY(package_info(context.config));
    context.permissions = TAVO_TRY(PermissionTable::builtin());
    return context;
}

// The context is held by reference and must outlive the shell.
Shell::Shell(const CoreContext& context, MainPoster poster)
    : m_context(context), m_post(std::move(poster)) {
    // The derived class is not constructed yet at this point. The handlers may capture this, but
    // must not run now, since those of the window plugin call pure virtual methods.
    register_builtin_plugins();
}

// Creates an empty registry on first use of a name. The returned reference stays valid when
// further plugins are added, because std::map does not move its elements; register_builtin_plugins
// relies on this.
CommandRegistry& Shell::plugin(std::string_view name) {
    auto it = m_plugins.find(name);
    if (it == m_plugins.end()) {
        it = m_plugins.emplace(std::string(name), CommandRegistry{}).first;
    }
    return it->second;
}

void Shell::emit(std::string event, json payload) {
    // The listeners are looked up when the job runs, not when emit is called, so a window that
    // stops listening in between gets nothing. It also keeps m_events on the main thread when a
    // worker emits.
    post_to_main([this, alive = alive_token(), event = std::move(event), payload = std::move(payload)] {
        // Must come before any use of a member: the captured this dangles once the token has
        // expired.
        if (alive.expired()) return;
        for (const auto& target : m_events.targets(event)) {
            (void)eval(target.window, event_script(event, target.listener_ids, payload));
        }
    });
}

void Shell::emit_to(std::string window, std::string event, json payload) {
    post_to_main([this, alive = alive_token(), window = std::move(window), event = std::move(event),
                  payload = std::move(payload)] {
        if (alive.expired()) return;
        for (const auto& target : m_events.targets(event)) {
            // The target must also listen to the event; naming a window does not deliver to one
            // without a listener.
            if (target.window == window) {
                (void)eval(target.window, event_script(event, target.listener_ids, payload));
            }
        }
    });
}

void Shell::send_to_channel(const std::string& window, std::uint32_t id, json message) {
    (void)eval(window, channel_script(id, message));
}

// Listener ids belong to the old document's script, so they are dropped with it. Other windows
// keep theirs.
void Shell::page_replaced(std::string_view window) { m_events.clear_window(window); }

void Shell::dispatch(const BridgeRequest& request, const Caller& caller, AnswerSink sink) {
    // Answers always travel through the main loop, whichever thread settles them. The sinks hold
    // the poster, not the shell: a worker may settle after the shell is gone.
    AnswerSink on_main = [post = m_post, alive = alive_token(), sink = std::move(sink)](Answer answer) {
        post([alive, sink, answer = std::move(answer)] {
            if (!alive.expired()) sink(answer);
        });
    };
    // The check comes before any registry lookup, so a refused caller gets the permission error
    // and no handler runs. It also splits the name: "plugin:updater|check" gives plugin "updater"
    // and command "check".
    auto target = m_context.permissions.check(request.command, caller.window_label,
                                              caller.webview_label, caller.origin);
    if (!target) {
        // A refusal takes the same posted route as other answers, so a caller need not handle two
        // kinds of delivery.
        on_main(fail(target.error()));
        return;
    }
    // A worker can keep this sender longer than the shell exists, so it owns copies of the poster
    // and the window label, and uses this only inside the job, after the token check.
    Channel::Sender channel_sender = [this, post = m_post, alive = alive_token(),
                                      window = caller.window_label](std::uint32_t id, json message) {
        post([this, alive, window, id, message = std::move(message)] {
            if (!alive.expired()) send_to_channel(window, id, message);
        });
    };
    // Only the grants are moved out of target; its kind, plugin and command are still read below.
    Invocation invocation(target->command, request.args, caller.window_label,
                          std::move(target->grants), std::move(channel_sender));
    if (target->kind == CommandTarget::Kind::System) {
        // System commands are looked up by the full request name, plugin commands further down by
        // the part after the bar.
        m_commands.call(std::move(invocation), Responder(request.command, std::move(on_main)),
                        request.command);
        return;
    }
    // Uses find rather than plugin(), which would add an empty registry for a name a page sent.
    auto plugin_it = m_plugins.find(target->plugin);
    Responder responder(request.command, std::move(on_main));
    if (plugin_it == m_plugins.end()) {
        responder.reject(command_not_found(target->command));
        return;
    }
    plugin_it->second.call(std::move(invocation), responder, target->command);
}

void Shell::register_builtin_plugins() {
    CommandRegistry& event = plugin("event");
    event.add_sync("listen", [this](const Invocation& call) -> Answer {
        auto name = TAVO_TRY(call.get_string("event"));
        auto handler = TAVO_TRY(call.get_u32("handler"));
        // The registration itself refuses an invalid event name, and TAVO_TRY passes that error to
        // the page.
        TAVO_TRY(m_events.listen(call.window_label(), name, handler));
        // The handler number doubles as the listener id: a page that listened with 7 later sends 7
        // as eventId to unlisten.
        return handler;
    });
    event.add_sync("unlisten", [this](const Invocation& call) -> Answer {
        auto name = TAVO_TRY(call.get_string("event"));
        auto id = TAVO_TRY(call.get_u32("eventId"));
        m_events.unlisten(call.window_label(), name, id);
        return nullptr;
    });
    event.add_sync("emit", [this](const Invocation& call) -> Answer {
        auto name = TAVO_TRY(call.get_string("event"));
        // Checked here because Shell::emit returns nothing and could not report a bad name to the
        // page.
        if (!is_valid_event_name(name)) return fail(fmt::format("invalid event name {}", js_string_literal(name)));
        auto it = call.args().find("payload");
        // A missing payload is sent as null, so listeners still get the event.
        emit(name, it == call.args().end() ? json(nullptr) : *it);
        return nullptr;
    });
    event.add_sync("emit_to", [this](const Invocation& call) -> Answer {
        auto target = TAVO_TRY(call.get_string("target"));
        auto name = TAVO_TRY(call.get_string("event"));
        if (!is_valid_event_name(name)) return fail(fmt::format("invalid event name {}", js_string_literal(name)));
        auto it = call.args().find("payload");
        emit_to(target, name, it == call.args().end() ? json(nullptr) : *it);
        return nullptr;
    });

    CommandRegistry& app = plugin("app");
    app.add_sync("version", [this](const Invocation&) -> Answer { return m_context.package.version.text(); });
    app.add_sync("shell_version", [this](const Invocation&) -> Answer { return m_context.package.version.text(); });
    app.add_sync("name", [this](const Invocation&) -> Answer { return m_context.package.name; });
    app.add_sync("identifier", [this](const Invocation&) -> Answer { return m_context.config.identifier; });

    CommandRegistry& window = plugin("window");
    window.add_sync("get_all_windows", [this](const Invocation&) -> Answer { return window_labels(); });
    window.add_sync("scale_factor", [this](const Invocation& call) -> Answer {
        // TAVO_TRY leaves the handler with the label's error before the window is asked.
        return query(scale_factor(TAVO_TRY(target_label(call))), [](double s) { return json(s); });
    });
    window.add_sync("inner_size", [this](const Invocation& call) -> Answer {
        return query(inner_size(TAVO_TRY(target_label(call))), size_json);
    });
    window.add_sync("outer_size", [this](const Invocation& call) -> Answer {
        return query(outer_size(TAVO_TRY(target_label(call))), size_json);
    });
    window.add_sync("inner_position", [this](const Invocation& call) -> Answer {
        return query(inner_position(TAVO_TRY(target_label(call))), position_json);
    });
    window.add_sync("outer_position", [this](const Invocation& call) -> Answer {
        return query(outer_position(TAVO_TRY(target_label(call))), position_json);
    });
    window.add_sync("is_visible", [this](const Invocation& call) -> Answer {
        return query(is_visible(TAVO_TRY(target_label(call))), [](bool v) { return json(v); });
    });
    window.add_sync("title", [this](const Invocation& call) -> Answer {
        return query(title(TAVO_TRY(target_label(call))), [](const std::string& t) { return json(t); });
    });
    window.add_sync("current_monitor", [this](const Invocation& call) -> Answer {
        return query(current_monitor(TAVO_TRY(target_label(call))), monitor_json);
    });
    window.add_sync("primary_monitor", [this](const Invocation&) -> Answer {
        return query(primary_monitor(), monitor_json);
    });
    window.add_sync("available_monitors", [this](const Invocation&) -> Answer {
        return query(available_monitors(), [](const std::vector<Monitor>& all) {
            // Starts as an array so that an empty list answers [] and not null, which is what a
            // default json value holds.
            json out = json::array();
            for (const auto& m : all) out.push_back(monitor_json(m));
            return out;
        });
    });
}

}  // namespace tavo_shell
