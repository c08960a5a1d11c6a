#pragma once
// JSON helpers shared by every reader of game-log lines: the first balanced object of a line,
// lenient parsing, depth-first key search, request payloads, card-id lists and draft ids.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo_log {

// The first balanced JSON object in `text` (braces inside strings do not count), as a slice.
std::optional<std::string_view> first_json_object(std::string_view text);
// The same operation, for callers outside the log library.
std::optional<std::string_view> first_json_object_pub(std::string_view text);

// Lenient parse of JSON text from the log (nesting limited to 128 levels, last duplicate wins).
// A fast reader does the work; text it refuses is decided by the strict tree reader of records,
// so both give the same value or the same refusal.
std::optional<nlohmann::json> parse_log_json(std::string_view text);

// While alive, this thread's log JSON is read by the tree reader alone: the reference that
// checks compare the fast reader against.
class ReferenceJsonScope {
  public:
    ReferenceJsonScope();
    ~ReferenceJsonScope();
    ReferenceJsonScope(const ReferenceJsonScope&) = delete;
    ReferenceJsonScope& operator=(const ReferenceJsonScope&) = delete;

  private:
    bool m_previous;
};
// The text from a line's first '{' to its last '}', or none when the line holds no such pair.
std::optional<std::string_view> outer_braces(std::string_view line);
// Parses the first JSON object of a line.
std::optional<nlohmann::json> parse_first_object(std::string_view line);

// Depth-first search for `key`: a direct key wins, then members in key order, array elements in
// order.
const nlohmann::json* find_field(const nlohmann::json& value, std::string_view key);
// Direct member of an object, or null.
const nlohmann::json* direct_member(const nlohmann::json& value, std::string_view key);
// Walks direct members in turn (a JSON pointer made of object keys), or null.
const nlohmann::json* member_path(const nlohmann::json& value,
                                  std::initializer_list<std::string_view> keys);

// A string "request" member holding JSON yields the parsed request, its "Payload" member parsed
// too when that is JSON text (older logs); otherwise a copy of `value`.
nlohmann::json request_payload(const nlohmann::json& value);

// A draft id under any key that reads "draftid" ignoring ASCII case and underscores, searched
// through JSON text held in strings too.
std::optional<std::string> draft_id_in_json(const nlohmann::json& value);

// Card ids from a number (low 32 bits), a comma-separated string or an array.
std::vector<std::uint32_t> parse_ids(const nlohmann::json& value);
std::vector<std::uint32_t> parse_ids_from_csv(std::string_view text);
std::vector<std::uint32_t> parse_ids_from_array(const nlohmann::json& array);

// A JSON integer without fraction or exponent that fits an unsigned 64-bit integer.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value);
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json* value);
// A JSON integer that fits a signed 64-bit integer.
std::optional<std::int64_t> integer_i64(const nlohmann::json* value);
// A string member's text, or null.
const std::string* string_value(const nlohmann::json* value);
// True for a JSON string equal to `text`.
bool string_equals(const nlohmann::json* value, std::string_view text);
// A direct member that is an array, or null.
const nlohmann::json* array_member(const nlohmann::json& value, std::string_view key);
// An array holding the JSON string `text`.
bool holds_string(const nlohmann::json* list, std::string_view text);

// Decimal digits with one optional leading "+", fitting `max`; anything else is absent.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);
// An optional single "+" or "-", then one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// The keywords the line readers test before they parse, found in one pass over the line: each
// flag is exactly `contains(line, keyword)`, or for the last two, the same test of any of the
// texts it names.
struct LineKeys {
    bool pack_cards = false;           // "PackCards" with its quotes
    bool constructed_ordinal = false;  // "constructedSeasonOrdinal" with its quotes
    bool courses = false;              // "Courses" with its quotes
    bool course_id = false;            // "CourseId" with its quotes
    bool course_deck = false;          // "CourseDeck" with its quotes
    bool main_deck = false;            // "MainDeck" with its quotes
    bool deck_cards = false;           // "deckCards" with its quotes
    bool room_state = false;           // MatchGameRoomStateType_
    bool gre_event = false;            // greToClientEvent
    bool game_state = false;           // gameStateMessage
    bool draft_pack = false;           // DraftPack
    bool bot_pick = false;             // BotDraftDraftPick
    bool player_pick = false;          // EventPlayerDraftMakePick
    bool player_pick_ = false;         // Event_PlayerDraftMakePick
    bool notify = false;               // Draft.Notify
    bool event_join = false;           // EventJoin
    bool event_join_ = false;          // Event_Join
    bool room_playing = false;         // MatchGameRoomStateType_Playing
    bool room_completed = false;       // MatchGameRoomStateType_MatchCompleted
    bool room_concluded = false;       // MatchGameRoomStateType_Concluded
    bool limited_ordinal = false;      // "limitedSeasonOrdinal" with its quotes
    bool backslash_u = false;          // \u, which any JSON \u escape holds
    // The client loading anew: "Retrieving asset manifest",
    // "AssetBundleProvisioner:GetAvailableManifests", "[Manifest]GET manifest pointer" or
    // "Manifest download complete".
    bool client_loading = false;
    // The draft finished: "DraftStatus":"Completed" (plain, or with its quotes escaped inside JSON
    // text) or the completion request "==> DraftCompleteDraft" / "==> Draft_CompleteDraft".
    bool draft_completion = false;
    bool operator==(const LineKeys&) const = default;
};
LineKeys scan_line_keys(std::string_view line);

// `tavo_base::text::trim` (Unicode white space at both ends), with ASCII ends settled in place.
std::string_view trim_line(std::string_view line);

// Plain substring test; the readers' cheap check before any JSON is parsed.
bool contains(std::string_view haystack, std::string_view needle);
// True when the text holds a JSON \\u escape, which could spell any key or value.
bool contains_unicode_escape(std::string_view text);

}  // namespace tavo_log
