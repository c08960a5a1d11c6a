#pragma once
// The frame every replay command runs in: its JSON arguments read in order, the caller check of
// its access class, checks that need no file, then its work on the blocking-task pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/history/history_decks.hpp"
#include "app/replay/replay_commands.hpp"
#include "app/runtime/command_access.hpp"
#include "log/compact_writer.hpp"

namespace tavo_overlay_lib::replay_commands {

// The JSON argument keys of the replay commands.
enum class Arg { ExpectedGameEpoch, BookmarkId, ReplayId, FrameIndex, Text, RecordId };

struct CommandArgs {
    std::uint64_t expected_game_epoch = 0;
    std::string bookmark_id;
    std::string replay_id;
    std::uint64_t frame_index = 0;
    std::string text;
    std::string record_id;
};

using Context = std::shared_ptr<const ReplayCommandContext>;

struct ReplayCommand {
    std::string name{};
    CommandAccess access = CommandAccess::Dashboard;
    // The answer of a job that ended without a result.
    std::string failure{};
    std::vector<Arg> args{};
    // A check before any file or lock work; its text is the answer.
    std::function<std::optional<std::string>(const CommandArgs&)> precheck{};
    // The background job.
    std::function<tavo_shell::Answer(const ReplayCommandContext&, const CommandArgs&)> work{};
};

// The jobs hold the context but not the pool, so the last holder of the pool is never a worker.
void add_command(tavo_shell::CommandRegistry& registry, std::shared_ptr<TaskPool> tasks,
                 Context context, ReplayCommand command);

// The record's compact text read back as the page's JSON value.
template <class Record>
nlohmann::json answer_value(const Record& record) {
    std::string text;
    tavo_log::compact::AppendSink sink(text);
    tavo_log::compact::Writer writer(sink);
    tavo_log::compact::write_record(record, writer);
    return nlohmann::json::parse(text);
}

void register_saved_match_commands(tavo_shell::CommandRegistry& registry,
                                   const std::shared_ptr<TaskPool>& tasks, const Context& context);

// The card ids of the decks of the games that loaded; a failed load adds none.
std::set<std::uint32_t> loaded_deck_card_ids(std::span<const history_decks::LoadedReplay> loaded);

}  // namespace tavo_overlay_lib::replay_commands
