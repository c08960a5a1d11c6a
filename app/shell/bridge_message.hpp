#pragma once
// The texts that cross between a page and the backend: the page's command request, the reply
// envelope, and the one-line scripts that deliver events and channel messages into a page.
//
// Replies are an envelope {"ok":true,"value":...} or {"ok":false,"error":"text"} so that the page
// interface can reject with the plain error text. Scripts carry event names and payloads only as
// JSON string literals, so no payload can inject code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tavo_shell {

// The page interface's global object and the message handler its `invoke` posts to.
inline constexpr std::string_view k_page_global = "__TAVO__";
inline constexpr std::string_view k_message_handler = "tavo";
// A channel travels in command arguments as this prefix followed by its id.
inline constexpr std::string_view k_channel_prefix = "__CHANNEL__:";

inline constexpr std::size_t k_max_request_bytes = 8 * 1024 * 1024;
inline constexpr std::size_t k_max_command_bytes = 256;
inline constexpr std::size_t k_max_event_name_bytes = 128;

struct BridgeRequest {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
};

// Reads {"cmd": text, "args": object or null}; anything else is refused with a reason.
tavo_base::Result<BridgeRequest> parse_bridge_request(std::string_view text);

std::string ok_envelope(const nlohmann::json& value);
std::string error_envelope(std::string_view message);

// Event names: 1 to 128 bytes of letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// Runs the page's handlers `listener_ids` for one event with the payload.
std::string event_script(std::string_view event, const std::vector<std::uint32_t>& listener_ids,
                         const nlohmann::json& payload);
// Hands one message to the page's channel `channel_id`.
std::string channel_script(std::uint32_t channel_id, const nlohmann::json& message);

// JSON text as a JavaScript string literal (the page JSON.parses it).
std::string js_string_literal(std::string_view text);

}  // namespace tavo_shell
