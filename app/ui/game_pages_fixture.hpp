/*
 * Provides the test base that opens the dashboard against canned answers and drives it by script.
 * SetUp registers the answers before a page exists, open_dashboard waits for the history request
 * and lets the page render, and the click, key and show helpers end by letting pending promises
 * run. The history and recordings answers read the members at call time, so a test can change them
 * before opening or between refreshes. A command passed to hold is answered only when the test
 * uses the stored responder.
 */
#pragma once
// The dashboard page in the real engine with a fake backend, for the recorded-deck dialog and
// game-log tests: the shell's own commands answered, helpers to drive the page, and commands
// whose answers are held until the test settles them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/shell/page_test_harness.hpp"
#include "base/files.hpp"

namespace tavo_shell::game_pages {

inline const char* const k_hostile = "<img src=x onerror=alert(1)>";

struct HeldCall {
    nlohmann::json args;
    Responder responder;
};

class GamePagesTest : public PageTest {
  protected:
    void SetUp() override {
        PageTest::SetUp();
        answer("get_version", nlohmann::json("v0.6.13"));
        answer("track_dashboard_feature_view", nlohmann::json(nullptr));
        answer("get_match_history", [this](const nlohmann::json&) -> Answer { return history; });
        answer("get_history_recordings", [this](const nlohmann::json&) -> Answer { return recordings; });
        answer("get_draft_history", nlohmann::json{{"drafts", nlohmann::json::array()}, {"error", nullptr}});
        answer("get_personal_profile", nlohmann::json(nullptr));
    }

    // A script failure is reported with its source and turns into JSON null, so the caller
    // continues; ASSERT is not possible in a function that returns a value.
    nlohmann::json js(const std::string& body, const std::string& label = "dashboard") {
        auto r = run_js(label, body);
        EXPECT_TRUE(r) << body << ": " << r.error();
        return r.value_or(nlohmann::json());
    }
    void settle() {
        // Each pass is a separate script run that yields to the promise queue, so chained
        // callbacks get several chances to finish before the test reads the DOM.
        for (int i = 0; i < 4; ++i) js("await Promise.resolve(); return 0;");
    }
    bool open_dashboard(int width = 1280, int height = 800) {
        if (!open("dashboard", "dashboard.html", width, height)) return false;
        if (!wait_calls("get_match_history", 1)) return false;
        settle();
        return true;
    }
    void click(const std::string& selector) {
        // dump() turns the selector into a quoted JavaScript string, so quotes inside it, as in
        // show(), are escaped and do not end the script's string.
        const std::string s = nlohmann::json(selector).dump();
        js("const el = document.querySelector(" + s + "); if (!el) throw new Error('no element ' + " + s +
           "); el.click(); return 0;");
        settle();
    }
    void key(const std::string& key_name) {
        js("(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', { key: " +
           nlohmann::json(key_name).dump() + ", bubbles: true, cancelable: true })); return 0;");
        settle();
    }
    void show(const std::string& view) { click("aside nav button[data-target=\"" + view + "\"]"); }
    nlohmann::json text_of(const std::string& selector) {
        return js("const el = document.querySelector(" + nlohmann::json(selector).dump() +
                  "); return el ? el.textContent : null;");
    }
    void save_screenshot(const std::string& file) {
        // Images are decoded first, with a failed one ignored, and two animation frames pass so
        // the picture is taken after the current layout is painted.
        js(R"(await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
              await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
              return 0;)");
        auto png = screenshot_png("dashboard");
        ASSERT_TRUE(png) << png.error();
        auto written = tavo_base::write_atomic(std::string(TAVO_SHELL_TEST_OUTPUT) + "/" + file, *png);
        EXPECT_TRUE(written) << written.error();
    }
    // No element, attribute or handler came from a hostile text.
    void expect_no_injection() {
        EXPECT_EQ(js("return document.querySelectorAll('[onerror], img[src=\"x\"]').length;"), 0);
    }

    // Calls of `command` wait in `held[command]` until the test settles their responders.
    void hold(const std::string& command) {
        held[command].clear();
        // The responder is moved into the record, so the command stays unanswered until the test
        // uses it; the arguments are kept beside it for checks.
        shell().commands().add_async(command, [this, command](Invocation call, Responder r) {
            held[command].push_back({call.args(), std::move(r)});
        });
    }
    bool wait_held(const std::string& command, std::size_t n) {
        return run_until([&] { return held[command].size() >= n; }, command + " held calls");
    }

    nlohmann::json history = {{"records", nlohmann::json::array()}, {"runs", nlohmann::json::array()},
                              {"ranks", nlohmann::json::array()}};
    nlohmann::json recordings = {{"records", nlohmann::json::array()}, {"error", nullptr}};
    std::map<std::string, std::vector<HeldCall>> held;
};

}  // namespace tavo_shell::game_pages
