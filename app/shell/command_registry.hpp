#pragma once
// Commands by name, called from pages through the page bridge.
//
// A synchronous handler runs on the main thread and returns its answer. An asynchronous handler is
// started on the main thread with a `Responder` it may settle later from any thread; a responder
// dropped without an answer rejects the call, so every page promise settles.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "app/shell/permissions.hpp"

namespace tavo_shell {

// Receives a message on a page's channel; callable from any thread.
class Channel {
public:
    using Sender = std::function<void(std::uint32_t id, nlohmann::json message)>;
    Channel(std::uint32_t id, Sender sender) : m_id(id), m_sender(std::move(sender)) {}
    std::uint32_t id() const { return m_id; }
    void send(nlohmann::json message) const { m_sender(m_id, std::move(message)); }

private:
    std::uint32_t m_id;
    Sender m_sender;
};

// One call of a command: its name, the JSON argument object and who called.
class Invocation {
public:
    Invocation(std::string command, nlohmann::json args, std::string window_label,
               std::vector<GrantEntry> grants = {}, Channel::Sender channel_sender = {})
        : m_command(std::move(command)), m_args(std::move(args)),
          m_window_label(std::move(window_label)), m_grants(std::move(grants)),
          m_channel_sender(std::move(channel_sender)) {}

    const std::string& command() const { return m_command; }
    const nlohmann::json& args() const { return m_args; }
    const std::string& window_label() const { return m_window_label; }
    const std::string& webview_label() const { return m_window_label; }
    const std::vector<GrantEntry>& grants() const { return m_grants; }

    // Required arguments; the failure is the shell's "invalid args ..." text.
    tavo_base::Result<bool> get_bool(std::string_view key) const;
    tavo_base::Result<double> get_number(std::string_view key) const;
    tavo_base::Result<std::string> get_string(std::string_view key) const;
    tavo_base::Result<std::uint32_t> get_u32(std::string_view key) const;
    tavo_base::Result<std::uint64_t> get_u64(std::string_view key) const;
    tavo_base::Result<std::vector<std::string>> get_strings(std::string_view key) const;
    tavo_base::Result<Channel> get_channel(std::string_view key) const;
    // Optional arguments: a missing key and null both give nothing.
    tavo_base::Result<std::optional<std::string>> get_optional_string(std::string_view key) const;
    tavo_base::Result<std::optional<nlohmann::json>> get_optional_object(std::string_view key) const;

    std::string invalid_args(std::string_view key, std::string_view reason) const;

private:
    tavo_base::Result<const nlohmann::json*> required(std::string_view key) const;

    std::string m_command;
    nlohmann::json m_args;
    std::string m_window_label;
    std::vector<GrantEntry> m_grants;
    Channel::Sender m_channel_sender;
};

// The answer of one call: a JSON value or one error text.
using Answer = tavo_base::Result<nlohmann::json>;
using AnswerSink = std::function<void(Answer)>;

class Responder {
public:
    // `sink` is called exactly once, on the thread that settles (or drops) the responder.
    Responder(std::string command, AnswerSink sink);
    void resolve(nlohmann::json value) const;
    void reject(std::string message) const;
    void settle(Answer answer) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

using SyncHandler = std::function<Answer(const Invocation&)>;
using AsyncHandler = std::function<void(Invocation, Responder)>;

class CommandRegistry {
public:
    // A later registration of the same name replaces the earlier one.
    void add_sync(std::string name, SyncHandler handler);
    void add_async(std::string name, AsyncHandler handler);
    bool contains(std::string_view name) const { return m_commands.find(name) != m_commands.end(); }

    // Runs the command; an unknown name answers "Command {name} not found" (`display_name`).
    void call(Invocation invocation, Responder responder, std::string_view display_name) const;

private:
    struct Entry {
        SyncHandler sync;
        AsyncHandler async;
    };
    std::map<std::string, Entry, std::less<>> m_commands;
};

std::string command_not_found(std::string_view name);

}  // namespace tavo_shell
