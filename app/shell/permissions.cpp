// SPDX-License-Identifier: MIT
#include "app/shell/permissions.hpp"

#include <algorithm>
#include <fnmatch.h>
#include <set>

#include <fmt/format.h>

namespace tavo_shell {
namespace {

using tavo_base::fail;
using tavo_base::Result;
using Strings = std::vector<std::string>;

// Turns lists of permission references into a lookup table and then decides, per call, whether a
// window may run a command. `build` hands each capability's references to the expander, which
// resolves them against the manifests into grants; each grant becomes a key such as
// "plugin:window|title" under which the capability's windows are stored as allowed or denied.
// `check` looks up the key as sent, so both sides must spell it alike. The table holds no state
// that `check` changes, and a bad reference stops the build instead of being skipped.
constexpr std::string_view k_plugin_prefix = "plugin:";

// Commands in `granted` also enter the default set, while those in `others` can only be reached by
// a reference that names them. For `bundle_type` the default set receives "allow-bundle-type".
PermissionManifest manifest(std::string key, Strings granted, Strings others = {}) {
    PermissionManifest m;
    m.key = std::move(key);
    for (const auto& name : granted) {
        std::string id = name;
        std::replace(id.begin(), id.end(), '_', '-');
        m.default_set.push_back("allow-" + id);
    }
    // The move has to follow the loop above, which still reads `granted`.
    m.commands = std::move(granted);
    m.commands.insert(m.commands.end(), others.begin(), others.end());
    return m;
}

// Permission identifiers use hyphens where command names use underscores, so a command is
// converted before the two are compared.
std::string hyphenated(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// An empty pattern list matches nothing, so an entry without webview patterns can still match
// through its window patterns alone. The label is copied because `fnmatch` needs a terminated
// string.
bool glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
    std::string text(label);
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
        return fnmatch(p.c_str(), text.c_str(), 0) == 0;
    });
}

// The kinds must agree before anything else counts. A local entry then accepts any local address,
// while a remote one must match the whole URL; with no flags set, `*` in the pattern also runs
// across slashes.
bool context_matches(const GrantEntry& entry, const PageOrigin& origin) {
    if (entry.context != origin.kind) {
        return false;
    }
    if (entry.context == OriginKind::Local) {
        return true;
    }
    return fnmatch(entry.remote_url_pattern.c_str(), origin.url.c_str(), 0) == 0;
}

// Denied, unknown and not granted to this window all give this same text, so a caller cannot tell
// them apart.
std::string refusal(std::string_view key) {
    return fmt::format("Command {} not allowed by ACL", key);
}

// Expands permission references to (manifest key, command, allow) triples.
class Expander {
public:
    // Stores pointers into `manifests`, so that vector must outlive the expander and stay
    // unmodified. If two manifests share a key, `emplace` keeps the first.
    explicit Expander(const std::vector<PermissionManifest>& manifests) {
        for (const auto& m : manifests) {
            m_manifests.emplace(m.key, &m);
        }
    }

    struct Grant {
        std::string manifest;
        std::string command;
        bool allow;
    };

    // Appends to `out` what the reference stands for, following default sets recursively. For
    // example, "core:default" leads to "core:path:default" at depth 1 and "core:path:allow-join"
    // at depth 2. Grants are not deduplicated here, and a failure part way leaves the earlier ones
    // in `out`.
    Result<void> expand(std::string_view reference, std::vector<Grant>& out, int depth = 0) {
        // Bounds the recursion, so default sets that refer to each other in a circle end in an
        // error instead of exhausting the stack.
        if (depth > 8) {
            return fail(fmt::format("permission set nesting too deep at `{}`", reference));
        }
        // Manifest keys may contain a colon themselves, so the split is at the last one:
        // "core:event:allow-listen" gives the key "core:event" and the identifier "allow-listen".
        auto colon = reference.rfind(':');
        if (colon == std::string_view::npos) {
            return fail(fmt::format("permission `{}` names no manifest", reference));
        }
        auto key = reference.substr(0, colon);
        auto id = reference.substr(colon + 1);
        auto it = m_manifests.find(std::string(key));
        if (it == m_manifests.end()) {
            return fail(fmt::format("unknown permission manifest `{}` in `{}`", key, reference));
        }
        const PermissionManifest& m = *it->second;
        if (id == "default") {
            for (const auto& member : m.default_set) {
                // A member without a colon belongs to this manifest and gets its key in front,
                // while one with a colon is already a full reference, as in the "core" set.
                std::string full = member.find(':') == std::string::npos ? m.key + ":" + member : member;
                TAVO_TRY(expand(full, out, depth + 1));
            }
            return {};
        }
        return expand_single(m, id, reference, out);
    }

private:
    // Resolves one "allow-" or "deny-" identifier to the command it covers. The result carries the
    // manifest's own spelling with underscores, since that is what goes into the table key.
    Result<void> expand_single(const PermissionManifest& m, std::string_view id,
                               std::string_view reference, std::vector<Grant>& out) {
        bool allow = id.starts_with("allow-");
        if (!allow && !id.starts_with("deny-")) {
            return fail(fmt::format("unknown permission `{}`", reference));
        }
        // Cuts off the prefix, 6 characters for "allow-" and 5 for "deny-".
        std::string name(id.substr(allow ? 6 : 5));
        // Aliases are tried first, so one would win over a command of the same name. With the
        // dialog manifest, "allow-confirm" yields a grant for `message`.
        for (const auto& [alias, command] : m.aliases) {
            if (alias == name) {
                out.push_back({m.key, command, allow});
                return {};
            }
        }
        for (const auto& command : m.commands) {
            if (hyphenated(command) == name) {
                out.push_back({m.key, command, allow});
                return {};
            }
        }
        return fail(fmt::format("unknown permission `{}`", reference));
    }

    std::map<std::string, const PermissionManifest*> m_manifests;
};

// "core:window" -> "window"; plugin manifests keep their key.
std::string plugin_part(std::string_view manifest_key) {
    // Pages send keys such as "plugin:event|listen", without "core:", so leaving the prefix in
    // would make the lookup miss.
    if (manifest_key.starts_with("core:")) {
        manifest_key.remove_prefix(5);
    }
    return std::string(manifest_key);
}

// Adds a local-page entry unless an equal one exists. The dialog's default set, for instance,
// reaches `message` three times, directly and through two aliases, but leaves one entry per window
// list. Lists that merely overlap stay separate entries.
void add_grant(std::vector<GrantEntry>& entries, const std::vector<std::string>& windows) {
    GrantEntry entry;
    entry.context = OriginKind::Local;
    // Sorting and removing duplicates gives the order the header promises, and lets lists that
    // differ only in order compare equal below.
    std::set<std::string> sorted(windows.begin(), windows.end());
    entry.windows.assign(sorted.begin(), sorted.end());
    for (const auto& existing : entries) {
        if (existing.windows == entry.windows && existing.context == entry.context) {
            return;
        }
    }
    entries.push_back(std::move(entry));
}

}  // namespace

bool is_local_page_url(std::string_view url) {
    if (!url.starts_with(k_page_origin)) {
        return false;
    }
    auto rest = url.substr(k_page_origin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

PageOrigin origin_of(std::string_view url) {
    return {is_local_page_url(url) ? OriginKind::Local : OriginKind::Remote, std::string(url)};
}

std::vector<PermissionManifest> shell_permission_manifests() {
    std::vector<PermissionManifest> out;
    // "core" has no commands of its own; its default set just refers to the default sets of the
    // other core manifests. A new core manifest is reached by "core:default" only once it is named
    // in this list.
    PermissionManifest core;
    core.key = "core";
    for (const char* set : {"path", "event", "window", "webview", "app", "image", "resources", "menu",
                            "tray"}) {
        core.default_set.push_back(fmt::format("core:{}:default", set));
    }
    out.push_back(std::move(core));
    out.push_back(manifest("core:app",
                           {"version", "name", "identifier", "bundle_type", "register_listener",
                            "remove_listener", "supports_multiple_windows", "shell_version"},
                           {"app_show", "app_hide", "set_app_theme", "default_window_icon",
                            "set_dock_visibility", "fetch_data_store_identifiers",
                            "remove_data_store"}));
    out.push_back(manifest("core:event", {"listen", "unlisten", "emit", "emit_to"}));
    out.push_back(manifest("core:image", {"new", "from_bytes", "from_path", "rgba", "size"}));
    out.push_back(manifest("core:menu",
                           {"new", "append", "prepend", "insert", "remove", "remove_at", "items",
                            "get", "popup", "create_default", "set_as_app_menu",
                            "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
                            "set_accelerator", "set_as_windows_menu_for_nsapp",
                            "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}));
    out.push_back(manifest("core:path", {"resolve_directory", "resolve", "normalize", "join",
                                         "dirname", "extname", "basename", "is_absolute"}));
    out.push_back(manifest("core:resources", {"close"}));
    out.push_back(manifest("core:tray",
                           {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu",
                            "set_tooltip", "set_title", "set_visible", "set_temp_dir_path",
                            "set_icon_as_template", "set_icon_with_as_template",
                            "set_show_menu_on_left_click"}));
    out.push_back(manifest("core:webview",
                           {"get_all_webviews", "webview_position", "webview_size",
                            "internal_toggle_devtools"},
                           {"create_webview", "create_webview_window", "webview_close",
                            "set_webview_size", "set_webview_position", "set_webview_focus",
                            "set_webview_zoom", "set_webview_background_color",
                            "set_webview_auto_resize", "webview_show", "webview_hide", "reparent",
                            "clear_all_browsing_data", "print"}));
    out.push_back(manifest(
        "core:window",
        {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
         "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
         "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
         "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
         "monitor_from_point", "available_monitors", "cursor_position", "theme",
         "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"},
        {"create", "center", "request_user_attention", "set_resizable", "set_title", "maximize",
         "unmaximize", "minimize", "unminimize", "show", "hide", "close", "destroy",
         "set_decorations", "set_shadow", "set_always_on_top", "set_always_on_bottom",
         "set_content_protected", "set_size", "set_min_size", "set_max_size", "set_position",
         "set_fullscreen", "set_focus", "set_icon", "set_skip_taskbar", "set_cursor_grab",
         "set_cursor_visible", "set_cursor_icon", "set_cursor_position",
         "set_ignore_cursor_events", "start_dragging", "start_resize_dragging",
         "set_visible_on_all_workspaces", "set_enabled", "set_theme", "toggle_maximize",
         "set_closable", "set_maximizable", "set_minimizable", "set_focusable",
         "set_size_constraints", "set_background_color", "set_effects", "set_title_bar_style",
         "set_progress_bar", "set_badge_count", "set_badge_label", "set_overlay_icon",
         "set_simple_fullscreen"}));
    // Filled by hand because `manifest` takes no aliases. The default set names the two aliases
    // next to the real commands.
    PermissionManifest dialog;
    dialog.key = "dialog";
    dialog.commands = {"open", "save", "message"};
    dialog.aliases = {{"ask", "message"}, {"confirm", "message"}};
    dialog.default_set = {"allow-open", "allow-save", "allow-message", "allow-ask", "allow-confirm"};
    out.push_back(std::move(dialog));
    out.push_back(manifest("process", {"exit", "restart"}));
    out.push_back(manifest("updater", {"check", "download", "install", "download_and_install"}));
    return out;
}

// The dashboard gets two single permissions instead of the event default set, so it can listen and
// unlisten but not emit. Capability order also fixes the order of entries under a shared key.
std::vector<Capability> system_capabilities() {
    return {
        {"overlay-windows", {"main", "card-preview"}, {"core:default", "process:default", "updater:default"}},
        {"dashboard-events", {"dashboard"}, {"core:event:allow-listen", "core:event:allow-unlisten"}},
    };
}

Result<PermissionTable> PermissionTable::build(const std::vector<PermissionManifest>& manifests,
                                               const std::vector<Capability>& capabilities) {
    PermissionTable table;
    Expander expander(manifests);
    for (const auto& capability : capabilities) {
        std::vector<Expander::Grant> grants;
        for (const auto& reference : capability.permissions) {
            TAVO_TRY(expander.expand(reference, grants));
        }
        // Runs after all references of the capability have expanded. Grants from several
        // capabilities meet under one key, each adding its own window list.
        for (const auto& grant : grants) {
            std::string key = fmt::format("plugin:{}|{}", plugin_part(grant.manifest), grant.command);
            auto& target = grant.allow ? table.m_allowed : table.m_denied;
            add_grant(target[key], capability.windows);
        }
    }
    return table;
}

Result<PermissionTable> PermissionTable::builtin() {
    return build(shell_permission_manifests(), system_capabilities());
}

Result<CommandTarget> PermissionTable::check(std::string_view key, std::string_view window_label,
                                             std::string_view webview_label,
                                             const PageOrigin& origin) const {
    CommandTarget target;
    bool plugin = key.starts_with(k_plugin_prefix);
    // An unprefixed name from a local page passes without a lookup, whatever the window and
    // whether or not such a command exists. Its `grants` stay empty.
    if (!plugin && origin.kind == OriginKind::Local && !m_system_commands_checked) {
        target.kind = CommandTarget::Kind::System;
        target.command = std::string(key);
        return target;
    }
    // Denial is tested first and beats any allowance. The presence of the key is enough: the
    // windows stored with it are not consulted, so a deny in one capability refuses the command
    // for every window.
    if (m_denied.contains(key)) {
        return fail(refusal(key));
    }
    // `build` writes only keys that start with "plugin:", so an unprefixed name sent by a remote
    // page is refused here.
    auto it = m_allowed.find(key);
    if (it == m_allowed.end()) {
        return fail(refusal(key));
    }
    for (const auto& entry : it->second) {
        // The origin must match, and then either label is enough. Every matching entry is
        // collected, not just the first, so the target carries all grants that apply.
        if (context_matches(entry, origin) &&
            (glob_matches(entry.webviews, webview_label) || glob_matches(entry.windows, window_label))) {
            target.grants.push_back(entry);
        }
    }
    // The command is known to the table, but no entry covers this window and origin.
    if (target.grants.empty()) {
        return fail(refusal(key));
    }
    if (!plugin) {
        target.kind = CommandTarget::Kind::System;
        target.command = std::string(key);
        return target;
    }
    // "plugin:updater|check" leaves "updater|check", which splits at index 7 into plugin and
    // command. Without a bar the whole rest becomes the plugin and the command stays empty.
    auto rest = key.substr(k_plugin_prefix.size());
    auto bar = rest.find('|');
    target.kind = CommandTarget::Kind::Plugin;
    target.plugin = std::string(rest.substr(0, bar));
    target.command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
    return target;
}

}  // namespace tavo_shell
