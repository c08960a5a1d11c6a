/*
 * Checks the layout reader, the bounds and the file text with tables of cases, then runs the saver
 * against a temporary folder. Most saver tests give a delay of an hour, which keeps the worker out
 * of the way, so that flush, remove_file or the destructor decides when the file changes; one
 * gives 20 milliseconds to see the worker write. Several look at the count of writes as well as
 * the text, since a needless second write would leave the same text.
 */
#include "app/runtime/layout_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/runtime/layout_saver.hpp"
#include "app/runtime/runtime_test_support.hpp"
#include "base/files.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib {
namespace {

TEST(LayoutFile, reads_objects_and_arrays_and_names_what_is_wrong) {
    const OverlayLayout rect{10, 20, 300, 400};
    struct Case {
        std::string text;
        std::optional<OverlayLayout> layout;
        std::string error;
    };
    // The numbers sit on the edges of the fields: 4294967295 fits a uint32 height and 4294967296
    // does not, and 2147483648 is one past the largest int32 x. The fourth case has a width of 0,
    // outside the bounds, and still parses. In the last, 5000 spaces and 9 characters make 5009
    // bytes, so valid JSON is refused for its size alone.
    const std::vector<Case> cases = {
        {R"({"x":10,"y":20,"width":300,"height":400})", rect, ""},
        {R"({"height":400,"width":300,"y":20,"x":10,"note":"kept"})", rect, ""},
        {"[10,20,300,400]", rect, ""},
        {R"({"x":-5,"y":-19999,"width":0,"height":4294967295})",
         OverlayLayout{-5, -19999, 0, 4294967295u}, ""},
        {R"({"x":10,"y":20,"width":300})", std::nullopt, "layout key height is missing"},
        {R"({"x":10,"y":20,"width":-300,"height":400})", std::nullopt,
         "layout width -300 is out of range"},
        {R"({"x":2147483648,"y":20,"width":300,"height":400})", std::nullopt,
         "layout x 2147483648 is out of range"},
        {R"({"x":10.5,"y":20,"width":300,"height":400})", std::nullopt,
         "layout x is not an integer: 10.5"},
        {R"({"x":10,"y":"20","width":300,"height":400})", std::nullopt,
         R"(layout y is not an integer: "20")"},
        {R"({"x":10,"y":20,"width":300,"height":4294967296})", std::nullopt,
         "layout height 4294967296 is out of range"},
        {"[10,20,300]", std::nullopt, "layout array has 3 values, not 4"},
        {"400", std::nullopt, "layout file is neither an object nor an array"},
        {R"({"x":10,)", std::nullopt, "layout file is not JSON"},
        {std::string(5000, ' ') + "[1,2,3,4]", std::nullopt,
         "layout file of 5009 bytes is over the 4096-byte limit"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_layout_file(c.text);
        if (c.layout) {
            // The streamed text is evaluated only when the check fails, so error() is not called
            // on a good result.
            ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.layout) << c.text;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed.error(), c.error) << c.text;
        }
    }
}

TEST(LayoutFile, bounds_and_compact_text) {
    struct Case {
        OverlayLayout layout;
        bool valid;
    };
    // The smallest and largest sizes pass, then each limit is missed by one: 229 and 1401 wide,
    // 299 and 1601 high, 20000 and -20000 for the position.
    const std::vector<Case> cases = {
        {{0, 0, 230, 300}, true},         {{0, 0, 1400, 1600}, true},
        {{0, 0, 229, 680}, false},        {{0, 0, 1401, 680}, false},
        {{0, 0, 240, 299}, false},        {{0, 0, 240, 1601}, false},
        {{-19999, 19999, 240, 680}, true}, {{20000, 0, 240, 680}, false},
        {{0, -20000, 240, 680}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_layout(c.layout), c.valid) << layout_file_text(c.layout);
    }
    EXPECT_EQ(layout_file_text({10, 20, 300, 400}), R"({"x":10,"y":20,"width":300,"height":400})");
    EXPECT_EQ(layout_file_text({-19999, -1, 1400, 1600}),
              R"({"x":-19999,"y":-1,"width":1400,"height":1600})");
}

class LayoutSaverTest : public ::testing::Test {
  protected:
    std::string text() {
        // A failed read gives "(none)", which the tests take as the sign that no file was written.
        auto read = tavo_base::read_file(m_file, 4096);
        return read ? *read : "(none)";
    }
    tavo_base::testing::TempDir m_dir;
    // Built from m_dir, so it has to be declared after it.
    std::filesystem::path m_file = m_dir / "overlay-layout.json";
};

TEST_F(LayoutSaverTest, a_burst_of_rectangles_is_one_write_of_the_last_valid_one) {
    LayoutSaver saver(m_file, std::chrono::hours(1));
    // Each submit replaces the pending rectangle, so only the last of the 500, with x 499, is left
    // for the flush.
    for (int i = 0; i < 500; ++i) saver.submit({i, 20, 300, 400});
    saver.submit({0, 0, 240, 38});  // the compact size is never saved
    EXPECT_EQ(text(), "(none)");
    saver.flush();
    EXPECT_EQ(text(), R"({"x":499,"y":20,"width":300,"height":400})");
    EXPECT_EQ(saver.writes(), 1u);

    // The same rectangle again is not written again; a new one is.
    saver.submit({499, 20, 300, 400});
    // The flush takes the pending rectangle, finds it equal to the last one written and returns
    // before the disk.
    saver.flush();
    EXPECT_EQ(saver.writes(), 1u);
    saver.submit({1, 2, 300, 400});
    saver.flush();
    EXPECT_EQ(saver.writes(), 2u);
    EXPECT_EQ(text(), R"({"x":1,"y":2,"width":300,"height":400})");
}

TEST_F(LayoutSaverTest, removal_drops_what_is_pending_and_the_end_writes_what_is_left) {
    {
        LayoutSaver saver(m_file, std::chrono::hours(1));
        saver.submit({1, 2, 300, 400});
        saver.flush();
        // Still pending when the file is removed, so the flush below must not bring it back.
        saver.submit({5, 5, 300, 400});
        saver.remove_file();
        EXPECT_FALSE(std::filesystem::exists(m_file));
        saver.flush();
        EXPECT_FALSE(std::filesystem::exists(m_file));
        // After a removal the last rectangle written counts as new.
        saver.submit({1, 2, 300, 400});
    }
    // Only the destructor's flush can have written this, as the hour's delay has not run out.
    EXPECT_EQ(text(), R"({"x":1,"y":2,"width":300,"height":400})");
}

TEST_F(LayoutSaverTest, the_worker_writes_once_the_moves_stop) {
    LayoutSaver saver(m_file, std::chrono::milliseconds(20));
    saver.submit({7, 8, 300, 400});
    // The counter goes up after the file is written, so once it reads 1 the text is complete.
    ASSERT_TRUE(testing::wait_until([&] { return saver.writes() == 1; }));
    EXPECT_EQ(text(), R"({"x":7,"y":8,"width":300,"height":400})");
}

TEST_F(LayoutSaverTest, a_missing_folder_saves_nothing) {
    LayoutSaver saver(m_dir / "absent" / "overlay-layout.json", std::chrono::hours(1));
    saver.submit({1, 2, 300, 400});
    saver.flush();
    // A failed write is not counted, and the saver does not create the folder to make it succeed.
    EXPECT_EQ(saver.writes(), 0u);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "absent"));
}

}  // namespace
}  // namespace tavo_overlay_lib
