// SPDX-License-Identifier: MIT
#include "app/shell/bridge_message.hpp"

#include <gtest/gtest.h>

namespace tavo_shell {
namespace {

// Pins down the text that crosses between pages and the backend, in both directions. The first two
// tests parse request text into a command and its arguments, or into an error that names the
// fault. The other two compare the built scripts and answer envelopes with exact expected text,
// and check which event names pass. The tests share no state, so their order does not matter.
TEST(BridgeRequest, reads_command_and_arguments) {
    auto r = parse_bridge_request(R"({"cmd":"move_overlay_by","args":{"dx":1,"dy":2}})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->command, "move_overlay_by");
    EXPECT_EQ(r->args["dy"], 2);
    auto no_args = parse_bridge_request(R"({"cmd":"get_version","args":null})");
    ASSERT_TRUE(no_args);
    EXPECT_TRUE(no_args->args.is_object() && no_args->args.empty());
}

TEST(BridgeRequest, refuses_malformed_messages) {
    struct Case {
        std::string text;
        const char* error_part;
    } cases[] = {
        {"not json", "invalid IPC message: "},
        {"[1]", "expected an object"},
        {R"({"args":{}})", "missing command name `cmd`"},
        {R"({"cmd":5})", "missing command name `cmd`"},
        {R"({"cmd":""})", "command name of 0 bytes"},
        {R"({"cmd":")" + std::string(300, 'a') + R"("})", "command name of 300 bytes"},
        {R"({"cmd":"x","args":[1]})", "arguments of command `x` are not an object"},
        {std::string(k_max_request_bytes + 1, ' '), "exceed the limit"},
    };
    for (const auto& c : cases) {
        auto r = parse_bridge_request(c.text);
        // Printing stops at 40 characters because one case is a text longer than
        // k_max_request_bytes.
        ASSERT_FALSE(r) << c.text.substr(0, 40);
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
}

TEST(BridgeScripts, payloads_travel_only_as_string_literals) {
    // The name holds a closing script tag, a U+2028 line separator and a quote with a bracket,
    // each of which could end a carelessly quoted literal early.
    nlohmann::json payload = {{"name", "</script>\u2028\"); alert(1); (\""}};
    std::string script = event_script("draft-update", {3, 7}, payload);
    EXPECT_TRUE(script.starts_with("window.__TAVO__?.__event?.(\"draft-update\", [3,7], \""));
    // The payload text is one JSON string literal that parses back to the payload.
    auto open = script.find(", \"", script.find("[3,7]"));
    // `open` is at the comma, so adding 2 starts at the opening quote; the second 2 leaves off the
    // closing bracket and semicolon.
    auto literal = script.substr(open + 2, script.size() - open - 2 - 2);
    auto text = nlohmann::json::parse(literal).get<std::string>();
    EXPECT_EQ(nlohmann::json::parse(text), payload);
    EXPECT_EQ(channel_script(4, {{"event", "Progress"}}),
              "window.__TAVO__?.__channel?.(4, \"{\\\"event\\\":\\\"Progress\\\"}\");");
}

TEST(BridgeScripts, envelopes_and_event_names) {
    EXPECT_EQ(ok_envelope("v0.6.13"), R"({"ok":true,"value":"v0.6.13"})");
    EXPECT_EQ(error_envelope("Command nope not found"), R"({"error":"Command nope not found","ok":false})");
    // The byte FF cannot occur in UTF-8, so it comes out as U+FFFD, the bytes EF BF BD, and the
    // envelope is still built.
    EXPECT_EQ(ok_envelope(std::string("bad \xFF byte")), "{\"ok\":true,\"value\":\"bad \xEF\xBF\xBD byte\"}");
    // Object keys come out sorted, so `cards` precedes `pick` although it was added second.
    EXPECT_EQ(ok_envelope(nlohmann::json{{"pick", 3}, {"cards", {nullptr, "A\"B"}}}),
              R"({"ok":true,"value":{"cards":[null,"A\"B"],"pick":3}})");
    EXPECT_EQ(ok_envelope(nullptr), R"({"ok":true,"value":null})");
    EXPECT_TRUE(is_valid_event_name("draft-update"));
    EXPECT_TRUE(is_valid_event_name("tavo://drag/drop_2"));
    EXPECT_FALSE(is_valid_event_name(""));
    EXPECT_FALSE(is_valid_event_name("a b"));
    EXPECT_FALSE(is_valid_event_name("x\");"));
    // Length alone refuses this name, since the letter `a` is allowed in the names above.
    EXPECT_FALSE(is_valid_event_name(std::string(129, 'a')));
}

}  // namespace
}  // namespace tavo_shell
