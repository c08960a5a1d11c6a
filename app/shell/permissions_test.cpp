// SPDX-License-Identifier: MIT
#include "app/shell/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tavo_shell {
namespace {

// Checks the built-in permission table, the manifests it comes from and the test for local
// addresses. The table is built on first use and then shared read-only by the tests that call
// `table()`, so none of them depends on another having run. If that build fails, a failure is
// recorded and an empty table is returned, which lets the remaining expectations report instead of
// crashing. Tests that need other capabilities build a table of their own.
const PermissionTable& table() {
    static const PermissionTable t = [] {
        auto built = PermissionTable::builtin();
        if (!built) ADD_FAILURE() << built.error();
        return built ? *built : PermissionTable{};
    }();
    return t;
}

TEST(PermissionTable, allowed_table_holds_the_granted_commands_only) {
    const auto& allowed = table().allowed();
    // The default sets give 92 core commands (8 app, 4 event, 5 image, 22 menu, 8 path, 1
    // resources, 12 tray, 4 webview, 28 window), plus 2 for process and 4 for updater. The
    // dashboard adds no key, since its two are already among the event commands.
    EXPECT_EQ(allowed.size(), 98u);
    // Neither built-in capability uses a "deny-" reference.
    EXPECT_TRUE(table().denied().empty());
    for (const auto& [key, entries] : allowed) {
        ASSERT_FALSE(entries.empty()) << key;
        // The capability lists "main" first; the stored list is sorted.
        EXPECT_EQ(entries[0].windows, (std::vector<std::string>{"card-preview", "main"})) << key;
        // Both capabilities grant these two keys, with different window lists, so two entries
        // remain, in capability order.
        bool event_sub = key == "plugin:event|listen" || key == "plugin:event|unlisten";
        ASSERT_EQ(entries.size(), event_sub ? 2u : 1u) << key;
        if (event_sub) {
            EXPECT_EQ(entries[1].windows, std::vector<std::string>{"dashboard"});
        }
        // Expansion fills in the windows alone and leaves the webview patterns and the scope
        // unset.
        for (const auto& e : entries) {
            EXPECT_EQ(e.context, OriginKind::Local);
            EXPECT_TRUE(e.webviews.empty());
            EXPECT_FALSE(e.scope);
        }
    }
    // Samples keys from several manifests, with and without the "core:" prefix that the table
    // drops, to show that commands keep their underscores.
    for (const char* key : {"plugin:app|shell_version", "plugin:menu|set_as_help_menu_for_nsapp",
                            "plugin:window|internal_toggle_maximize", "plugin:resources|close",
                            "plugin:updater|download_and_install"}) {
        EXPECT_TRUE(allowed.contains(key)) << key;
    }
}

TEST(PermissionManifests, every_command_has_an_allow_and_a_deny_permission) {
    // Permissions per manifest: one allow and one deny per command; the dialog's ask and confirm
    // stand for its message command.
    const std::map<std::string, std::size_t> expected = {
        {"core", 0},          {"core:app", 30},    {"core:event", 8},     {"core:image", 10},
        {"core:menu", 44},    {"core:path", 16},   {"core:resources", 2}, {"core:tray", 24},
        {"core:webview", 36}, {"core:window", 156}, {"dialog", 10},       {"process", 4},
        {"updater", 8},
    };
    std::map<std::string, std::size_t> counted;
    std::size_t total = 0;
    for (const auto& m : shell_permission_manifests()) {
        // A repeated command would inflate the counts below, so duplicates are reported by
        // manifest first.
        std::set<std::string> unique(m.commands.begin(), m.commands.end());
        EXPECT_EQ(unique.size(), m.commands.size()) << m.key << " names a command twice";
        // Each alias counts like a command because it can be allowed or denied by its own name:
        // the dialog's 3 commands and 2 aliases give 2 * 5 = 10. "core" has neither and gives 0.
        counted[m.key] = 2 * (m.commands.size() + m.aliases.size());
        total += counted[m.key];
    }
    EXPECT_EQ(counted, expected);
    // Twice the 174 commands and aliases of all manifests. Adding a command changes this total and
    // its manifest's count above, and also the size of the allowed table if the command is in a
    // granted default set.
    EXPECT_EQ(total, 348u);
}

TEST(PermissionTable, check_by_window_and_origin) {
    const PageOrigin local{OriginKind::Local, "tavo://localhost/index.html"};
    const PageOrigin remote{OriginKind::Remote, "https://example.invalid/"};
    // The rows cover the separate reasons for a refusal: a window without the grant, a command
    // outside the default set such as `set_size`, a manifest no capability names such as the
    // dialog's, and a remote origin. "plugin:" and "plugin:updater" carry the prefix, so they go
    // through the lookup and find no key.
    struct Case {
        const char* key;
        const char* window;
        const PageOrigin* origin;
        const char* error;  // null: allowed
    } cases[] = {
        {"plugin:updater|check", "main", &local, nullptr},
        {"plugin:updater|download", "main", &local, nullptr},
        {"plugin:updater|install", "main", &local, nullptr},
        {"plugin:process|restart", "main", &local, nullptr},
        {"plugin:updater|check", "dashboard", &local, "Command plugin:updater|check not allowed by ACL"},
        {"plugin:process|restart", "draft-badges", &local, "Command plugin:process|restart not allowed by ACL"},
        {"plugin:event|listen", "draft-badges", &local, "Command plugin:event|listen not allowed by ACL"},
        {"plugin:event|listen", "dashboard", &local, nullptr},
        {"plugin:event|unlisten", "dashboard", &local, nullptr},
        {"plugin:event|emit", "dashboard", &local, "Command plugin:event|emit not allowed by ACL"},
        {"plugin:window|set_size", "main", &local, "Command plugin:window|set_size not allowed by ACL"},
        {"plugin:window|start_dragging", "main", &local, "Command plugin:window|start_dragging not allowed by ACL"},
        {"plugin:webview|set_webview_zoom", "main", &local, "Command plugin:webview|set_webview_zoom not allowed by ACL"},
        {"plugin:window|inner_size", "main", &local, nullptr},
        {"plugin:dialog|message", "main", &local, "Command plugin:dialog|message not allowed by ACL"},
        {"plugin:updater|check", "main", &remote, "Command plugin:updater|check not allowed by ACL"},
        {"get_snapshot", "draft-badges", &local, nullptr},
        {"get_snapshot", "some-other-window", &local, nullptr},
        {"no_such_command", "main", &local, nullptr},  // refused later as not found, not here
        {"get_snapshot", "main", &remote, "Command get_snapshot not allowed by ACL"},
        {"plugin:updater|check", "some-other-window", &local, "Command plugin:updater|check not allowed by ACL"},
        {"plugin:", "main", &local, "Command plugin: not allowed by ACL"},
        {"plugin:updater", "main", &local, "Command plugin:updater not allowed by ACL"},
    };
    for (const auto& c : cases) {
        // The same label serves as window and webview; the built-in entries have no webview
        // patterns, so the window label decides.
        auto r = table().check(c.key, c.window, c.window, *c.origin);
        if (c.error) {
            // A wrongly allowed row ends the test here, because the next line reads an error that
            // would not exist.
            ASSERT_FALSE(r) << c.key << " from " << c.window;
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r) << c.key << " from " << c.window << ": " << r.error();
        }
    }
}

TEST(PermissionTable, plugin_key_splits_at_first_bar) {
    // The address may be empty because a local origin is matched by its kind alone.
    auto r = table().check("plugin:updater|check", "main", "main", {OriginKind::Local, ""});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, CommandTarget::Kind::Plugin);
    EXPECT_EQ(r->plugin, "updater");
    EXPECT_EQ(r->command, "check");
    // Only the overlay capability grants the updater, so a single entry matches.
    EXPECT_EQ(r->grants.size(), 1u);
    auto s = table().check("get_version", "main", "main", {OriginKind::Local, ""});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, CommandTarget::Kind::System);
    EXPECT_EQ(s->command, "get_version");
}

TEST(PermissionTable, unknown_permission_reference_fails_to_build) {
    auto manifests = shell_permission_manifests();
    // The manifest "updater" exists, so the error comes from the search for the command, after the
    // key has been found.
    auto r = PermissionTable::build(manifests, {{"bad", {"main"}, {"updater:allow-fly"}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown permission `updater:allow-fly`");
    auto dialog = PermissionTable::build(manifests, {{"d", {"main"}, {"dialog:allow-confirm"}}});
    ASSERT_TRUE(dialog);
    // The table is keyed by the command behind the alias, not by "confirm".
    EXPECT_TRUE(dialog->allowed().contains("plugin:dialog|message"));
}

TEST(PageOrigin, only_the_asset_scheme_is_local) {
    EXPECT_TRUE(is_local_page_url("tavo://localhost/index.html"));
    EXPECT_TRUE(is_local_page_url("tavo://localhost"));
    // Shares the whole origin as a prefix but continues with a dot, so the host is a different
    // one.
    EXPECT_FALSE(is_local_page_url("tavo://localhost.evil/"));
    EXPECT_FALSE(is_local_page_url("tavo://other/"));
    EXPECT_FALSE(is_local_page_url("https://localhost/"));
    EXPECT_FALSE(is_local_page_url("file:///etc/hostname"));
    EXPECT_FALSE(is_local_page_url(""));
}

}  // namespace
}  // namespace tavo_shell
