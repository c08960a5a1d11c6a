// SPDX-License-Identifier: MIT
#include "app/shell/resource_assets.hpp"

#include <gtest/gtest.h>

#include "app/shell/app_context.hpp"

namespace tavo_shell {
namespace {

// Builds the application context on the calling thread and on a thread of its own, and compares
// its version, icon and scripts with the expected values. The page test reads the embedded bundle
// directly and through the address resolver, and expects the same bytes from both. The last test
// gives the PNG decoder input it must refuse.
TEST(AppContext, builds_with_icon_scripts_and_pages) {
    auto context = build_app_context();
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->default_icon.width, 512);
    EXPECT_EQ(context->default_icon.height, 512);
    // 512 x 512 pixels at 4 bytes each make 1048576.
    EXPECT_EQ(context->default_icon.pixels.size(), 1048576u);
    ASSERT_EQ(context->page_scripts.size(), 4u);
    EXPECT_NE(context->page_scripts[0].find("__TAVO__"), std::string::npos);
    EXPECT_NE(context->page_scripts[3].find("plugin:updater|check"), std::string::npos);
    EXPECT_EQ(context->core.package.version.text(), "0.6.13");
}

TEST(AppContext, builds_on_a_thread_of_its_own) {
    auto context = build_app_context_on_own_thread();
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->core.package.version.text(), "0.6.13");
    EXPECT_EQ(context->page_scripts.size(), 4u);
}

TEST(EmbeddedPages, serves_the_start_page_as_stored) {
    auto index = embedded_pages().load("/index.html");
    ASSERT_TRUE(index);
    AssetResponse r = resolve_asset_request("tavo://localhost/", embedded_pages());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, *index);
    EXPECT_EQ(r.content_type, "text/html");
    // Keys match by exact case and need their leading slash, because the prefix is joined to them
    // unchanged.
    EXPECT_FALSE(embedded_pages().load("/Index.html"));
    EXPECT_FALSE(embedded_pages().load("index.html"));
    EXPECT_EQ(resolve_asset_request("tavo://localhost/assets/tavo-icon.png", embedded_pages())
                  .content_type,
              "image/png");
}

TEST(DecodePng, refuses_bytes_that_are_not_png) {
    auto r = decode_png("not a png");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("decode png: ")) << r.error();
}

}  // namespace
}  // namespace tavo_shell
