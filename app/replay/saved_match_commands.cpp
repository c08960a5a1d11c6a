// The replay commands of saved matches: which stored recordings belong to a match record (the
// replay id recomputed from the record's id and the game number) and what decks they submitted.

#include <algorithm>
#include <utility>

#include "app/history/history_decks.hpp"
#include "app/replay/replay_command_frame.hpp"
#include "app/replay/replay_digest.hpp"
#include "app/replay/replay_lock_order.hpp"

namespace tavo_overlay_lib::replay_commands {
namespace {

using replay_locks::EngineHold;
using replay_locks::store_call;
using tavo_shell::Answer;

// Sent both when the record is unknown and when no stored recording belongs to it.
inline constexpr const char* k_no_game_log = "No game log is available for this saved match.";

// Whether the Engine holds a match record of exactly this id; none when the mutex is poisoned.
std::optional<bool> record_exists(SharedEngine& shared, const std::string& record_id) {
    // The hold ends with this function, so callers go on to the store without keeping the Engine
    // locked during file work.
    auto engine = EngineHold::take(shared);
    if (!engine) return std::nullopt;
    return std::any_of((*engine)->matches.begin(), (*engine)->matches.end(),
                       [&](const MatchRecord& record) { return record.id == record_id; });
}

// The recording's own game number goes into the recomputed id, so one record id can claim several
// games: a recording numbered 2 is compared with the id for game 2 of that match. A recording of
// another match fails the comparison even if its game number is the same.
bool recording_of(const tavo_log::replay::ReplayMeta& meta, const std::string& record_id) {
    return meta.id == replay_store::replay_id_for_match(record_id, meta.game_number);
}

Answer get_match_game_logs(const ReplayCommandContext& context, const CommandArgs& args) {
    const std::optional<bool> known = record_exists(*context.engine, args.record_id);
    // An empty optional means the Engine could not be read and is a failure; a plain false means
    // the record does not exist and gets a normal answer with an empty list.
    if (!known) return tavo_base::fail(std::string(k_engine_unavailable));
    replay_store::ReplayListing none{{}, std::string(k_no_game_log)};
    if (!*known) return answer_value(none);
    auto listing = store_call([&] { return context.store->list(); });
    if (!listing) return tavo_base::fail(listing.error());
    // The store's newest-first order stays.
    std::erase_if(listing->replays, [&](const tavo_log::replay::ReplayMeta& meta) {
        return !recording_of(meta, args.record_id);
    });
    // The check comes after the filter, so a store full of other matches' recordings gives the
    // same answer as an empty one. If something remains, the listing goes out with the store's
    // error field as it was received.
    if (listing->replays.empty()) return answer_value(none);
    return answer_value(*listing);
}

Answer get_history_recordings(const ReplayCommandContext& context, const CommandArgs&) {
    // The ids are copied out under a short hold, and the block ends before the store is listed.
    // The answer therefore joins two snapshots taken one after the other: a match added in between
    // is missing from the ids.
    std::vector<std::string> record_ids;
    {
        auto engine = EngineHold::take(*context.engine);
        if (!engine) return tavo_base::fail(std::string(k_engine_unavailable));
        for (const MatchRecord& record : (*engine)->matches) record_ids.push_back(record.id);
    }
    auto listing = store_call([&] { return context.store->list(); });
    if (!listing) return tavo_base::fail(listing.error());
    // The listing's error travels with the projection, so a problem reported by the store does not
    // discard the recordings it could still list.
    const history_decks::HistoryRecordings answer{
        history_decks::project_history_recordings(record_ids, listing->replays), listing->error};
    return nlohmann::json(answer.to_json());
}

Answer get_recorded_match_decks(const ReplayCommandContext& context, const CommandArgs& args) {
    const std::optional<bool> known = record_exists(*context.engine, args.record_id);
    if (!known) return tavo_base::fail(std::string(k_engine_unavailable));
    // Shared answer for an unknown record and for a record without recordings; it still carries
    // the requested id.
    const history_decks::RecordedMatchDecks none{
        args.record_id, {}, std::string(history_decks::k_no_recorded_deck)};
    if (!*known) return nlohmann::json(none.to_json());
    auto listing = store_call([&] { return context.store->list(); });
    if (!listing) return tavo_base::fail(listing.error());
    const std::vector<tavo_log::replay::ReplayMeta> exact =
        history_decks::exact_replays(args.record_id, listing->replays);
    if (exact.empty()) return nlohmann::json(none.to_json());

    std::vector<history_decks::LoadedReplay> loaded;
    loaded.reserve(exact.size());
    for (const tavo_log::replay::ReplayMeta& meta : exact) {
        // The result of each load is stored beside its meta, whether it succeeded or failed. One
        // unreadable recording therefore does not end the command, and the projection below
        // receives the failed entry too.
        loaded.push_back({meta, store_call([&] { return context.store->load(meta.id); })});
    }
    // The card ids of all games are gathered before the Engine is taken, so a single metadata
    // lookup covers the whole match.
    const std::set<std::uint32_t> ids = loaded_deck_card_ids(loaded);
    history_decks::MetadataMap metadata;
    {
        // One hold for the whole match, after every file was read.
        auto engine = EngineHold::take(*context.engine);
        if (!engine) return tavo_base::fail(std::string(k_engine_unavailable));
        // The map is declared outside this block so that the projection can use it after the hold
        // has ended.
        metadata = history_decks::metadata_from_db((*engine)->card_db, ids);
    }
    return nlohmann::json(
        history_decks::project_loaded_match_decks(args.record_id, loaded, metadata, listing->error)
            .to_json());
}

}  // namespace

// Returns the union of the card ids in the decks of all loaded games. Decks with ids 9, 10 and 10,
// 70001 give 9, 10, 70001, so a card shared between games is looked up once. An empty span gives
// an empty set.
std::set<std::uint32_t> loaded_deck_card_ids(std::span<const history_decks::LoadedReplay> loaded) {
    std::set<std::uint32_t> ids;
    for (const history_decks::LoadedReplay& replay : loaded) {
        // A recording that failed to load has no frames to read and adds no ids.
        if (!replay.game) continue;
        ids.merge(history_decks::deck_card_ids(replay.game->frames));
    }
    return ids;
}

void register_saved_match_commands(tavo_shell::CommandRegistry& registry,
                                   const std::shared_ptr<TaskPool>& tasks, const Context& context) {
    // The declared arguments must fit what the handler reads: the two commands that use
    // args.record_id list Arg::RecordId, while the history command takes no arguments and ignores
    // the parameter.
    add_command(registry, tasks, context,
                {
                    .name = "get_match_game_logs",
                    .failure = "Saved match game-log lookup failed",
                    .args = {Arg::RecordId},
                    .work = get_match_game_logs,
                });
    add_command(registry, tasks, context,
                {
                    .name = "get_history_recordings",
                    .failure = "Recorded-history lookup failed",
                    .work = get_history_recordings,
                });
    add_command(registry, tasks, context,
                {
                    .name = "get_recorded_match_decks",
                    .failure = "Recorded submitted-deck lookup failed",
                    .args = {Arg::RecordId},
                    .work = get_recorded_match_decks,
                });
}

}  // namespace tavo_overlay_lib::replay_commands
