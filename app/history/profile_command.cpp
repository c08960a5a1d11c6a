// Gathering the personal profile: the Engine's records and drafts copied under its mutex, then
// the recorded games of the filtered Limited records listed and loaded from the replay store
// without it, each new card id looked up once in the Engine's card store.

#include <chrono>
#include <exception>

#include "app/engine/event_kind.hpp"
#include "app/history/personal_profile.hpp"

namespace tavo_overlay_lib::personal_profile {
namespace {

using history_decks::LoadedReplay;
using history_decks::RecordedMatchDecks;

// Holds its own copies, so the slow replay reads can go on after the engine is unlocked.
struct EngineCopy {
    std::vector<MatchRecord> records;
    std::vector<draft_association::DraftInput> drafts;
};

tavo_base::Result<PersonalProfileView> gather_and_project(
    SharedEngine& engine, const ReplayReader& replays, const ProfileFilter& filter,
    EngineCopy copy, const std::function<std::uint64_t()>& now_ms) {
    const replay_store::ReplayListing listing = TAVO_TRY(replays.list());
    history_decks::MetadataMap cache;
    std::vector<RecordedMatchDecks> decks;
    for (const MatchRecord& record : copy.records) {
        // The filter runs before any load, so the recordings of records outside it are never read
        // from the store.
        if (!is_limited_record(record) || !record_matches_filter(record, filter)) continue;
        const auto headers = history_decks::exact_replays(record.id, listing.replays);
        if (headers.empty()) continue;
        RecordedMatchDecks entry{.record_id = record.id, .games = {}, .error = std::nullopt};
        for (const auto& header : headers) {
            // A failed load does not end the loop. It travels on inside `LoadedReplay` and comes
            // back as the projection's error.
            const LoadedReplay loaded{.meta = header, .game = replays.load(header.id)};
            if (loaded.game) {
                const auto missing = replay_card_ids(loaded.game->frames, cache);
                if (!missing.empty()) {
                    // The lock covers just this card lookup and is released before the next replay
                    // is read. If it cannot be taken, the whole profile fails.
                    auto guard = engine.try_lock();
                    if (!guard) return tavo_base::fail(std::string(k_engine_unavailable));
                    cache.merge(history_decks::metadata_from_db((*guard)->card_db, missing));
                }
            }
            // Projecting one replay at a time means only one loaded game is held in memory.
            auto game = history_decks::project_loaded_match_decks(
                record.id, std::span<const LoadedReplay>(&loaded, 1), cache, std::nullopt);
            // A fixed text replaces the detailed error, and the match keeps the games that could
            // be read.
            if (game.error) entry.error = std::string(k_decks_unreadable);
            for (auto& deck : game.games) entry.games.push_back(std::move(deck));
        }
        decks.push_back(std::move(entry));
    }
    // All copied records go in, not just the filtered ones, together with the filter itself. The
    // clock is read once, after the loads.
    return project_with_drafts(copy.records, decks, copy.drafts, filter, now_ms(), listing.error);
}

}  // namespace

ReplayReader ReplayReader::of(std::shared_ptr<replay_store::ReplayStore> store) {
    // Both functions hold the shared pointer, so the store lives as long as the reader does.
    return ReplayReader{
        .list = [store] { return store->list(); },
        .load = [store](const std::string& id) { return store->load(id); },
    };
}

std::uint64_t system_now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge time.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

tavo_base::Result<PersonalProfileView> load_personal_profile(
    SharedEngine& engine, const ReplayReader& replays, const ProfileFilter& filter,
    const std::function<std::uint64_t()>& now_ms) {
    // Equal bounds pass this check and simply select no record, because the end is exclusive.
    if (filter.from_ms && filter.to_ms && *filter.from_ms > *filter.to_ms) {
        return tavo_base::fail(std::string(k_filter_window_error));
    }
    EngineCopy copy;
    {
        // The guard must be gone before `gather_and_project` runs, since that function locks the
        // same engine again.
        auto guard = engine.try_lock();
        if (!guard) return tavo_base::fail(std::string(k_engine_unavailable));
        Engine& state = **guard;
        copy.drafts = profile_draft_inputs(state.journal, state.card_db);
        copy.records = state.matches;
    }
    try {
        // Exceptions from the store or the projection end here as one fixed message, without their
        // own text.
        return gather_and_project(engine, replays, filter, std::move(copy), now_ms);
    } catch (const std::exception&) {
        return tavo_base::fail(std::string(k_profile_failed));
    }
}

}  // namespace tavo_overlay_lib::personal_profile
