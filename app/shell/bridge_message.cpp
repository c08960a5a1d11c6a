// SPDX-License-Identifier: MIT
#include "app/shell/bridge_message.hpp"

#include <fmt/format.h>

namespace tavo_shell {
namespace {

using tavo_base::fail;
using tavo_base::Result;

// Reads the command requests a page sends and writes the texts that go back to it, reply envelopes
// and one-line scripts. parse_bridge_request checks in stages, size before parsing and shape after
// it, and returns the first reason for refusal. Outgoing JSON is serialised here; the script
// builders serialise a payload and then quote that text again through js_string_literal. No
// function keeps state between calls.
std::string dump(const nlohmann::json& value) {
    // Replacement keeps invalid UTF-8 from a command's text from throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<BridgeRequest> parse_bridge_request(std::string_view text) {
    // Checked before parsing, so an oversized text costs no parse; exactly the limit is still
    // accepted.
    if (text.size() > k_max_request_bytes) {
        return fail(fmt::format("invalid IPC message: {} bytes exceed the limit of {}", text.size(),
                                k_max_request_bytes));
    }
    nlohmann::json message;
    // The parser reports bad input by throwing, which is turned into a failed result here.
    try {
        message = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(fmt::format("invalid IPC message: {}", e.what()));
    }
    if (!message.is_object()) {
        return fail("invalid IPC message: expected an object");
    }
    // The type is checked before the value is taken, because get would throw outside the try block
    // above.
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        return fail("invalid IPC message: missing command name `cmd`");
    }
    BridgeRequest request;
    request.command = cmd->get<std::string>();
    // The reason states the length and not the name, so an overlong name is not echoed back.
    if (request.command.empty() || request.command.size() > k_max_command_bytes) {
        return fail(fmt::format("invalid IPC message: command name of {} bytes",
                                request.command.size()));
    }
    auto args = message.find("args");
    // A missing or null args keeps the default empty object, so a successful request always
    // carries an object.
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object()) {
            return fail(fmt::format("invalid IPC message: arguments of command `{}` are not an object",
                                    request.command));
        }
        request.args = std::move(*args);
    }
    return request;
}

std::string ok_envelope(const nlohmann::json& value) {
    // The text dump() gives {"ok":true,"value":…}, written around the value's own text: built as
    // an object, the answer (a whole view, on the main thread) would be copied first.
    std::string text = R"({"ok":true,"value":)";
    text += dump(value);
    text += '}';
    return text;
}

// This JSON type sorts its keys, so the text reads {"error":"...","ok":false}, with the error
// first.
std::string error_envelope(std::string_view message) {
    return dump(nlohmann::json{{"ok", false}, {"error", std::string(message)}});
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > k_max_event_name_bytes) {
        return false;
    }
    for (char c : name) {
        // Spelled out as ASCII ranges, so the result does not depend on the locale; a name such as
        // "a.b" is refused.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Serialising a string as JSON adds the quotes and escapes quotes, backslashes and control
// characters within it.
std::string js_string_literal(std::string_view text) {
    return dump(nlohmann::json(std::string(text)));
}

std::string event_script(std::string_view event, const std::vector<std::uint32_t>& listener_ids,
                         const nlohmann::json& payload) {
    // The payload is encoded twice: {"a":1} is written as "{\"a\":1}", a string the page has to
    // parse. The optional chaining makes the script do nothing when the page has no such global or
    // hook.
    return fmt::format("window.{}?.__event?.({}, {}, {});", k_page_global, js_string_literal(event),
                       dump(nlohmann::json(listener_ids)), js_string_literal(dump(payload)));
}

std::string channel_script(std::uint32_t channel_id, const nlohmann::json& message) {
    // The id is an unsigned integer and needs no quoting; only the message is encoded twice.
    return fmt::format("window.{}?.__channel?.({}, {});", k_page_global, channel_id,
                       js_string_literal(dump(message)));
}

}  // namespace tavo_shell
