// SPDX-License-Identifier: MIT
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/shell/fake_shell.hpp"

namespace tavo_shell {
namespace {

using nlohmann::json;

// Drives Shell::dispatch from end to end against a FakeShell, which queues posted jobs and records
// the scripts sent to windows. The fixture registers small commands and opens three windows; call
// dispatches a request and runs the queue until the answer arrives, and error_of reduces the
// outcome to text for comparison. Jobs run only when a test calls run_posted, directly or through
// call, so a test decides when events and answers are delivered. The lifetime test stands apart
// from the fixture because it must destroy the shell while a worker is still busy.
const CoreContext& context() {
    static const CoreContext c = [] {
        auto built = build_core_context();
        if (!built) ADD_FAILURE() << built.error();
        return std::move(*built);
    }();
    return c;
}

class ShellDispatch : public ::testing::Test {
protected:
    ShellDispatch() {
        shell.commands().add_sync("get_version", [](const Invocation&) -> Answer { return "v0.6.13"; });
        shell.commands().add_sync("move_overlay_by", [](const Invocation& call) -> Answer {
            double dx = TAVO_TRY(call.get_number("dx"));
            double dy = TAVO_TRY(call.get_number("dy"));
            return dx + dy;
        });
        shell.commands().add_sync("sim_pick", [](const Invocation& call) -> Answer {
            return TAVO_TRY(call.get_u32("chosenId"));
        });
        shell.commands().add_sync("sim_pick_u64", [](const Invocation& call) -> Answer {
            return TAVO_TRY(call.get_u64("id"));
        });
        // Parsing an unfinished object throws, which tests that an exception in a handler becomes
        // an error answer.
        shell.commands().add_sync("throws", [](const Invocation&) -> Answer { return json::parse("{"); });
        shell.commands().add_async("from_worker", [this](Invocation call, Responder reply) {
            // The reply is settled off the main thread. The call is moved into the thread, since
            // the handler returns before the thread is done with it.
            workers.emplace_back([call = std::move(call), reply] {
                reply.resolve(call.args().value("n", 0) + 1);
            });
        });
        // Drops its Responder unused; the request must still be answered, with an error.
        shell.commands().add_async("forgets", [](Invocation, Responder) {});
        // The labels matter: the permission table grants these windows different commands, and the
        // refusal cases below depend on that.
        for (const char* label : {"main", "dashboard", "draft-badges"}) {
            WindowConfig w;
            w.label = label;
            EXPECT_TRUE(shell.create_window(w));
        }
    }

    // Dispatches from a local page of `window` and runs the main loop until the answer came.
    Answer call(const std::string& command, json args = json::object(), const std::string& window = "main",
                OriginKind origin = OriginKind::Local) {
        std::optional<Answer> answer;
        // The label serves as both window and webview label, and the origin kind decides between a
        // local and a remote page.
        shell.dispatch({command, std::move(args)}, {window, window, {origin, "tavo://localhost/"}},
                       [&](Answer a) { answer = std::move(a); });
        // Deadline only against a hang; the answer normally comes within a few iterations.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answer && std::chrono::steady_clock::now() < deadline) {
            // With no job queued the answer may still be on its way from a worker, so wait a
            // millisecond instead of spinning.
            if (shell.run_posted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void. The line below then supplies a failed Answer.
        EXPECT_TRUE(answer) << command << " never answered";
        return answer ? *answer : Answer(tavo_base::fail("no answer"));
    }

    std::string error_of(const std::string& command, json args = json::object(),
                         const std::string& window = "main", OriginKind origin = OriginKind::Local) {
        Answer a = call(command, std::move(args), window, origin);
        // An unexpected success is marked "resolved: ", so it cannot match an expected error and
        // the report shows the value.
        return a ? std::string("resolved: ") + a->dump() : a.error();
    }

    FakeShell shell{context()};
    std::vector<std::jthread> workers;  // joined before the shell goes away
};

TEST_F(ShellDispatch, answers_and_errors_of_commands) {
    EXPECT_EQ(call("get_version").value(), "v0.6.13");
    // The integer 2 is accepted where a number is wanted: 1.5 + 2 = 3.5.
    EXPECT_EQ(call("move_overlay_by", {{"dx", 1.5}, {"dy", 2}}).value(), 3.5);
    // The number rows sit at the edges of each type. 4294967296 is one above the largest u32.
    // 18446744073709551616 is one above the largest u64, so the JSON parser stores it as floating
    // point and the error names that type. 2.0 and 1e3 are whole but still refused, because the
    // written form decides. The permission rows change only window or origin, and a plugin command
    // without a handler is reported by the name after the bar.
    struct Case {
        std::string command;
        json args;
        std::string window;
        OriginKind origin;
        std::string error;
    } cases[] = {
        {"nope", {}, "main", OriginKind::Local, "Command nope not found"},
        {"get_versionx", {}, "main", OriginKind::Local, "Command get_versionx not found"},
        {"move_overlay_by", {{"dx", 1}}, "main", OriginKind::Local,
         "invalid args `dy` for command `move_overlay_by`: command move_overlay_by missing required key dy"},
        {"move_overlay_by", {{"dx", "1"}, {"dy", 1}}, "main", OriginKind::Local,
         "invalid args `dx` for command `move_overlay_by`: invalid type: string \"1\", expected f64"},
        {"sim_pick", {{"chosenId", -1}}, "main", OriginKind::Local,
         "invalid args `chosenId` for command `sim_pick`: invalid value: integer `-1`, expected u32"},
        {"sim_pick", {{"chosenId", 4294967296}}, "main", OriginKind::Local,
         "invalid args `chosenId` for command `sim_pick`: invalid value: integer `4294967296`, expected u32"},
        {"sim_pick", json::parse(R"({"chosenId":2.0})"), "main", OriginKind::Local,
         "invalid args `chosenId` for command `sim_pick`: invalid type: floating point `2.0`, expected u32"},
        {"sim_pick", json::parse(R"({"chosenId":1e3})"), "main", OriginKind::Local,
         "invalid args `chosenId` for command `sim_pick`: invalid type: floating point `1000.0`, expected u32"},
        {"sim_pick", {{"chosenId", 7.5}}, "main", OriginKind::Local,
         "invalid args `chosenId` for command `sim_pick`: invalid type: floating point `7.5`, expected u32"},
        {"sim_pick_u64", json::parse(R"({"id":18446744073709551616})"), "main", OriginKind::Local,
         "invalid args `id` for command `sim_pick_u64`: invalid type: floating point `18446744073709551616.0`, expected u64"},
        {"sim_pick_u64", json::parse(R"({"id":1e30})"), "main", OriginKind::Local,
         "invalid args `id` for command `sim_pick_u64`: invalid type: floating point `1e+30`, expected u64"},
        {"get_version", {}, "main", OriginKind::Remote, "Command get_version not allowed by ACL"},
        {"plugin:updater|check", {}, "dashboard", OriginKind::Local, "Command plugin:updater|check not allowed by ACL"},
        {"plugin:event|listen", {{"event", "draft-update"}, {"handler", 1}}, "draft-badges", OriginKind::Local,
         "Command plugin:event|listen not allowed by ACL"},
        {"plugin:menu|new", {}, "main", OriginKind::Local, "Command new not found"},
        {"plugin:updater|check", {}, "main", OriginKind::Local, "Command check not found"},
        {"forgets", {}, "main", OriginKind::Local, "Command forgets ended without an answer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.command, c.args, c.window, c.origin), c.error) << c.command;
    }
    // Only the start is compared, because the rest is the JSON library's own text.
    EXPECT_TRUE(error_of("throws").starts_with("Command throws failed: ")) << error_of("throws");
    // Integers in range pass, up to the largest of each width.
    EXPECT_EQ(call("sim_pick", json::parse(R"({"chosenId":4294967295})")).value(), 4294967295u);
    EXPECT_EQ(call("sim_pick_u64", json::parse(R"({"id":18446744073709551615})")).value(),
              18446744073709551615u);
}

TEST_F(ShellDispatch, async_answer_from_another_thread) {
    // The worker adds one to n, so 41 comes back as 42.
    EXPECT_EQ(call("from_worker", {{"n", 41}}).value(), 42);
}

TEST_F(ShellDispatch, events_reach_only_listening_windows) {
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "ping"}, {"handler", 7}}, "main"));
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "other"}, {"handler", 1}}, "dashboard"));
    // Empties the record so that the count below covers only what emit causes.
    shell.clear_calls();
    shell.emit("ping", {{"n", 1}});
    // emit has only queued a job; the script is sent when the queue runs.
    shell.run_posted();
    // One call, for main: dashboard listens too, but to another event.
    ASSERT_EQ(shell.calls().size(), 1u);
    // The list holds the listener ids. The payload is JSON text inside a script string, hence the
    // escaped quotes.
    EXPECT_EQ(shell.calls()[0], R"(eval main window.__TAVO__?.__event?.("ping", [7], "{\"n\":1}");)");

    ASSERT_TRUE(call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", 7}}, "main"));
    shell.clear_calls();
    shell.emit("ping", {{"n", 2}});
    shell.run_posted();
    EXPECT_TRUE(shell.calls().empty());

    ASSERT_TRUE(call("plugin:event|listen", {{"event", "ping"}, {"handler", 8}}, "main"));
    shell.page_replaced("main");
    shell.emit("ping", {{"n", 3}});
    // Clearing after emit loses nothing, as its job has not run yet.
    shell.clear_calls();
    shell.run_posted();
    EXPECT_TRUE(shell.calls().empty());
    // Replacing the page in main must leave the listeners of other windows alone.
    EXPECT_TRUE(shell.events().is_listening("dashboard", "other"));

    // Here the name is refused by listen itself, before anything is registered.
    EXPECT_EQ(error_of("plugin:event|listen", {{"event", "bad name"}, {"handler", 1}}),
              "invalid event name \"bad name\"");
}

TEST_F(ShellDispatch, window_plugin_queries_and_missing_windows) {
    // Sets the size on the fake directly, so the query below has a known value to return.
    shell.window("main")->inner = {240, 680};
    // No label is given, so the query falls back to the calling window, main.
    EXPECT_EQ(call("plugin:window|inner_size").value(), (json{{"width", 240}, {"height", 680}}));
    EXPECT_EQ(error_of("plugin:window|inner_size", {{"label", "gone"}}), "window gone not found");
    EXPECT_EQ(call("plugin:app|version").value(), "0.6.13");
    shell.clear_calls();
    // Operations on an unknown label succeed and leave no record, while queries on it fail. The
    // checks below hold both halves of that rule.
    EXPECT_TRUE(shell.show("gone"));
    EXPECT_TRUE(shell.set_inner_size("gone", 1, 1, Unit::Logical));
    EXPECT_TRUE(shell.eval("gone", "x()"));
    EXPECT_TRUE(shell.calls().empty());
    EXPECT_FALSE(shell.outer_position("gone"));
}

TEST_F(ShellDispatch, channel_messages_reach_the_calling_window) {
    shell.commands().add_async("download", [](Invocation call, Responder reply) {
        auto channel = call.get_channel("onEvent");
        if (!channel) return reply.reject(channel.error());
        // Sent before the answer, because call stops running the queue once the answer is in.
        channel->send({{"event", "Started"}});
        reply.resolve(nullptr);
    });
    ASSERT_TRUE(call("download", {{"onEvent", "__CHANNEL__:5"}}, "dashboard"));
    bool delivered = false;
    // Searches the whole record, so other scripts sent to windows do not disturb the test.
    for (const auto& line : shell.calls()) {
        delivered = delivered || line == R"(eval dashboard window.__TAVO__?.__channel?.(5, "{\"event\":\"Started\"}");)";
    }
    EXPECT_TRUE(delivered);
    // What follows the prefix must be a number; "x" fails while the handler reads its argument,
    // and the handler rejects with that error.
    EXPECT_EQ(error_of("download", {{"onEvent", "__CHANNEL__:x"}}),
              "invalid args `onEvent` for command `download`: invalid type: string \"__CHANNEL__:x\", expected a channel");
}

TEST(ShellLifetime, a_worker_settling_after_the_shell_is_gone_is_dropped) {
    std::promise<void> release;
    // A shared future can be copied, so the worker waits on a copy of its own.
    std::shared_future<void> released = release.get_future().share();
    // Declared outside the block so that the thread outlives the shell created inside it.
    std::thread worker;
    bool answered = false;
    {
        FakeShell shell(context());
        WindowConfig w;
        w.label = "main";
        ASSERT_TRUE(shell.create_window(w));
        shell.commands().add_async("download", [&](Invocation call, Responder reply) {
            auto channel = call.get_channel("onEvent");
            ASSERT_TRUE(channel) << channel.error();
            // Channel and reply are captured by value: the handler's locals are gone long before
            // the worker is released.
            worker = std::thread([channel = *channel, reply, released] {
                released.wait();
                channel.send({{"event", "Progress"}});
                reply.resolve(nullptr);
            });
        });
        shell.dispatch({"download", {{"onEvent", "__CHANNEL__:1"}}},
                       {"main", "main", {OriginKind::Local, "tavo://localhost/"}},
                       [&](Answer) { answered = true; });
        shell.run_posted();
        // Makes sure the handler has started the worker before the block ends and destroys the
        // shell; otherwise the test would prove nothing.
        ASSERT_TRUE(worker.joinable());
    }
    // The worker's channel message and answer find no shell; nothing runs, nothing crashes.
    release.set_value();
    // Joining first means the worker has sent its message and settled its reply before the flag is
    // read.
    worker.join();
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace tavo_shell
