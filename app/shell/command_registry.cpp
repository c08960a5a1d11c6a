// SPDX-License-Identifier: MIT
#include "app/shell/command_registry.hpp"

#include <atomic>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "app/shell/bridge_message.hpp"
#include "base/json.hpp"

namespace tavo_shell {
namespace {

using tavo_base::fail;
using tavo_base::Result;
using nlohmann::json;

// Finds a handler by command name, runs it and passes its answer to the sink held by the
// responder. The handler reads its arguments through the Invocation getters, whose failures carry
// text built from a description of the offending JSON value. A synchronous answer is settled
// before call() returns, while an asynchronous handler gets a copy of the responder to keep.
// Copies share one State, whose atomic flag lets the first answer through and whose destructor
// answers if none came.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case json::value_t::number_float: return "floating point `" + tavo_base::json::format_f64(value.get<double>()) + "`";
        case json::value_t::string: return fmt::format("string {}", js_string_literal(value.get<std::string>()));
        case json::value_t::array: return "sequence";
        default: return "map";
    }
}

// For `true` where text was wanted this gives "invalid type: boolean `true`, expected a string".
std::string invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// An integer argument is a JSON integer in range: a number written with a fraction or an
// exponent (2.0, 1e3) or one past 2^64 (read as floating point) is refused like any other type.
template <class T>
Result<T> unsigned_value(const Invocation& call, std::string_view key, const json& value,
                         std::string_view type_name) {
    // The second test admits a non-negative number stored as signed, as happens when the JSON is
    // built in code from an int. Either way the value is known to be at least 0 before it is read
    // as unsigned.
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        auto v = value.get<std::uint64_t>();
        // The comparison is made in 64 bits before narrowing; for u32, casting 4294967296 first
        // would turn it into 0.
        if (v <= std::numeric_limits<T>::max()) {
            return static_cast<T>(v);
        }
    }
    // Integers that get here are negative or too large, so the type is right and the value wrong:
    // -1 reads "invalid value: integer `-1`, expected u32". A fraction such as 2.5 falls through
    // to the type error below.
    if (value.is_number_integer() || value.is_number_unsigned()) {
        return fail(call.invalid_args(key, fmt::format("invalid value: {}, expected {}", describe(value), type_name)));
    }
    return fail(call.invalid_args(key, invalid_type(value, type_name)));
}

}  // namespace

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::string Invocation::invalid_args(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason);
}

// Fails only when the key is absent. A key holding null is found, and the calling getter then
// refuses it by type, with "invalid type: null" in the text.
Result<const json*> Invocation::required(std::string_view key) const {
    auto it = m_args.find(key);
    if (it == m_args.end()) {
        return fail(invalid_args(key, fmt::format("command {} missing required key {}", m_command, key)));
    }
    // The pointer leads into m_args, so it must not outlive this Invocation; the getters copy the
    // value out before they return.
    return &*it;
}

Result<bool> Invocation::get_bool(std::string_view key) const {
    const json* value = TAVO_TRY(required(key));
    if (!value->is_boolean()) return fail(invalid_args(key, invalid_type(*value, "a boolean")));
    return value->get<bool>();
}

Result<double> Invocation::get_number(std::string_view key) const {
    const json* value = TAVO_TRY(required(key));
    // Integers count as numbers here too, so an argument of 3 is returned as 3.0.
    if (!value->is_number()) return fail(invalid_args(key, invalid_type(*value, "f64")));
    return value->get<double>();
}

Result<std::string> Invocation::get_string(std::string_view key) const {
    const json* value = TAVO_TRY(required(key));
    if (!value->is_string()) return fail(invalid_args(key, invalid_type(*value, "a string")));
    return value->get<std::string>();
}

Result<std::uint32_t> Invocation::get_u32(std::string_view key) const {
    const json* value = TAVO_TRY(required(key));
    return unsigned_value<std::uint32_t>(*this, key, *value, "u32");
}

Result<std::uint64_t> Invocation::get_u64(std::string_view key) const {
    const json* value = TAVO_TRY(required(key));
    return unsigned_value<std::uint64_t>(*this, key, *value, "u64");
}

Result<std::vector<std::string>> Invocation::get_strings(std::string_view key) const {
    const json* value = TAVO_TRY(required(key));
    if (!value->is_array()) return fail(invalid_args(key, invalid_type(*value, "a sequence")));
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& item : *value) {
        // One wrong item fails the whole list, and the text describes that item and not the array.
        if (!item.is_string()) return fail(invalid_args(key, invalid_type(item, "a string")));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<Channel> Invocation::get_channel(std::string_view key) const {
    const json* value = TAVO_TRY(required(key));
    // A value that is not a string becomes empty text, which is refused below by the prefix test
    // or for want of digits.
    std::string text = value->is_string() ? value->get<std::string>() : std::string();
    // Without a sender even a well-formed id is refused, because Channel::send calls its sender
    // without checking that one is set.
    if (!text.starts_with(k_channel_prefix) || !m_channel_sender) {
        return fail(invalid_args(key, invalid_type(*value, "a channel")));
    }
    auto digits = std::string_view(text).substr(k_channel_prefix.size());
    std::uint64_t id = 0;
    // Ten digits are enough for 4294967295, the largest id, and keep the sum below far from
    // overflowing 64 bits. Ten digits can still reach 9999999999, hence the range check after the
    // loop. Leading zeros are accepted: 007 gives id 7.
    if (digits.empty() || digits.size() > 10) {
        return fail(invalid_args(key, invalid_type(*value, "a channel")));
    }
    for (char c : digits) {
        if (c < '0' || c > '9') return fail(invalid_args(key, invalid_type(*value, "a channel")));
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (id > std::numeric_limits<std::uint32_t>::max()) {
        return fail(invalid_args(key, invalid_type(*value, "a channel")));
    }
    return Channel(static_cast<std::uint32_t>(id), m_channel_sender);
}

Result<std::optional<std::string>> Invocation::get_optional_string(std::string_view key) const {
    auto it = m_args.find(key);
    if (it == m_args.end() || it->is_null()) return std::optional<std::string>();
    // Only absence and null count as "not given"; a value of another type is still an error.
    if (!it->is_string()) return fail(invalid_args(key, invalid_type(*it, "a string")));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<json>> Invocation::get_optional_object(std::string_view key) const {
    auto it = m_args.find(key);
    if (it == m_args.end() || it->is_null()) return std::optional<json>();
    if (!it->is_object()) return fail(invalid_args(key, invalid_type(*it, "a map")));
    return std::optional<json>(*it);
}

// Shared by the copies of one Responder, so it lives until the last copy is gone, on whichever
// thread that happens.
struct Responder::State {
    std::string command;
    AnswerSink sink;
    std::atomic<bool> settled = false;

    void settle(Answer answer) {
        // The exchange tests and sets the flag in one step: if two threads settle together, one
        // sees false and calls the sink, the other sees true and its answer is dropped.
        if (!settled.exchange(true)) {
            sink(std::move(answer));
        }
    }
    // Runs when the last Responder copy goes. The flag is already set if an answer was given, so
    // the sink is called here only for a call nobody answered.
    ~State() {
        if (!settled.exchange(true)) {
            sink(fail(fmt::format("Command {} ended without an answer", command)));
        }
    }
};

Responder::Responder(std::string command, AnswerSink sink)
    : m_state(std::make_shared<State>()) {
    m_state->command = std::move(command);
    m_state->sink = std::move(sink);
}

void Responder::resolve(json value) const { m_state->settle(std::move(value)); }
void Responder::reject(std::string message) const { m_state->settle(fail(std::move(message))); }
void Responder::settle(Answer answer) const { m_state->settle(std::move(answer)); }

void CommandRegistry::add_sync(std::string name, SyncHandler handler) {
    // The async slot stays empty; call() tells the two kinds apart by whether the sync slot is
    // filled.
    m_commands[std::move(name)] = Entry{std::move(handler), {}};
}

void CommandRegistry::add_async(std::string name, AsyncHandler handler) {
    m_commands[std::move(name)] = Entry{{}, std::move(handler)};
}

// The lookup uses the invocation's own command name, while `display_name` appears only in the
// error texts, so the two may differ.
void CommandRegistry::call(Invocation invocation, Responder responder,
                           std::string_view display_name) const {
    auto it = m_commands.find(invocation.command());
    if (it == m_commands.end()) {
        responder.reject(command_not_found(display_name));
        return;
    }
    // No exception crosses into the shell: a throwing handler answers with its message.
    try {
        if (it->second.sync) {
            responder.settle(it->second.sync(invocation));
        } else {
            // The responder is copied, not moved, so the catch below can still reject with it. If
            // the handler settled before throwing, that rejection has no effect.
            it->second.async(std::move(invocation), responder);
        }
    } catch (const std::exception& e) {
        responder.reject(fmt::format("Command {} failed: {}", display_name, e.what()));
    }
}

}  // namespace tavo_shell
