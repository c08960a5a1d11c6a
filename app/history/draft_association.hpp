#pragma once
// Which run of matches each draft of the journal was played in: the compatible runs offered
// while a draft is not linked, the confirmation of a link the user made, the reason a draft
// cannot be associated, and how many drafted copies went into the decks of the linked run.
// A pure computation over copies; nothing is kept between calls.
//
// Not the overlay's draft view: `draft_association::DraftView` is one draft's association.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/draft_replay/draft_records.hpp"
#include "app/draft_replay/draft_replay_journal.hpp"
#include "app/history/history_decks.hpp"
#include "cards/card_db.hpp"

namespace tavo_overlay_lib::draft_association {

inline constexpr std::string_view k_confirmed = "confirmed";
inline constexpr std::string_view k_suggested = "suggested";
inline constexpr std::string_view k_ambiguous = "ambiguous";
inline constexpr std::string_view k_no_compatible_run = "no_compatible_run";
inline constexpr std::string_view k_conflict = "conflict";
inline constexpr std::string_view k_missing_metadata = "missing_metadata";
inline constexpr std::string_view k_incomplete_pool = "incomplete_pool";
inline constexpr std::string_view k_outside_scope = "outside_scope";

// One draft of the journal.
struct DraftInput {
    std::string draft_id;
    std::string event_name;
    std::vector<draft_replay::ReplayCard> pool;
    std::optional<std::string> linked_run_id;
    bool pool_complete = false;
};

// One run of matches with the deck of each of its recorded games.
struct RunInput {
    std::string run_id;
    std::string event_name;
    std::vector<std::vector<history_decks::RecordedDeckCard>> decks;
    std::uint64_t completed_at_ms = 0;
};

// Copies per card key.
using CopyMap = std::map<std::string, std::uint64_t>;

struct PoolInfo {
    CopyMap copies;  // basic lands left out
    std::vector<std::string> preview;  // display names of the first three keys
    std::uint64_t picked_copies = 0;
};

struct RunCandidate {
    std::string run_id;
    std::string event_name;
    std::uint64_t completed_at_ms = 0;
    std::uint64_t games = 0;
    std::uint64_t nonbasic_copies = 0;

    nlohmann::ordered_json to_json() const;
    bool operator==(const RunCandidate&) const = default;
};

struct DraftView {
    std::string draft_id;
    std::string event_name;
    bool pool_complete = false;
    std::uint64_t picked_copies = 0;
    std::optional<std::uint64_t> used_copies;
    std::optional<double> conversion_rate;
    std::optional<std::string> linked_run_id;
    std::string status;
    std::vector<std::string> pool_preview;
    std::vector<RunCandidate> candidates;

    nlohmann::ordered_json to_json() const;
};

struct ConversionView {
    std::uint64_t confirmed_drafts = 0;
    std::uint64_t picked_copies = 0;
    std::uint64_t used_copies = 0;
    std::optional<double> conversion_rate;
    std::vector<DraftView> drafts;  // one per input draft, in input order

    nlohmann::ordered_json to_json() const;
};

// The name trimmed of white space, ASCII letters lower-cased.
std::string card_key(std::string_view name);

// None when a card has an empty or placeholder key or no copies.
std::optional<PoolInfo> pool_info(std::span<const draft_replay::ReplayCard> pool);
// Every key of the maps with the largest count any one of them gives it.
CopyMap max_counts(std::span<const CopyMap> maps);

// The association of every draft with the given runs; never fails.
ConversionView project(std::span<const DraftInput> drafts, std::span<const RunInput> runs);

// One input per journal record, in journal order.
std::vector<DraftInput> association_inputs(const draft_replay::DraftReplayJournal& journal);

}  // namespace tavo_overlay_lib::draft_association

namespace tavo_overlay_lib {

// The journal's drafts with pool names, images and mana costs from the card store; called with
// the Engine mutex held, the result owns its copies.
std::vector<draft_association::DraftInput> profile_draft_inputs(
    const draft_replay::DraftReplayJournal& journal, const tavo_cards::CardDb& db);

}  // namespace tavo_overlay_lib
