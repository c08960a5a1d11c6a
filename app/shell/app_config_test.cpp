// SPDX-License-Identifier: MIT
#include "app/shell/app_config.hpp"

#include <gtest/gtest.h>

namespace tavo_shell {
namespace {

// Pins the built-in configuration, the package information and the version parser to fixed
// expected values. Configuration tests build their own copy through builtin_app_config, one of
// them passes it on through package_info and version_text, and the SemVer test feeds texts
// straight to parse_semver. The tests share no state and can run in any order. Changing a built-in
// value that is compared here means changing the expectation too.
TEST(AppConfig, main_window_is_the_narrow_undecorated_overlay) {
    AppConfig config = builtin_app_config();
    // Asserted rather than expected, because windows[0] on an empty list is undefined and the test
    // has to stop first.
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowConfig& w = config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Tavo");
    EXPECT_EQ(w.width, 240);
    EXPECT_EQ(w.height, 680);
    // An empty optional never equals a number, so this also proves that a minimum is set.
    EXPECT_EQ(w.min_width, 230);
    EXPECT_EQ(w.min_height, 300);
    // Tests whether the optionals hold a value, not what it is: a stored 0 would fail here too.
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    EXPECT_FALSE(w.center);
    EXPECT_TRUE(w.create && w.visible && w.focusable && w.resizable);
    EXPECT_FALSE(w.focus);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.shadow);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_TRUE(w.visible_on_all_workspaces);
    EXPECT_FALSE(w.skip_taskbar);
    EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.javascript_disabled || w.use_https_scheme);
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_FALSE(w.always_on_bottom);
    EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.content_protected);
    // Left to the shell's defaults.
    EXPECT_FALSE(w.user_agent || w.background_color || w.devtools || w.theme);
}

TEST(AppConfig, identity_security_and_build_settings) {
    AppConfig config = builtin_app_config();
    EXPECT_EQ(config.product_name, "Tavo");
    EXPECT_EQ(config.version, "0.6.13");
    EXPECT_FALSE(config.identifier.empty());
    const SecurityConfig& s = config.security;
    EXPECT_FALSE(s.csp || s.dev_csp);
    EXPECT_FALSE(s.freeze_prototype);
    EXPECT_TRUE(s.asset_protocol_scope.empty());
    EXPECT_EQ(s.ipc_pattern, "direct");
    EXPECT_TRUE(s.capabilities.empty());
    EXPECT_EQ(config.build.frontend_dist, "../dist");
    EXPECT_FALSE(config.build.dev_url);
    // Vector equality covers the order and the count as well as the names.
    EXPECT_EQ(config.build.icons, (std::vector<std::string>{"icons/icon.png", "icons/32x32.png",
                                                            "icons/128x128.png",
                                                            "icons/128x128@2x.png"}));
    // With exactly one entry, begin() below is that entry; on an empty object key() could not be
    // read.
    ASSERT_EQ(config.plugins.size(), 1u);
    EXPECT_EQ(config.plugins.begin().key(), "updater");
}

TEST(AppConfig, security_adds_nothing_and_updater_has_endpoint_then_key) {
    AppConfig config = builtin_app_config();
    EXPECT_FALSE(config.security.csp);
    EXPECT_TRUE(config.security.extra_headers.empty());
    EXPECT_FALSE(config.security.asset_protocol_enabled);
    EXPECT_TRUE(config.security.global_page_interface);
    const auto& updater = config.plugins.at("updater");
    ASSERT_EQ(updater.size(), 2u);
    // The ordered JSON type keeps insertion order, so begin() shows which key was put in first.
    EXPECT_EQ(updater.begin().key(), "endpoints");
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    std::string endpoint = updater["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/latest.json"));
    // Checks the length alone, so another key of 152 characters passes.
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
}

TEST(AppConfig, package_version_parses_to_its_parts) {
    auto info = package_info(builtin_app_config());
    // The streamed error() is evaluated only when the assertion fails, so it is not called on a
    // good result.
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->name, "Tavo");
    EXPECT_EQ(info->package_name, "tavo-overlay");
    EXPECT_TRUE(info->authors.empty() && info->description.empty());
    EXPECT_EQ(info->version.major, 0u);
    EXPECT_EQ(info->version.minor, 6u);
    EXPECT_EQ(info->version.patch, 13u);
    EXPECT_EQ(version_text(info->version, std::nullopt), "v0.6.13");
    // An empty hash counts as no hash, otherwise the text would end in "(g)".
    EXPECT_EQ(version_text(info->version, std::string()), "v0.6.13");
    EXPECT_EQ(version_text(info->version, std::string("abc")), "v0.6.13 (gabc)");
}

// The refused rows cover too few and too many numbers, leading zeros in a number and in a numeric
// pre-release identifier, a letter as a number, a leading blank, and empty parts.
TEST(SemVer, accepts_and_refuses) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"0.6.13", true},    {"1.2.3-rc.1+build.5", true}, {"10.20.30", true},
        {"0.6", false},      {"0.6.13.1", false},          {"01.2.3", false},
        {"1.2.x", false},    {" 1.2.3", false},            {"1.2.3-", false},
        {"1.2.3-01", false}, {"", false},                  {"1..3", false},
    };
    for (const auto& c : cases) {
        auto v = parse_semver(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        // The second condition keeps error() from being read when a bad text was wrongly accepted.
        // For the empty text, find matches at position 0, so that row proves only the refusal.
        if (!c.ok && !v) {
            EXPECT_NE(v.error().find(c.text), std::string::npos) << v.error();
        }
    }
    auto v = parse_semver("1.2.3-rc.1+build.5");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->pre, "rc.1");
    EXPECT_EQ(v->build, "build.5");
    EXPECT_EQ(v->text(), "1.2.3-rc.1+build.5");
}

}  // namespace
}  // namespace tavo_shell
