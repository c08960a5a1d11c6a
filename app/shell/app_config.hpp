#pragma once
// The application's built-in configuration: identity, the overlay window "main", security,
// packaging and the updater's settings. Every value is fixed when the program is built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tavo_shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // pre-release identifiers after "-", empty when none
    std::string build;  // build metadata after "+", empty when none

    std::string text() const;
};

// Strict semantic version 2.0.0: no leading zeros, no blanks, identifiers of [0-9A-Za-z-].
tavo_base::Result<SemVer> parse_semver(std::string_view text);

// One window record of the configuration; sizes and positions in logical pixels.
struct WindowConfig {
    std::string label;
    std::string url;  // a page of the embedded assets, relative to the page origin
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool create = true;
    bool visible = true;
    bool focus = true;      // takes the keyboard focus when it opens
    bool focusable = true;  // can be focused at all
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool content_protected = false;
    bool drag_drop_enabled = true;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool javascript_disabled = false;
    bool use_https_scheme = false;
    std::optional<std::string> user_agent;
    std::optional<std::string> background_color;
    std::optional<bool> devtools;
    std::optional<std::string> theme;
};

struct SecurityConfig {
    std::optional<std::string> csp;      // none: no Content-Security-Policy header
    std::optional<std::string> dev_csp;  // none
    std::vector<std::pair<std::string, std::string>> extra_headers;  // none
    bool freeze_prototype = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    std::string ipc_pattern = "direct";  // no isolating frame between pages and backend
    std::vector<std::string> capabilities;  // none: grants come from the built-in definitions
    bool global_page_interface = true;
};

struct BuildConfig {
    std::string frontend_dist = "../dist";
    std::optional<std::string> dev_url;
    std::vector<std::string> icons;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildConfig build;
    // Plugin settings by plugin name; "updater" holds `endpoints` then `pubkey`.
    nlohmann::ordered_json plugins;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// The overlay window's record and the whole built-in configuration.
WindowConfig main_window_config();
AppConfig builtin_app_config();

// Parses the version; fails (naming the text) when it is not a semantic version.
tavo_base::Result<PackageInfo> package_info(const AppConfig& config);

// "v{version}", or "v{version} (g{sha})" when `git_sha` is set and not empty.
std::string version_text(const SemVer& version, const std::optional<std::string>& git_sha);

}  // namespace tavo_shell
