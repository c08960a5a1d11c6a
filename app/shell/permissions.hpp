#pragma once
// Which of the shell's own (plugin) commands each window may call.
//
// Plugin commands are keyed "plugin:" + plugin + "|" + command. The system's own commands carry no
// prefix and pass for every local page; a remote page gets nothing.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavo_shell {

enum class OriginKind { Local, Remote };

struct PageOrigin {
    OriginKind kind = OriginKind::Local;
    std::string url;  // the page address (used for remote URL patterns)
};

// The page origin of the embedded-asset scheme, and the test for it.
inline constexpr std::string_view k_page_origin = "tavo://localhost";
bool is_local_page_url(std::string_view url);
PageOrigin origin_of(std::string_view url);

struct GrantEntry {
    OriginKind context = OriginKind::Local;
    std::string remote_url_pattern;         // for OriginKind::Remote
    std::vector<std::string> windows;       // glob patterns over window labels, sorted, unique
    std::vector<std::string> webviews;      // same form
    std::optional<std::string> scope;
};

// One permission manifest of the shell: its commands (each with an allow and a deny permission)
// and its default set.
struct PermissionManifest {
    std::string key;                         // "core:window", "updater", ...
    std::vector<std::string> commands;       // command names with underscores
    std::vector<std::string> default_set;    // identifiers: local ("allow-x") or "manifest:id"
    // Permissions that stand for another command: {permission name, command}.
    std::vector<std::pair<std::string, std::string>> aliases;
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;  // "manifest:identifier", sets or single permissions
};

std::vector<PermissionManifest> shell_permission_manifests();
std::vector<Capability> system_capabilities();

// What a checked command resolves to.
struct CommandTarget {
    enum class Kind { System, Plugin };
    Kind kind = Kind::System;
    std::string plugin;   // Plugin: the plugin part of the key
    std::string command;  // System: the name as sent; Plugin: the name after "|"
    std::vector<GrantEntry> grants;  // Plugin: the matching grant entries
};

class PermissionTable {
public:
    // Expands the capabilities over the manifests; fails on a reference to an unknown permission.
    static tavo_base::Result<PermissionTable> build(const std::vector<PermissionManifest>& manifests,
                                                    const std::vector<Capability>& capabilities);
    // The system's table: the shell's manifests and the system's two capabilities.
    static tavo_base::Result<PermissionTable> builtin();

    // Allowed, or "Command {key} not allowed by ACL".
    tavo_base::Result<CommandTarget> check(std::string_view key, std::string_view window_label,
                                           std::string_view webview_label,
                                           const PageOrigin& origin) const;

    const std::map<std::string, std::vector<GrantEntry>, std::less<>>& allowed() const {
        return m_allowed;
    }
    const std::map<std::string, std::vector<GrantEntry>, std::less<>>& denied() const {
        return m_denied;
    }

private:
    std::map<std::string, std::vector<GrantEntry>, std::less<>> m_allowed;
    std::map<std::string, std::vector<GrantEntry>, std::less<>> m_denied;
    // Whether the system's own commands go through the table; the system declares no manifest.
    bool m_system_commands_checked = false;
};

}  // namespace tavo_shell
