#pragma once
// The draft journal's records and their two JSON forms: the file form of "draft-history.json"
// (indented by two spaces) and the compact page form of the command answers. Both write every
// key in the same order, absent optional values as null, except a record's "linked_run_id",
// which is left out when the record has no link.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib::draft_replay {

// JSON equality for stored views: the same structure and values, object keys in any order;
// integers compare by value, and a number read with a fraction or exponent never equals one.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

// One card entry of a recorded draft (a pack card, a chosen card, a pool card).
struct ReplayCard {
    std::uint32_t arena_id = 0;
    std::string name;
    std::optional<std::string> image;
    std::optional<std::string> art_crop;
    std::string mana_cost;
    std::uint32_t qty = 1;

    // "Card #{id}", no image, no art crop, empty mana cost, quantity 1.
    static ReplayCard unknown(std::uint32_t arena_id);
    static tavo_base::Result<ReplayCard> read_json(const tavo_base::json::Node& node);
    bool operator==(const ReplayCard&) const = default;
};

// The advice the overlay showed for a pick; live capture writes kind "captured".
struct DraftAdvice {
    std::string kind;
    std::optional<std::uint64_t> captured_at_ms;
    nlohmann::json view;

    static tavo_base::Result<DraftAdvice> read_json(const tavo_base::json::Node& node);
    bool operator==(const DraftAdvice& other) const;
};

// The deck build attached to a finished draft; the system's own builds are "reanalysis".
struct DraftBuild {
    std::string kind;
    nlohmann::json view;

    static tavo_base::Result<DraftBuild> read_json(const tavo_base::json::Node& node);
    bool operator==(const DraftBuild& other) const;
};

// One pick, at pack and pick numbers counted from 1.
struct DraftDecision {
    std::uint32_t pack_number = 0;
    std::uint32_t pick_number = 0;
    std::optional<std::vector<ReplayCard>> pack;
    std::vector<ReplayCard> chosen;
    std::vector<ReplayCard> pool_before;
    bool pool_before_complete = false;
    std::optional<DraftAdvice> advice;
    std::vector<std::string> warnings;
    // The pack came from the client's report of the pick, not from a pack line: a pack line
    // replaces it. Kept in memory only, and no part of a decision's value.
    struct Mark {
        bool set = false;
        bool operator==(const Mark&) const { return true; }
    } pack_reported;

    static tavo_base::Result<DraftDecision> read_json(const tavo_base::json::Node& node);
    bool operator==(const DraftDecision&) const = default;
};

enum class DraftSource { Live, Imported };
enum class DraftStatus { InProgress, Completed, Interrupted };

std::string_view to_string(DraftSource source);  // "live", "imported"
std::string_view to_string(DraftStatus status);  // "in_progress", "completed", "interrupted"

// The summary of one draft: the row of the history list and the first ten keys of a record.
struct DraftListItem {
    std::string id;
    std::string event_name;
    std::string set;
    std::string format;
    std::optional<std::uint64_t> started_at_ms;
    DraftStatus status = DraftStatus::InProgress;
    DraftSource source = DraftSource::Live;
    std::uint64_t pick_count = 0;
    bool complete = false;
    std::vector<std::string> notes;

    bool operator==(const DraftListItem&) const = default;
};

// One recorded draft: one flat JSON object of fifteen keys.
struct DraftRecord : DraftListItem {
    std::vector<DraftDecision> decisions;
    std::vector<ReplayCard> final_pool;
    bool final_pool_complete = false;
    std::optional<std::string> linked_run_id;
    std::optional<DraftBuild> build;

    static tavo_base::Result<DraftRecord> read_json(const tavo_base::json::Node& node);
    bool operator==(const DraftRecord&) const = default;
};

// The whole content of "draft-history.json".
struct StoreFile {
    std::uint32_t version = 1;
    std::vector<DraftRecord> drafts;
    std::optional<std::string> active_record_id;
};

// The answer of get_draft_history.
struct DraftHistoryResponse {
    std::vector<DraftListItem> drafts;
    std::optional<std::string> error;
};

// What a journal file may hold: its bytes, and its JSON values (objects, lists and plain values
// each count one) at most one per 16 bytes beyond the first 4096, so that a read costs memory in
// proportion to the file. A file past either limit is refused.
inline constexpr std::size_t k_journal_max_bytes = 256u << 20;
inline constexpr std::size_t k_journal_free_values = 4096;
inline constexpr std::size_t k_journal_bytes_per_value = 16;

// What a stored pick keeps of the view the overlay showed: the top recommendation (the first of
// "cards", whole), "pick_verdict", "pick_comparison", "pool_colors", "pool_note" and
// "synergy_note", and the pick's own "pack_number"/"packNumber", "pick_number"/"pickNumber" and
// "draft_id"/"draftId". A view that is not an object is kept as it is.
nlohmann::json stored_advice_view(const nlohmann::json& view);
// Cuts every pick's advice view of the record to `stored_advice_view`.
void bound_stored_advice(DraftRecord& record);

// Reads the bytes of the file: one object with only white space around it. Keys come in any
// order; a key a record does not define is skipped with its whole value; a key a record reads
// given twice fails; inside a "view" the last one counts; nesting is limited to 128 levels; the
// journal limits above hold.
// The error names the key or value at fault with its line and column.
tavo_base::Result<StoreFile> read_store_file(std::string_view bytes);

nlohmann::ordered_json to_json(const ReplayCard& card);
nlohmann::ordered_json to_json(const DraftDecision& decision);
nlohmann::ordered_json to_json(const DraftListItem& item);
nlohmann::ordered_json to_json(const DraftRecord& record);
nlohmann::ordered_json to_json(const DraftHistoryResponse& response);
// Version 1 whatever the records were read with.
nlohmann::ordered_json store_file_json(const std::vector<DraftRecord>& drafts,
                                       const std::optional<std::string>& active_record_id);

// The file form: indented by two spaces, no newline at the end. It is the records written by
// `write_store_record`, put together by `assemble_store_file`.
tavo_base::Result<std::string> write_store_file(const std::vector<DraftRecord>& drafts,
                                                const std::optional<std::string>& active_record_id);
// One record as it stands in the file form: indented for its place in the "drafts" list, without
// the line break and indentation before it. Fails as the whole file would (a text that is not
// UTF-8, a number that is not finite, nesting beyond the limit at the record's depth).
tavo_base::Result<std::string> write_store_record(const DraftRecord& record);
// One pick as it stands in the file form: indented for its place in a record's "decisions"
// list, without the line break and indentation before it. Fails as the whole file would.
tavo_base::Result<std::string> write_store_decision(const DraftDecision& decision);
// The record in the file form (as `write_store_record` writes it) around its picks written by
// `write_store_decision`, in order; `offsets`, when given, receives where each pick starts in
// the result. `write_store_record` is this around the record's own picks.
tavo_base::Result<std::string> assemble_store_record(const DraftRecord& record,
                                                     std::span<const std::string_view> decisions,
                                                     std::vector<std::size_t>* offsets = nullptr);
// The file form around records written by `write_store_record`, in order; `offsets`, when given,
// receives where each record starts in the result.
tavo_base::Result<std::string> assemble_store_file(std::span<const std::string_view> records,
                                                   const std::optional<std::string>& active_record_id,
                                                   std::vector<std::size_t>* offsets = nullptr);
// The page form: compact JSON.
tavo_base::Result<std::string> write_page(const DraftRecord& record);
tavo_base::Result<std::string> write_page(const DraftHistoryResponse& response);

}  // namespace tavo_overlay_lib::draft_replay
