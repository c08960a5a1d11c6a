// SPDX-License-Identifier: MIT
#include "app/shell/app_config.hpp"

#include <fmt/format.h>

#ifndef TAVO_APP_VERSION
#error "TAVO_APP_VERSION must come from the build"
#endif
#ifndef TAVO_UPDATE_PUBKEY
#error "TAVO_UPDATE_PUBKEY must come from the build"
#endif

namespace tavo_shell {
namespace {

using tavo_base::fail;
using tavo_base::Result;

constexpr std::string_view k_update_endpoint = "https://downloads.tavo-overlay.app/desktop/latest.json";
// Base64 of the minisign public key's two-line text (comment line, key line), set by the build.
constexpr std::string_view k_update_pubkey = TAVO_UPDATE_PUBKEY;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Plain ASCII ranges keep the result independent of the locale.
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// At most 19 digits are accepted: the largest such number, 9999999999999999999, is below 2^64 - 1,
// so the sum below cannot overflow. A 20-digit number is refused even if it would fit.
Result<std::uint64_t> parse_numeric(std::string_view part, std::string_view whole) {
    if (part.empty() || part.size() > 19) {
        return fail(fmt::format("invalid version `{}`: bad number `{}`", whole, part));
    }
    // A lone "0" passes, while "01" is refused.
    if (part.size() > 1 && part[0] == '0') {
        return fail(fmt::format("invalid version `{}`: leading zero in `{}`", whole, part));
    }
    std::uint64_t value = 0;
    for (char c : part) {
        if (!is_digit(c)) {
            return fail(fmt::format("invalid version `{}`: bad number `{}`", whole, part));
        }
        // Shifts the earlier digits left by one decimal place: "120" goes through 1, 12 and 120.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Dot-separated identifiers; numeric pre-release identifiers must not have leading zeros.
Result<void> check_identifiers(std::string_view part, bool numeric_rule, std::string_view whole) {
    std::size_t start = 0;
    while (true) {
        // For "beta.1" the first pass checks "beta" and moves start to 5; the second checks "1",
        // finds no further dot and ends the loop.
        std::size_t dot = part.find('.', start);
        std::string_view ident = part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
        bool all_digits = !ident.empty();
        for (char c : ident) {
            if (!is_ident_char(c)) {
                return fail(fmt::format("invalid version `{}`: bad identifier `{}`", whole, ident));
            }
            all_digits = all_digits && is_digit(c);
        }
        // Empty identifiers come from "a..b", a trailing dot or an empty part. With numeric_rule
        // set, "rc.01" fails because of "01", but "0a1" passes since it is not all digits.
        if (ident.empty() || (numeric_rule && all_digits && ident.size() > 1 && ident[0] == '0')) {
            return fail(fmt::format("invalid version `{}`: bad identifier `{}`", whole, ident));
        }
        if (dot == std::string_view::npos) {
            return {};
        }
        start = dot + 1;
    }
}

}  // namespace

// Writes the form parse_semver reads, leaving out the "-" or "+" of an empty part.
std::string SemVer::text() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) {
        out += "-" + pre;
    }
    if (!build.empty()) {
        out += "+" + build;
    }
    return out;
}

// Cuts the text from the right: build metadata first, then the pre-release, then the three
// numbers. The first failing part ends the parse with an error that quotes the whole text.
Result<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    std::string_view core = text;
    // The plus must be handled before the dash because build metadata may contain dashes:
    // "1.2.3+a-b" has build "a-b" and no pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        TAVO_TRY(check_identifiers(version.build, false, text));
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(core.substr(dash + 1));
        TAVO_TRY(check_identifiers(version.pre, true, text));
        core = core.substr(0, dash);
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = core.find('.', start);
        bool last = i == 2;
        if (last != (dot == std::string_view::npos)) {
            return fail(fmt::format("invalid version `{}`: expected major.minor.patch", text));
        }
        auto part = core.substr(start, last ? core.npos : dot - start);
        *fields[i] = TAVO_TRY(parse_numeric(part, text));
        // On the last pass dot is npos, so this wraps to 0, which is well defined for an unsigned
        // type and is not read again.
        start = dot + 1;
    }
    return version;
}

// Sizes are logical pixels: at a scale factor of 2 the 240 x 680 window covers 480 x 1360 physical
// ones. The starting size has to stay at or above the minimum of 230 x 300.
WindowConfig main_window_config() {
    WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = "Tavo";
    w.width = 240;
    w.height = 680;
    w.min_width = 230;
    w.min_height = 300;
    w.create = true;
    w.visible = true;
    w.focus = false;
    w.focusable = true;
    w.decorations = false;
    w.transparent = true;
    w.shadow = false;
    w.always_on_top = true;
    w.always_on_bottom = false;
    w.visible_on_all_workspaces = true;
    w.skip_taskbar = false;
    w.drag_drop_enabled = true;
    w.incognito = false;
    w.zoom_hotkeys_enabled = false;
    w.use_https_scheme = false;
    return w;
}

// Assembles the configuration in code and reads no file. The version is copied as plain text here;
// package_info is where it gets parsed.
AppConfig builtin_app_config() {
    AppConfig config;
    config.product_name = "Tavo";
    config.version = TAVO_APP_VERSION;
    config.identifier = "app.tavo.overlay";
    config.windows.push_back(main_window_config());
    config.build.icons = {"icons/icon.png", "icons/32x32.png", "icons/128x128.png",
                          "icons/128x128@2x.png"};
    // The ordered JSON type keeps keys in insertion order, so "endpoints" stays ahead of "pubkey".
    nlohmann::ordered_json updater = nlohmann::ordered_json::object();
    updater["endpoints"] = nlohmann::ordered_json::array({std::string(k_update_endpoint)});
    updater["pubkey"] = std::string(k_update_pubkey);
    config.plugins = nlohmann::ordered_json::object();
    config.plugins["updater"] = std::move(updater);
    return config;
}

// Fails with the parser's error when the configured version is not a valid semantic version. The
// package name is fixed and does not follow the product name.
Result<PackageInfo> package_info(const AppConfig& config) {
    PackageInfo info;
    info.name = config.product_name;
    info.version = TAVO_TRY(parse_semver(config.version));
    info.package_name = "tavo-overlay";
    return info;
}

// An empty hash counts as none: version 1.2.3 gives "v1.2.3", and with hash "abc1234" it gives
// "v1.2.3 (gabc1234)".
std::string version_text(const SemVer& version, const std::optional<std::string>& git_sha) {
    if (git_sha && !git_sha->empty()) {
        return fmt::format("v{} (g{})", version.text(), *git_sha);
    }
    return fmt::format("v{}", version.text());
}

}  // namespace tavo_shell
