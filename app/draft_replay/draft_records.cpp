/*
 * Turns draft records into JSON and back, for the journal file and for the compact page answers.
 * Reading runs from `read_store_file`, which checks the limits and parses, down through the
 * `read_json` methods, and the first error ends it. Writing starts from the `to_json` overloads,
 * which fix the key order; the file form is then built from separately written picks and records
 * that are spliced together as text. That splicing works because each piece is written at the
 * indentation of its final place, so the depth constants, the literal texts and the key order have
 * to change together. The functions share no mutable state.
 */
#include "app/draft_replay/draft_records.hpp"

#include <array>
#include <utility>

#include "log/record_fields.hpp"

namespace tavo_overlay_lib::draft_replay {
namespace {

using tavo_base::fail;
using tavo_base::Result;
using tavo_base::json::Kind;
using tavo_base::json::Node;
using tavo_base::json::ObjectReader;
using Ordered = nlohmann::ordered_json;

// Records read through the log library's field readers: unknown keys are skipped with their
// whole value, every known key is read strictly from its raw node, and a known key given twice is
// refused by the reader.
using tavo_log::record_fields::open_record;
using tavo_log::record_fields::optional;
using tavo_log::record_fields::optional_json;
using tavo_log::record_fields::required;

// Looks the node's text up in `names`, matching case and all. An unknown text fails with the full
// list of names: for the statuses, "paused" gives "unknown variant `paused`, expected one of
// `in_progress`, `completed`, `interrupted`" and then the position.
template <class Enum, std::size_t N>
Result<Enum> read_enum(const Node& node, const std::array<std::pair<Enum, std::string_view>, N>& names) {
    // Checked first, so that a null or a number is reported as a wrong type and not as an unknown
    // variant.
    if (node.kind != Kind::String) return fail(tavo_base::json::invalid_type(node, "variant identifier"));
    for (const auto& [value, name] : names) {
        if (node.string == name) return value;
    }
    std::string expected = "unknown variant `" + node.string + "`, expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) expected += ", ";
        expected.append("`").append(names[i].second).append("`");
    }
    return fail(expected + tavo_base::json::at(node.pos));
}

// Used for reading; `to_string(DraftSource)` spells the same two names itself, so a name changed
// in one place has to change in the other or written files can't be read back.
constexpr std::array<std::pair<DraftSource, std::string_view>, 2> k_sources = {{
    {DraftSource::Live, "live"},
    {DraftSource::Imported, "imported"},
}};
// Serves both directions: `read_enum` goes from name to value, `to_string(DraftStatus)` from value
// to name.
constexpr std::array<std::pair<DraftStatus, std::string_view>, 3> k_statuses = {{
    {DraftStatus::InProgress, "in_progress"},
    {DraftStatus::Completed, "completed"},
    {DraftStatus::Interrupted, "interrupted"},
}};

// Starts from an explicit array, so that no cards are written as [] and not as null.
Ordered cards_json(const std::vector<ReplayCard>& cards) {
    Ordered out = Ordered::array();
    for (const ReplayCard& card : cards) out.push_back(to_json(card));
    return out;
}

Ordered texts_json(const std::vector<std::string>& texts) {
    Ordered out = Ordered::array();
    for (const std::string& text : texts) out.push_back(text);
    return out;
}

// Writes the ten summary keys shared by a history row and a full record. An ordered JSON object
// keeps insertion order, so the order of these lines is the order in the output.
void put_list_item(Ordered& out, const DraftListItem& item) {
    out["id"] = item.id;
    out["event_name"] = item.event_name;
    out["set"] = item.set;
    out["format"] = item.format;
    out["started_at_ms"] = optional_json(item.started_at_ms);
    out["status"] = to_string(item.status);
    out["source"] = to_string(item.source);
    out["pick_count"] = item.pick_count;
    out["complete"] = item.complete;
    out["notes"] = texts_json(item.notes);
}

// Both arguments must be numbers. The library holds integers as signed or unsigned, depending on
// how a value was made, so the same 5 can have two types; the comparison here is by value and
// ignores that difference.
bool numbers_equal(const nlohmann::json& a, const nlohmann::json& b) {
    using V = nlohmann::json::value_t;
    const bool a_float = a.type() == V::number_float;
    const bool b_float = b.type() == V::number_float;
    // One floating-point side against an integer is unequal, so 1.0 differs from 1. Two floats
    // compare as doubles, and a NaN is therefore unequal even to itself.
    if (a_float || b_float) return a_float && b_float && a.get<double>() == b.get<double>();
    const bool a_negative = a.type() == V::number_integer && a.get<std::int64_t>() < 0;
    const bool b_negative = b.type() == V::number_integer && b.get<std::int64_t>() < 0;
    // Negatives are settled before the unsigned comparison below. Without this step -1 would
    // convert to 18446744073709551615 and equal that unsigned number. Past this point both values
    // are zero or more and convert without loss.
    if (a_negative || b_negative) {
        return a_negative && b_negative && a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

}  // namespace

// Compares recursively, in place of the library's own `==`, which treats 1 and 1.0 as equal. The
// equality operators of `DraftAdvice` and `DraftBuild` rest on it.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b) {
    // Has to come before the type check, which would reject a signed 5 against an unsigned 5.
    if (a.is_number() && b.is_number()) return numbers_equal(a, b);
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!json_equal(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        // Equal sizes also let the loop below test just the left iterator for its end: the right
        // one can't run out first.
        if (a.size() != b.size()) return false;
        // Both maps are sorted by key, so equal objects list the same keys in the same order.
        for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
            if (left.key() != right.key() || !json_equal(left.value(), right.value())) return false;
        }
        return true;
    }
    // Strings, booleans and nulls arrive here with equal types, so the library's comparison is
    // exact for them.
    return a == b;
}

// A stand-alone entry for a card known by its number alone: 12345 gives the name "Card #12345".
// The fields not set here keep their defaults.
ReplayCard ReplayCard::unknown(std::uint32_t arena_id) {
    ReplayCard card;
    card.arena_id = arena_id;
    card.name = "Card #" + std::to_string(arena_id);
    card.qty = 1;
    return card;
}

// Fields are read one after another and the first failure is returned, so no partly filled card
// reaches the caller. The names given to `open_record` must include each key read below.
Result<ReplayCard> ReplayCard::read_json(const Node& node) {
    const auto in = TAVO_TRY(open_record(
        node, "ReplayCard", {"arena_id", "name", "image", "art_crop", "mana_cost", "qty"}));
    ReplayCard card;
    card.arena_id = TAVO_TRY(required<std::uint32_t>(in, "arena_id"));
    card.name = TAVO_TRY(required<std::string>(in, "name"));
    card.image = TAVO_TRY(optional<std::string>(in, "image"));
    card.art_crop = TAVO_TRY(optional<std::string>(in, "art_crop"));
    card.mana_cost = TAVO_TRY(required<std::string>(in, "mana_cost"));
    card.qty = TAVO_TRY(required<std::uint32_t>(in, "qty"));
    return card;
}

// Written by hand so that the view goes through `json_equal`. The defaulted equality of
// `DraftDecision` picks this operator up, and so does that of `DraftRecord` through its picks.
bool DraftAdvice::operator==(const DraftAdvice& other) const {
    return kind == other.kind && captured_at_ms == other.captured_at_ms &&
           json_equal(view, other.view);
}

Result<DraftAdvice> DraftAdvice::read_json(const Node& node) {
    const auto in = TAVO_TRY(open_record(node, "DraftAdvice", {"kind", "captured_at_ms", "view"}));
    DraftAdvice advice;
    advice.kind = TAVO_TRY(required<std::string>(in, "kind"));
    advice.captured_at_ms = TAVO_TRY(optional<std::uint64_t>(in, "captured_at_ms"));
    advice.view = TAVO_TRY(required<nlohmann::json>(in, "view"));
    return advice;
}

// Same reason as for `DraftAdvice`: the view needs `json_equal`, and comparing whole records
// relies on it.
bool DraftBuild::operator==(const DraftBuild& other) const {
    return kind == other.kind && json_equal(view, other.view);
}

Result<DraftBuild> DraftBuild::read_json(const Node& node) {
    const auto in = TAVO_TRY(open_record(node, "DraftBuild", {"kind", "view"}));
    DraftBuild build;
    build.kind = TAVO_TRY(required<std::string>(in, "kind"));
    build.view = TAVO_TRY(required<nlohmann::json>(in, "view"));
    return build;
}

// `pack_reported` is not among the keys, so a decision read from a file has its mark unset,
// whatever it was when written.
Result<DraftDecision> DraftDecision::read_json(const Node& node) {
    const auto in = TAVO_TRY(open_record(
        node, "DraftDecision",
        {"pack_number", "pick_number", "pack", "chosen", "pool_before", "pool_before_complete",
         "advice", "warnings"}));
    DraftDecision decision;
    decision.pack_number = TAVO_TRY(required<std::uint32_t>(in, "pack_number"));
    decision.pick_number = TAVO_TRY(required<std::uint32_t>(in, "pick_number"));
    // No pack and an empty pack stay distinct: the first is an empty optional, the second a list
    // without cards.
    decision.pack = TAVO_TRY(optional<std::vector<ReplayCard>>(in, "pack"));
    decision.chosen = TAVO_TRY(required<std::vector<ReplayCard>>(in, "chosen"));
    decision.pool_before = TAVO_TRY(required<std::vector<ReplayCard>>(in, "pool_before"));
    decision.pool_before_complete = TAVO_TRY(required<bool>(in, "pool_before_complete"));
    decision.advice = TAVO_TRY(optional<DraftAdvice>(in, "advice"));
    decision.warnings = TAVO_TRY(required<std::vector<std::string>>(in, "warnings"));
    return decision;
}

std::string_view to_string(DraftSource source) {
    return source == DraftSource::Live ? "live" : "imported";
}

// Searches the table that reading uses, so the two directions agree. The last return is reached
// just for a value the table lacks; a new status without an entry there would be written as
// "in_progress".
std::string_view to_string(DraftStatus status) {
    for (const auto& [value, name] : k_statuses) {
        if (value == status) return name;
    }
    return "in_progress";
}

// Reads one flat object into the inherited summary fields and the record's own. `pick_count` and
// the two completeness flags are taken as stored, not worked out again from the lists.
Result<DraftRecord> DraftRecord::read_json(const Node& node) {
    const auto in = TAVO_TRY(open_record(
        node, "DraftRecord",
        {"id", "event_name", "set", "format", "started_at_ms", "status", "source", "pick_count",
         "complete", "notes", "decisions", "final_pool", "final_pool_complete", "linked_run_id",
         "build"}));
    DraftRecord record;
    record.id = TAVO_TRY(required<std::string>(in, "id"));
    record.event_name = TAVO_TRY(required<std::string>(in, "event_name"));
    record.set = TAVO_TRY(required<std::string>(in, "set"));
    record.format = TAVO_TRY(required<std::string>(in, "format"));
    record.started_at_ms = TAVO_TRY(optional<std::uint64_t>(in, "started_at_ms"));
    // The two enums need their name tables, so their raw nodes are fetched and passed to
    // `read_enum`. A null pointer means the key is absent, and the error then carries the position
    // of the record itself.
    const Node* status = in.raw("status");
    if (status == nullptr) return fail("missing field `status`" + tavo_base::json::at(node.pos));
    record.status = TAVO_TRY(read_enum(*status, k_statuses));
    const Node* source = in.raw("source");
    if (source == nullptr) return fail("missing field `source`" + tavo_base::json::at(node.pos));
    record.source = TAVO_TRY(read_enum(*source, k_sources));
    record.pick_count = TAVO_TRY(required<std::uint64_t>(in, "pick_count"));
    record.complete = TAVO_TRY(required<bool>(in, "complete"));
    record.notes = TAVO_TRY(required<std::vector<std::string>>(in, "notes"));
    record.decisions = TAVO_TRY(required<std::vector<DraftDecision>>(in, "decisions"));
    record.final_pool = TAVO_TRY(required<std::vector<ReplayCard>>(in, "final_pool"));
    record.final_pool_complete = TAVO_TRY(required<bool>(in, "final_pool_complete"));
    record.linked_run_id = TAVO_TRY(optional<std::string>(in, "linked_run_id"));
    record.build = TAVO_TRY(optional<DraftBuild>(in, "build"));
    return record;
}

namespace {

// How many JSON values the text holds at most: one per list or object opened, and one per
// separator between items, outside strings. Stops counting past `limit`.
std::size_t value_count_up_to(std::string_view bytes, std::size_t limit) {
    // Starts at 1 for the outermost value. `{"a":[1,2]}` gives 1, plus one each for the brace, the
    // bracket and the comma: 4, which matches the object, the list and two numbers. An empty list
    // counts 2, so the result may be too high but not too low for valid JSON.
    std::size_t count = 1;
    bool in_string = false;
    // Each byte adds at most one, so the result is at most `limit` + 1, which is enough for the
    // caller to see that the limit was passed.
    for (std::size_t i = 0; i < bytes.size() && count <= limit; ++i) {
        const char c = bytes[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so that an escaped quote doesn't end the string and
                // let commas inside the text be counted. A backslash as the last byte just ends
                // the loop.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == ',' || c == '[' || c == '{') {
            ++count;
        }
    }
    return count;
}

}  // namespace

// Builds a new object from the kept keys and leaves `view` unchanged. Applying it to its own
// result changes nothing, so views that were already cut can pass through again.
nlohmann::json stored_advice_view(const nlohmann::json& view) {
    if (!view.is_object()) return view;
    // Both spellings of the number and id keys are listed because each is copied under the name it
    // came with; neither is converted to the other.
    static constexpr std::array<std::string_view, 11> k_kept = {
        "pack_number", "packNumber", "pick_number", "pickNumber", "draft_id", "draftId",
        "pick_verdict", "pick_comparison", "pool_colors", "pool_note", "synergy_note"};
    nlohmann::json out = nlohmann::json::object();
    for (const std::string_view key : k_kept) {
        const auto found = view.find(key);
        // A key the view lacks stays absent from the result, while one that holds null is copied
        // as null.
        if (found != view.end()) out[std::string(key)] = *found;
    }
    const auto cards = view.find("cards");
    if (cards != view.end()) {
        // Fourteen cards become a list holding the first one, so "cards" remains a list. An empty
        // list takes the other branch, which keeps `front()` from being called on it; a value that
        // isn't a list is copied there too.
        if (cards->is_array() && cards->size() > 1) {
            out["cards"] = nlohmann::json::array({cards->front()});
        } else {
            out["cards"] = *cards;
        }
    }
    return out;
}

// Works in place on the picks that have advice. The view of the record's `build` is not cut.
void bound_stored_advice(DraftRecord& record) {
    for (DraftDecision& decision : record.decisions) {
        if (decision.advice) decision.advice->view = stored_advice_view(decision.advice->view);
    }
}

// Both limits are tested before parsing, since parsing is what spends memory for each value. The
// count is a plain scan that allocates nothing and doesn't judge syntax; malformed text is left
// for the parser to refuse.
Result<StoreFile> read_store_file(std::string_view bytes) {
    if (bytes.size() > k_journal_max_bytes) {
        return fail("more than " + std::to_string(k_journal_max_bytes) + " bytes");
    }
    // The division rounds down: 160000 bytes allow 4096 + 10000 = 14096 values, and a 100-byte
    // file allows 4096 + 6 = 4102.
    const std::size_t value_limit = k_journal_free_values + bytes.size() / k_journal_bytes_per_value;
    if (value_count_up_to(bytes, value_limit) > value_limit) {
        return fail("more than " + std::to_string(value_limit) + " JSON values for " +
                    std::to_string(bytes.size()) + " bytes");
    }
    // The parser allows white space only around the value, and 128 levels of nesting.
    const Node root = TAVO_TRY(tavo_base::json::parse_record_node(bytes));
    const auto in = TAVO_TRY(open_record(root, "StoreFile", {"version", "drafts", "active_record_id"}));
    StoreFile file;
    // The version is handed on as read and no value is refused here. `active_record_id` is
    // likewise not looked up among the drafts.
    file.version = TAVO_TRY(required<std::uint32_t>(in, "version"));
    file.drafts = TAVO_TRY(required<std::vector<DraftRecord>>(in, "drafts"));
    file.active_record_id = TAVO_TRY(optional<std::string>(in, "active_record_id"));
    return file;
}

Ordered to_json(const ReplayCard& card) {
    Ordered out = Ordered::object();
    out["arena_id"] = card.arena_id;
    out["name"] = card.name;
    out["image"] = optional_json(card.image);
    out["art_crop"] = optional_json(card.art_crop);
    out["mana_cost"] = card.mana_cost;
    out["qty"] = card.qty;
    return out;
}

// Key order follows the assignments. `pack_reported` is not written, in keeping with its being
// memory-only.
Ordered to_json(const DraftDecision& decision) {
    Ordered out = Ordered::object();
    out["pack_number"] = decision.pack_number;
    out["pick_number"] = decision.pick_number;
    // A missing pack becomes null and an empty one [], which keeps the two apart when the file is
    // read again.
    out["pack"] = decision.pack ? cards_json(*decision.pack) : Ordered(nullptr);
    out["chosen"] = cards_json(decision.chosen);
    out["pool_before"] = cards_json(decision.pool_before);
    out["pool_before_complete"] = decision.pool_before_complete;
    if (decision.advice) {
        Ordered advice = Ordered::object();
        advice["kind"] = decision.advice->kind;
        advice["captured_at_ms"] = optional_json(decision.advice->captured_at_ms);
        // The stored view keeps its object keys sorted, so they come out in sorted order and not
        // in the order in which they first arrived. The conversion adds copying but changes no
        // value.
        advice["view"] = Ordered(decision.advice->view);
        out["advice"] = std::move(advice);
    } else {
        out["advice"] = nullptr;
    }
    out["warnings"] = texts_json(decision.warnings);
    return out;
}

Ordered to_json(const DraftListItem& item) {
    Ordered out = Ordered::object();
    put_list_item(out, item);
    return out;
}

namespace {
// Declared ahead because `to_json(DraftRecord)` calls it before its definition, which in turn uses
// the overload for picks.
Ordered record_json(const DraftRecord& record, bool with_decisions);
}  // namespace

Ordered to_json(const DraftRecord& record) { return record_json(record, true); }

namespace {

// The record's value, its "decisions" an empty list unless `with_decisions`.
Ordered record_json(const DraftRecord& record, bool with_decisions) {
    // Without decisions this gives the frame that `assemble_store_record` fills. The "decisions"
    // key keeps its place in both cases, so the frame differs from the full record in that one
    // list.
    Ordered out = Ordered::object();
    put_list_item(out, record);
    Ordered decisions = Ordered::array();
    if (with_decisions) {
        for (const DraftDecision& decision : record.decisions) decisions.push_back(to_json(decision));
    }
    out["decisions"] = std::move(decisions);
    out["final_pool"] = cards_json(record.final_pool);
    out["final_pool_complete"] = record.final_pool_complete;
    if (record.linked_run_id) out["linked_run_id"] = *record.linked_run_id;
    if (record.build) {
        Ordered build = Ordered::object();
        build["kind"] = record.build->kind;
        build["view"] = Ordered(record.build->view);
        out["build"] = std::move(build);
    } else {
        out["build"] = nullptr;
    }
    return out;
}

}  // namespace

Ordered to_json(const DraftHistoryResponse& response) {
    Ordered out = Ordered::object();
    Ordered drafts = Ordered::array();
    for (const DraftListItem& item : response.drafts) drafts.push_back(to_json(item));
    out["drafts"] = std::move(drafts);
    out["error"] = optional_json(response.error);
    return out;
}

// The file as one JSON tree. `assemble_store_file` spells the same outer keys as literal text, so
// a key added, renamed or moved here has to change there as well.
Ordered store_file_json(const std::vector<DraftRecord>& drafts,
                        const std::optional<std::string>& active_record_id) {
    Ordered out = Ordered::object();
    out["version"] = 1;
    Ordered records = Ordered::array();
    for (const DraftRecord& record : drafts) records.push_back(to_json(record));
    out["drafts"] = std::move(records);
    out["active_record_id"] = optional_json(active_record_id);
    return out;
}

namespace {

// `value` written inside `levels` lists, so that its indentation and the nesting limit are those
// of its place in the file; the lists are then cut away.
Result<std::string> write_at_depth(Ordered value, std::size_t levels) {
    // With two levels the text becomes "[", a break and 2 spaces, "[", a break and 4 spaces, then
    // the value. Its inner lines are thus indented as in the file, and the first line loses its
    // indentation when the opening text is cut.
    for (std::size_t i = 0; i < levels; ++i) {
        Ordered outer = Ordered::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    std::string bytes = TAVO_TRY(tavo_base::json::dump_indented(value));
    // Each list opens with "[", a line break and its indentation, and closes likewise.
    std::string open;
    std::string close;
    for (std::size_t i = 0; i < levels; ++i) {
        open.append("[\n").append(2 * (i + 1), ' ');
        // Inserted at the front because the innermost list closes first: two levels give a break,
        // 2 spaces and "]", then a break and "]".
        close.insert(0, std::string("\n").append(2 * i, ' ').append("]"));
    }
    // Confirms the layout before anything is cut. The length test matters because opening and
    // closing text could overlap in a short string, and the two erasures would then remove more
    // than the wrappers.
    if (!bytes.starts_with(open) || !bytes.ends_with(close) ||
        bytes.size() < open.size() + close.size()) {
        return fail("value written in an unexpected layout");
    }
    bytes.erase(bytes.size() - close.size());
    bytes.erase(0, open.size());
    return bytes;
}

// A record sits two levels deep in the file (in the file's object and its "drafts" list), a
// pick four (then the record and its "decisions" list).
constexpr std::size_t k_record_levels = 2;
// The spaces in the literals below follow from these levels at two per level: a record's keys
// stand one level inside it, at 2 * 3 = 6, and its picks at 2 * 4 = 8.
constexpr std::size_t k_pick_levels = 4;
// The line break and exactly six spaces tie this to a key of the record itself. A "decisions" key
// nested in the build's view is indented further and can't match.
constexpr std::string_view k_no_decisions = "\n      \"decisions\": []";
constexpr std::string_view k_before_pick = "\n        ";

// A non-empty list of written items, each after `before_item`; `offsets` receives where each
// item starts in `out`.
void append_list(std::string& out, std::span<const std::string_view> items, std::string_view before_item,
                 std::string_view close, std::vector<std::size_t>* offsets) {
    // Must not be called without items, since that would put a line break between the brackets
    // where the JSON writer gives []. Offsets are added to the vector without clearing it, so
    // callers clear it first.
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(before_item);
        // Taken after the break and indentation, so the item's text is exactly the bytes from this
        // offset over the item's length.
        if (offsets != nullptr) offsets->push_back(out.size());
        out.append(items[i]);
    }
    out.append(close);
}

Result<std::string> write_whole_record(const DraftRecord& record) {
    return write_at_depth(to_json(record), k_record_levels);
}

}  // namespace

Result<std::string> write_store_decision(const DraftDecision& decision) {
    return write_at_depth(to_json(decision), k_pick_levels);
}

// The picks come from `decisions`; the record's own list is ignored, while `pick_count` and the
// other keys come from `record`. The texts are inserted as given, neither parsed nor counted
// against the record, so they must already have the layout of `write_store_decision`.
Result<std::string> assemble_store_record(const DraftRecord& record,
                                          std::span<const std::string_view> decisions,
                                          std::vector<std::size_t>* offsets) {
    // Cleared before the first step that can fail, so an error or a record without picks leaves
    // the vector empty.
    if (offsets != nullptr) offsets->clear();
    std::string frame = TAVO_TRY(write_at_depth(record_json(record, false), k_record_levels));
    if (decisions.empty()) return frame;
    // A line break never stands inside a written string, so the record's own empty list is the
    // one place where this text occurs.
    const std::size_t at = frame.find(k_no_decisions);
    if (at == std::string::npos) return fail("record written in an unexpected layout");
    // The searched text ends in "[]", so stepping back two characters from its end gives the
    // position of the opening bracket.
    const std::size_t list = at + k_no_decisions.size() - 2;
    // The 8 covers the closing break, six spaces and bracket; each pick adds its indentation and a
    // comma. The sum is slightly above the final length, so the text is built without growing the
    // buffer.
    std::size_t size = frame.size() + 8;
    for (const std::string_view decision : decisions) size += decision.size() + k_before_pick.size() + 1;
    std::string out;
    out.reserve(size);
    out.append(frame, 0, list);
    append_list(out, decisions, k_before_pick, "\n      ]", offsets);
    // Resumes after the two characters of the empty list, which `append_list` has replaced.
    out.append(frame, list + 2);
    return out;
}

// Writes each pick by itself and joins them, so the result matches what a caller gets by keeping
// written picks and assembling them.
Result<std::string> write_store_record(const DraftRecord& record) {
    std::vector<std::string> decisions;
    decisions.reserve(record.decisions.size());
    for (const DraftDecision& decision : record.decisions) {
        auto written = write_store_decision(decision);
        // The whole record tells the first fault in the file's order.
        if (!written) return write_whole_record(record);
        decisions.push_back(std::move(*written));
    }
    // The views point into the strings of `decisions`, so they are made once that vector is
    // complete; adding to it later could move the strings and leave the views dangling.
    const std::vector<std::string_view> views(decisions.begin(), decisions.end());
    auto assembled = assemble_store_record(record, views);
    // If the frame can't be written or its layout isn't recognised, the record is written in one
    // go. That either gives the text after all or returns the error of the whole record.
    if (!assembled) return write_whole_record(record);
    return assembled;
}

// Joins finished record texts without parsing them, so a changed record can be written anew while
// the others are reused. They have to be in the layout of `write_store_record`.
Result<std::string> assemble_store_file(std::span<const std::string_view> records,
                                        const std::optional<std::string>& active_record_id,
                                        std::vector<std::size_t>* offsets) {
    static constexpr std::string_view k_head = "{\n  \"version\": 1,\n  \"drafts\": ";
    static constexpr std::string_view k_before_record = "\n    ";
    static constexpr std::string_view k_active = ",\n  \"active_record_id\": ";
    // Goes through the JSON writer so that the id is quoted and escaped, or null when absent. It
    // is the one step here that can fail, and it comes before `offsets` is touched.
    const std::string active = TAVO_TRY(tavo_base::json::dump(optional_json(active_record_id)));
    std::size_t size = k_head.size() + 8 + k_active.size() + active.size();
    for (const std::string_view record : records) size += record.size() + k_before_record.size() + 1;
    std::string out;
    out.reserve(size);
    out.append(k_head);
    if (offsets != nullptr) offsets->clear();
    // Handled apart because `append_list` needs at least one item; the result matches how the JSON
    // writer prints an empty list.
    if (records.empty()) {
        out.append("[]");
    } else {
        append_list(out, records, k_before_record, "\n  ]", offsets);
    }
    out.append(k_active).append(active).append("\n}");
    return out;
}

Result<std::string> write_store_file(const std::vector<DraftRecord>& drafts,
                                     const std::optional<std::string>& active_record_id) {
    std::vector<std::string> records;
    records.reserve(drafts.size());
    // The first record that can't be written ends the whole write with its error, so no text with
    // a record left out is returned.
    for (const DraftRecord& record : drafts) records.push_back(TAVO_TRY(write_store_record(record)));
    const std::vector<std::string_view> views(records.begin(), records.end());
    return assemble_store_file(views, active_record_id);
}

// Writes the full record, picks included, on one line. It takes the tree straight from `to_json`,
// so none of the splicing or depth rules of the file form apply.
Result<std::string> write_page(const DraftRecord& record) {
    return tavo_base::json::dump(to_json(record));
}

// Each draft is written as its ten summary keys, without picks or pools, and "error" is null when
// there is none.
Result<std::string> write_page(const DraftHistoryResponse& response) {
    return tavo_base::json::dump(to_json(response));
}

}  // namespace tavo_overlay_lib::draft_replay
