#include "log/line_parser.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "log/flat_object.hpp"
#include "log/line_dom.hpp"
#include "log/line_json.hpp"

namespace tavo_log {
namespace {

using nlohmann::json;

constexpr std::string_view k_request_prefix = "[UnityCrossThreadLogger]==> ";

std::uint32_t low32(std::uint64_t value) {
    return static_cast<std::uint32_t>(value);
}

// The game's 1-based pack and pick numbers: n becomes n - 1, 0 stays 0, anything else is 0.
std::uint32_t from_one_based(const json* value) {
    const auto number = non_negative_integer(value);
    if (!number || *number == 0) return 0;
    return low32(*number - 1);
}

std::uint32_t as_written(const json* value, std::uint32_t fallback = 0) {
    const auto number = non_negative_integer(value);
    return number ? low32(*number) : fallback;
}

// The first JSON object of the line, parsed on first use and then shared by every recogniser
// and by the draft-event reading of the same line.
class FirstObject {
  public:
    explicit FirstObject(std::string_view line) : m_line(line) {}
    const json* get() {
        if (!m_parsed) {
            m_parsed = true;
            m_value = parse_first_object(m_line);
        }
        return m_value ? &*m_value : nullptr;
    }

  private:
    std::string_view m_line;
    bool m_parsed = false;
    std::optional<json> m_value;
};

std::string string_or_empty(const json* value) {
    const auto* text = string_value(value);
    return text ? *text : std::string();
}

// The pack status of the draft module: "DraftPack" in a payload, the object, or deeper.
std::optional<Event> read_pack_status(std::string_view /*line*/, const LineKeys& keys,
                                      FirstObject& first) {
    if (!keys.draft_pack) return std::nullopt;
    const json* object = first.get();
    if (object == nullptr) return std::nullopt;

    std::optional<json> payload;
    bool payload_was_text = false;
    if (const auto* member = direct_member(*object, "Payload")) {
        if (const auto* text = string_value(member)) {
            payload = parse_log_json(*text);
            if (!payload) return std::nullopt;
            payload_was_text = true;
        } else if (member->is_object()) {
            payload = *member;
        }
    }

    json deep_source;
    const json* source = nullptr;
    if (payload) {
        source = &*payload;
    } else if (direct_member(*object, "DraftPack") != nullptr) {
        source = &*object;
    } else {
        const auto* deep = find_field(*object, "DraftPack");
        if (deep == nullptr) return std::nullopt;
        deep_source = json::object({{"DraftPack", *deep}});
        source = &deep_source;
    }

    const auto* draft_pack = direct_member(*source, "DraftPack");
    if (draft_pack == nullptr || !draft_pack->is_array()) return std::nullopt;
    Pack pack;
    pack.card_ids = parse_ids_from_array(*draft_pack);
    if (pack.card_ids.empty()) return std::nullopt;

    const json* name = nullptr;
    if (payload_was_text) name = direct_member(*payload, "EventName");
    if (name == nullptr) name = find_field(*object, "EventName");
    pack.event_name = string_or_empty(name);

    const auto number = [&](std::string_view key) {
        if (const auto direct = non_negative_integer(direct_member(*source, key))) {
            return low32(*direct);
        }
        return as_written(find_field(*object, key));
    };
    pack.pack_number = number("PackNumber");
    pack.pick_number = number("PickNumber");
    return pack;
}

// A bot-draft pick request, its JSON carried as text in "request".
std::optional<Event> read_bot_pick(std::string_view /*line*/, const LineKeys& keys,
                                   FirstObject& first) {
    if (!keys.bot_pick) return std::nullopt;
    const json* object = first.get();
    if (object == nullptr) return std::nullopt;
    const auto* text = string_value(direct_member(*object, "request"));
    if (text == nullptr) return std::nullopt;
    const auto request = parse_log_json(*text);
    if (!request) return std::nullopt;

    const json* info = direct_member(*request, "PickInfo");
    if (info == nullptr) info = &*request;
    const auto* card_ids = direct_member(*info, "CardIds");
    if (card_ids == nullptr || !card_ids->is_array()) return std::nullopt;
    Pick pick;
    pick.card_ids = parse_ids_from_array(*card_ids);
    if (pick.card_ids.empty()) return std::nullopt;
    pick.event_name = string_or_empty(direct_member(*info, "EventName"));
    pick.pack_number = as_written(direct_member(*info, "PackNumber"));
    pick.pick_number = as_written(direct_member(*info, "PickNumber"));
    return pick;
}

// A human-draft pick request (1-based pack and pick).
std::optional<Event> read_human_pick(std::string_view /*line*/, const LineKeys& keys,
                                     FirstObject& first) {
    if (!keys.player_pick && !keys.player_pick_) return std::nullopt;
    const json* object = first.get();
    if (object == nullptr) return std::nullopt;
    const json message = request_payload(*object);
    const json* ids = find_field(message, "GrpIds");
    if (ids == nullptr) ids = find_field(message, "GrpId");
    if (ids == nullptr) return std::nullopt;
    Pick pick;
    pick.card_ids = parse_ids(*ids);
    if (pick.card_ids.empty()) return std::nullopt;
    pick.event_name = string_or_empty(find_field(message, "EventName"));
    // Older logs name the numbers "PackNumber" and "PickNumber"; they count from 1 as well.
    const auto number = [&](std::string_view key, std::string_view older_key) {
        const json* value = find_field(message, key);
        return from_one_based(value != nullptr ? value : find_field(message, older_key));
    };
    pick.pack_number = number("Pack", "PackNumber");
    pick.pick_number = number("Pick", "PickNumber");
    return pick;
}

std::optional<Event> read_draft_join(std::string_view /*line*/, const LineKeys& keys,
                                     FirstObject& first) {
    if (!keys.event_join && !keys.event_join_) return std::nullopt;
    const json* object = first.get();
    if (object == nullptr) return std::nullopt;
    const json message = request_payload(*object);
    const auto* name = string_value(find_field(message, "EventName"));
    if (name == nullptr || !contains(*name, "Draft")) return std::nullopt;
    return DraftJoin{*name};
}

// The format word of a pack notification's draft kind; absent means the name stays empty.
std::optional<std::string_view> format_word(const std::string* kind) {
    if (kind == nullptr) return "PremierDraft";
    if (contains(*kind, "Trad")) return "TradDraft";
    if (contains(*kind, "Quick")) return "QuickDraft";
    if (*kind == "Draft" || *kind == "Premier" || *kind == "CompDraft" || *kind == "PremierDraft") {
        return "PremierDraft";
    }
    return std::nullopt;
}

std::string notification_event_name(const json& object) {
    if (const auto* name = string_value(find_field(object, "EventName"))) {
        if (!name->empty() && contains(*name, "_")) return *name;
    }
    const auto* set_code = string_value(find_field(object, "SetCode"));
    if (set_code == nullptr || set_code->empty()) return {};
    const std::string* kind = nullptr;
    for (const std::string_view key : {"DraftType", "EventType", "QueueType"}) {
        kind = string_value(find_field(object, key));
        if (kind != nullptr) break;
    }
    const auto word = format_word(kind);
    if (!word) return {};
    return std::string(*word) + "_" + *set_code;
}

// The game's own pack notification (1-based pack and pick).
std::optional<Event> read_pack_notification(std::string_view /*line*/, const LineKeys& keys,
                                            FirstObject& first) {
    if (!keys.notify && !keys.pack_cards) return std::nullopt;
    const json* object = first.get();
    if (object == nullptr) return std::nullopt;
    const auto* cards = find_field(*object, "PackCards");
    if (cards == nullptr) return std::nullopt;
    Pack pack;
    pack.card_ids = parse_ids(*cards);
    if (pack.card_ids.empty()) return std::nullopt;
    pack.event_name = notification_event_name(*object);
    pack.pack_number = from_one_based(find_field(*object, "SelfPack"));
    pack.pick_number = from_one_based(find_field(*object, "SelfPick"));
    return pack;
}

std::optional<Event> read_request_header(std::string_view line, const LineKeys& /*keys*/,
                                         FirstObject& /*first*/) {
    if (!line.starts_with(k_request_prefix)) return std::nullopt;
    const auto words = tavo_base::text::split_whitespace(line.substr(k_request_prefix.size()));
    if (words.empty()) return std::nullopt;
    return Request{std::string(words.front())};
}

// The payload of a bot-draft message: a string parsed as JSON (unparsable: none) or the member.
std::optional<json> bot_payload(const json& object) {
    const auto* member = direct_member(object, "Payload");
    if (member == nullptr) return std::nullopt;
    if (const auto* text = string_value(member)) return parse_log_json(*text);
    return *member;
}

bool is_authoritative_pack(std::string_view header, const json& object) {
    const bool notify_header = header == "[UnityCrossThreadLogger] Draft.Notify" ||
                               header == "[UnityCrossThreadLogger]Draft.Notify" ||
                               header == "Draft.Notify";
    if (notify_header && direct_member(object, "PackCards") != nullptr) return true;
    const auto* module = string_value(direct_member(object, "CurrentModule"));
    if (module == nullptr || *module != "BotDraft") return false;
    const auto payload = bot_payload(object);
    return payload && direct_member(*payload, "DraftPack") != nullptr;
}

// A join read from an outgoing "Event_Join" request header that carries a draft id.
std::optional<DraftEvent> join_from_request(const Request& request, const json& object) {
    if (request.method != "Event_Join" && request.method != "EventJoin") return std::nullopt;
    const json message = request_payload(object);
    const auto* name = string_value(find_field(message, "EventName"));
    if (name == nullptr) return std::nullopt;
    auto draft_id = draft_id_in_json(message);
    if (!draft_id) return std::nullopt;
    DraftEvent result;
    result.event = DraftJoin{*name};
    result.draft_id = std::move(draft_id);
    result.join_request = true;
    return result;
}

// The requests read besides joins: a pick report and a deck submission. A line is one of them
// when its method, the first word after the request prefix, is the name.
constexpr std::string_view k_pick_report_method = "LogBusinessEvents";
constexpr std::string_view k_deck_submission_method = "EventSetDeckV3";

// A cheap gate before the tree decides: the trimmed line starts with the prefix and one of the
// two names.
bool may_be_reported_request(std::string_view trimmed) {
    if (!trimmed.starts_with(k_request_prefix)) return false;
    const std::string_view rest = trimmed.substr(k_request_prefix.size());
    return rest.starts_with(k_pick_report_method) || rest.starts_with(k_deck_submission_method);
}

// The JSON text of the string member `key`, parsed; none when absent or not JSON.
std::optional<json> text_member_json(const json& object, std::string_view key) {
    const auto* text = string_value(direct_member(object, key));
    if (text == nullptr) return std::nullopt;
    return parse_log_json(*text);
}

// A pick report: its "request" text holds a "Payload" text with the pick's draft, event, pack
// and pick numbers (from 0, as the client's in-module numbers are written), the card taken and
// the pack it was taken from.
std::optional<DraftEvent> pick_report(const json& object) {
    const auto request = text_member_json(object, "request");
    if (!request) return std::nullopt;
    const auto payload = text_member_json(*request, "Payload");
    if (!payload) return std::nullopt;
    const json* cards = direct_member(*payload, "CardsInPack");
    const json* pack_number = direct_member(*payload, "PackNumber");
    const json* pick_number = direct_member(*payload, "PickNumber");
    if (cards == nullptr || !cards->is_array() || direct_member(*payload, "PickGrpId") == nullptr ||
        !non_negative_integer(pack_number) || !non_negative_integer(pick_number)) {
        return std::nullopt;
    }
    Pack pack;
    pack.card_ids = parse_ids_from_array(*cards);
    if (pack.card_ids.empty()) return std::nullopt;
    pack.event_name = string_or_empty(direct_member(*payload, "EventId"));
    pack.pack_number = as_written(pack_number);
    pack.pick_number = as_written(pick_number);
    DraftEvent result;
    result.event = std::move(pack);
    result.draft_id = draft_id_in_json(*payload);
    result.pick_report = true;
    return result;
}

// A deck submitted for a draft's course: the "EventName" of its "request" text.
std::optional<DraftEvent> deck_submission(const json& object) {
    const auto request = text_member_json(object, "request");
    if (!request) return std::nullopt;
    const auto* name = string_value(direct_member(*request, "EventName"));
    if (name == nullptr || !contains(*name, "Draft")) return std::nullopt;
    DraftEvent result;
    result.event = DeckSubmission{*name};
    return result;
}

// The keywords the recognisers test, so a line without them (and without the request header
// prefix) is settled by the one scan that found the line's keywords.
bool holds_draft_keyword(const LineKeys& keys) {
    return keys.draft_pack || keys.bot_pick || keys.player_pick || keys.player_pick_ ||
           keys.event_join || keys.event_join_ || keys.notify || keys.pack_cards;
}

bool may_hold_draft_keyword(std::string_view line, const LineKeys& keys) {
    return holds_draft_keyword(keys) || line.starts_with(k_request_prefix);
}

// The recognisers in order over one line, sharing its parsed object.
std::optional<Event> recognise_line(std::string_view trimmed, const LineKeys& keys,
                                    FirstObject& first) {
    if (!may_hold_draft_keyword(trimmed, keys)) return std::nullopt;
    using Recogniser = std::optional<Event> (*)(std::string_view, const LineKeys&, FirstObject&);
    for (const Recogniser recognise : {read_pack_status, read_bot_pick, read_human_pick,
                                       read_draft_join, read_pack_notification,
                                       read_request_header}) {
        if (auto event = recognise(trimmed, keys, first)) return event;
    }
    return std::nullopt;
}


// The two most common draft lines, the human pick request and the game's pack notification,
// read without a tree: straight from their text when it is a flat object (`shapes` below), else
// in place from the fast reader's value. Each gives exactly what the recognisers and the
// draft-event reading give through the tree, or nothing decided, and the line is then read that
// way: any other recogniser that could claim the line first, a shape read here no further (older
// logs' inner "Payload" text, a bot-draft module, an object of many members), or a text only the
// tree readers decide.
namespace in_place {

using line_dom::Element;
using line_dom::Read;
using line_dom::Reading;
using FlatValue = flat_object::Value;

// The few reads below over either value: the fast reader's or one of a flat object's text.
std::optional<std::uint64_t> natural(std::optional<Element> value) {
    return line_dom::non_negative_integer(value);
}
std::optional<std::uint64_t> natural(const FlatValue* value) {
    if (value == nullptr || value->kind != flat_object::Kind::Number) return std::nullopt;
    return value->number;
}
std::optional<std::string_view> text(std::optional<Element> value) {
    return line_dom::string_value(value);
}
std::optional<std::string_view> text(const FlatValue* value) {
    if (value == nullptr || value->kind != flat_object::Kind::String) return std::nullopt;
    return value->text;
}
std::vector<std::uint32_t> ids(Element value) {
    return line_dom::parse_ids(value);
}
std::vector<std::uint32_t> ids(const FlatValue& value) {
    return flat_object::parse_ids(value);
}

// Of a found value: the fast reader's optional element or a flat object's member, or null.
template <class Found>
inline std::uint32_t from_one_based(Found value) {
    const auto number = natural(value);
    if (!number || *number == 0) return 0;
    return low32(*number - 1);
}

template <class Found>
std::string string_or_empty(Found value) {
    return std::string(text(value).value_or(std::string_view()));
}

// The members of a flat object as the readings below look them up: each key's last member; a
// string read with an escape in it is left undecided.
class FlatFields {
  public:
    explicit FlatFields(const flat_object::Object& object) : m_object(object) {}
    const FlatValue* direct(std::size_t key) const { return m_object.find(key); }
    const FlatValue* find(std::size_t key, Reading& reading) const {
        const FlatValue* const value = m_object.find(key);
        if (value != nullptr && value->escaped) reading.undecided = true;
        return value;
    }

  private:
    const flat_object::Object& m_object;
};

// The field `key` of `fields`, or `older_key` when `key` is absent.
template <class Fields>
inline auto field_or(const Fields& fields, std::size_t key, std::size_t older_key,
                     Reading& reading) {
    auto value = fields.find(key, reading);
    if (!value && !reading.undecided) value = fields.find(older_key, reading);
    return value;
}

// `request_payload`: the parsed "request" text at level 1, or the object itself.
std::optional<Element> request_message(Element object, Reading& reading) {
    const auto request = line_dom::string_value(line_dom::direct_member(object, "request"));
    if (!request) return object;
    Element parsed;
    const Read read = line_dom::parse(*request, 1, parsed);
    if (read == Read::Refused) return object;
    if (read == Read::Undecided ||
        line_dom::string_value(line_dom::direct_member(parsed, "Payload"))) {
        reading.undecided = true;
        return std::nullopt;
    }
    return parsed;
}

// The keys a pick request reads, and their places.
const std::initializer_list<std::string_view> k_pick_keys = {
    "GrpIds", "GrpId", "EventName", "Pack", "PackNumber", "Pick", "PickNumber"};
constexpr std::size_t k_ids = 0, k_id = 1, k_event = 2, k_pack = 3, k_pack_number = 4,
                      k_pick = 5, k_pick_number = 6;

// The pick of a request's message, built in `pick`; false when it reads none.
template <class Fields>
bool pick_of(const Fields& fields, Reading& reading, Pick& pick) {
    const auto found = field_or(fields, k_ids, k_id, reading);
    if (!found) return false;
    pick.card_ids = ids(*found);
    if (pick.card_ids.empty()) return false;
    pick.event_name = string_or_empty(fields.find(k_event, reading));
    pick.pack_number = from_one_based(field_or(fields, k_pack, k_pack_number, reading));
    pick.pick_number = from_one_based(field_or(fields, k_pick, k_pick_number, reading));
    return !reading.undecided;
}

bool human_pick(Element object, Reading& reading, Pick& pick) {
    const auto message = request_message(object, reading);
    if (!message) return false;
    return pick_of(line_dom::Fields(*message, k_pick_keys), reading, pick);
}

// The keys a pack notification reads, and their places.
const std::initializer_list<std::string_view> k_notification_keys = {
    "PackCards", "EventName", "SetCode",  "DraftType",    "EventType",
    "QueueType", "SelfPack",  "SelfPick", "CurrentModule"};
constexpr std::size_t k_pack_cards = 0, k_event_name = 1, k_set_code = 2, k_draft_type = 3,
                      k_event_type = 4, k_queue_type = 5, k_self_pack = 6, k_self_pick = 7,
                      k_current_module = 8;

template <class Fields>
std::string notification_event_name(const Fields& fields, Reading& reading) {
    if (const auto name = text(fields.find(k_event_name, reading))) {
        if (!name->empty() && contains(*name, "_")) return std::string(*name);
    }
    const auto set_code = text(fields.find(k_set_code, reading));
    if (!set_code || set_code->empty()) return {};
    std::optional<std::string> kind;
    for (const std::size_t key : {k_draft_type, k_event_type, k_queue_type}) {
        if (const auto found = text(fields.find(key, reading))) {
            kind.emplace(*found);
            break;
        }
    }
    const auto word = format_word(kind ? &*kind : nullptr);
    if (!word) return {};
    return std::string(*word) + "_" + std::string(*set_code);
}

bool is_notify_header(std::string_view header) {
    return header == "[UnityCrossThreadLogger] Draft.Notify" ||
           header == "[UnityCrossThreadLogger]Draft.Notify" || header == "Draft.Notify";
}

// The line's text before its first brace, at `brace` of the trimmed line, without the white
// space at its end (the trimmed line starts with none). Spaces before the brace are ASCII; only a
// byte past ASCII at the end takes the general trimming.
std::string_view header_before(std::string_view line, std::string_view trimmed,
                               std::size_t brace) {
    const auto start = static_cast<std::size_t>(trimmed.data() - line.data());
    std::string_view header = line.substr(0, start + brace);
    const auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!header.empty() && ascii_space(header.back())) header.remove_suffix(1);
    if (header.empty() || static_cast<unsigned char>(header.back()) < 0x80) return header;
    return tavo_base::text::trim_end(header);
}

// A pack notification without its draft id, built in `result`; false when it reads none.
template <class Fields>
bool notification(std::string_view header, const Fields& fields, Reading& reading,
                  DraftEvent& result) {
    const auto cards = fields.find(k_pack_cards, reading);
    if (!cards) return false;
    Pack& pack = result.event.emplace<Pack>();
    pack.card_ids = ids(*cards);
    if (pack.card_ids.empty()) return false;
    pack.event_name = notification_event_name(fields, reading);
    pack.pack_number = from_one_based(fields.find(k_self_pack, reading));
    pack.pick_number = from_one_based(fields.find(k_self_pick, reading));
    // A bot-draft module's pack status decides the flag through its payload.
    if (reading.undecided || fields.direct(k_current_module)) return false;
    result.authoritative_pack = is_notify_header(header) && fields.direct(k_pack_cards);
    return true;
}

// Pick requests and pack notifications whose object is flat (`flat_object.hpp`), the pick's
// request a flat object held as text in its last "request" string, read from the text in one
// pass. Anything else is left to the fast reader's value.
namespace shapes {

// The pick keys, then the older logs' "Payload", which leaves the request to the tree.
const flat_object::KeySet k_flat_pick_keys({"GrpIds", "GrpId", "EventName", "Pack", "PackNumber",
                                            "Pick", "PickNumber", "Payload"});
constexpr std::size_t k_payload = 7;
const flat_object::KeySet k_flat_notification_keys(k_notification_keys);
const flat_object::KeySet k_flat_request_keys({"request"});
constexpr std::size_t k_request = 0;
// The keys a join request's message reads.
const flat_object::KeySet k_flat_join_keys({"EventName", "Payload"});
constexpr std::size_t k_join_event_name = 0, k_join_payload = 1;

enum class Shape { Pick, Join, Pack };

// A draft id's text as `draft_id_in_json` takes it: not blank. The strings here are ASCII
// without control bytes, so only spaces can be blank.
bool is_id_text(std::string_view text) {
    if (!text.empty() && text.front() != ' ') return true;
    return text.find_first_not_of(' ') != std::string_view::npos;
}

// A text holding a '{'; JSON text held in a string most often starts with it.
bool holds_brace(std::string_view text) {
    return !text.empty() && (text.front() == '{' || text.find('{') != std::string_view::npos);
}

// `draft_id_in_json` of a flat object, as written in the line: members in key order, a repeated
// key by its last value, a draft-id key with a string that is not blank, or an id inside JSON
// text. Only a "request" string, read as `request` (the last one's text), may hold JSON text; any
// other text holding a '{' is left undecided, as is an id with an escape.
std::optional<std::string_view> draft_id_text(const flat_object::Object& object,
                                              const flat_object::Object* request,
                                              Reading& reading) {
    const std::string_view* found_key = nullptr;
    std::string_view found;
    for (std::size_t i = 0; i < object.count; ++i) {
        const auto& [key, value] = object.members[i];
        if (value.kind != flat_object::Kind::String) continue;
        std::string_view id;
        // A draft-id key has seven bytes or more and starts with 'd', 'D' or '_', which settles
        // most keys here.
        const bool may_be_id_key =
            key.size() >= 7 && ((key[0] | 0x20) == 'd' || key[0] == '_');
        if (may_be_id_key && line_dom::is_draft_id_key(key) && is_id_text(value.text)) {
            reading.undecided = value.escaped;
            id = value.text;
        } else if (holds_brace(value.text)) {
            reading.undecided = request == nullptr || key != "request";
            if (reading.undecided) return std::nullopt;
            const auto inner = draft_id_text(*request, nullptr, reading);
            if (reading.undecided) return std::nullopt;
            if (!inner) continue;
            id = *inner;
        } else {
            continue;
        }
        if (reading.undecided) return std::nullopt;
        if ((found_key != nullptr && *found_key < key) || !object.is_last(i)) continue;
        found_key = &key;
        found = id;
    }
    if (found_key == nullptr) return std::nullopt;
    return found;
}

// The readings below build the event in place, where the caller keeps it, and leave it empty
// when they decide nothing.
bool pick(const flat_object::Object& object, const flat_object::Object& message,
          std::optional<DraftEvent>& event) {
    // Older logs' message in a "Payload" text is read through the tree.
    if (text(message.find(k_payload))) return false;
    DraftEvent& result = event.emplace();
    Reading reading;
    if (!pick_of(FlatFields(message), reading, result.event.emplace<Pick>())) {
        event.reset();
        return false;
    }
    if (const auto id = draft_id_text(object, &message, reading)) result.draft_id.emplace(*id);
    if (reading.undecided) event.reset();
    return event.has_value();
}

// The join of a draft event; any other join is left to the general reading, which decides
// whether a later recogniser claims the line.
bool join(const flat_object::Object& object, const flat_object::Object& message,
          std::optional<DraftEvent>& event) {
    if (text(message.find(k_join_payload))) return false;
    const FlatValue* const name = message.find(k_join_event_name);
    if (!name || name->kind != flat_object::Kind::String || name->escaped ||
        !contains(name->text, "Draft")) {
        return false;
    }
    DraftEvent& result = event.emplace();
    result.event.emplace<DraftJoin>().event_name = std::string(name->text);
    Reading reading;
    if (const auto id = draft_id_text(object, &message, reading)) result.draft_id.emplace(*id);
    if (reading.undecided) event.reset();
    return event.has_value();
}

bool pack(std::string_view header, const flat_object::Object& object,
          std::optional<DraftEvent>& event) {
    DraftEvent& result = event.emplace();
    Reading reading;
    if (!notification(header, FlatFields(object), reading, result)) {
        event.reset();
        return false;
    }
    if (const auto id = draft_id_text(object, nullptr, reading)) result.draft_id.emplace(*id);
    if (reading.undecided) event.reset();
    return event.has_value();
}

bool read(std::string_view line, std::string_view trimmed, Shape shape,
          std::optional<DraftEvent>& event) {
    if (line_dom::reference_reading()) return false;
    const std::size_t brace = trimmed.find('{');
    if (brace == std::string_view::npos) return false;
    // The line's object must end at its last brace, where the general reading ends it.
    const auto ends_the_line = [&](std::size_t length) {
        return length != 0 && trimmed.find('}', brace + length) == std::string_view::npos;
    };
    flat_object::Object object;
    if (shape != Shape::Pack) {
        // The message, the request's text read as an object in the same pass.
        flat_object::Object message;
        flat_object::Nested request{
            k_request, shape == Shape::Pick ? k_flat_pick_keys : k_flat_join_keys, message};
        const auto length = flat_object::read(trimmed.substr(brace), flat_object::Quoting::Plain,
                                              k_flat_request_keys, object, &request);
        if (!ends_the_line(length) || !request.read) return false;
        return shape == Shape::Pick ? pick(object, message, event) : join(object, message, event);
    }
    const auto length = flat_object::read(trimmed.substr(brace), flat_object::Quoting::Plain,
                                          k_flat_notification_keys, object);
    return ends_the_line(length) && pack(header_before(line, trimmed, brace), object, event);
}

}  // namespace shapes

// True when the line is decided here, its event (or none) then in `event`.
bool read(std::string_view line, std::string_view trimmed, const LineKeys& keys, bool from_text,
          std::optional<DraftEvent>& event) {
    if (!may_hold_draft_keyword(trimmed, keys)) return true;
    // Pick reports and deck submissions are read through the tree alone.
    if (may_be_reported_request(trimmed)) return false;
    // The pack status and bot pick recognisers come first and claim these lines.
    if (keys.draft_pack || keys.bot_pick) return false;
    const bool human_pick_line = keys.player_pick || keys.player_pick_;
    const bool join_line = !human_pick_line && (keys.event_join || keys.event_join_);
    // Only the request header recogniser is left, and of its methods only a join request, which
    // the line would name, yields an event.
    if (!human_pick_line && !join_line && !keys.notify && !keys.pack_cards) return true;
    // A join yields nothing when no key can be "EventName": such a key is written as the quote and
    // the name, in the line or in JSON text inside it, unless a \u escape spells it. Only the
    // pack notification and request header readers could then claim the line.
    const bool later_may_claim =
        keys.notify || keys.pack_cards || trimmed.starts_with(k_request_prefix);
    if (join_line && !keys.backslash_u && !later_may_claim &&
        !contains(trimmed, "\"EventName")) {
        return true;
    }
    if (from_text) {
        const auto shape = human_pick_line ? shapes::Shape::Pick
                           : join_line     ? shapes::Shape::Join
                                           : shapes::Shape::Pack;
        if (shapes::read(line, trimmed, shape, event)) return true;
    }
    Element object;
    if (line_dom::first_object(trimmed, object) != Read::Value) return false;
    Reading reading;
    DraftEvent result;
    if (join_line) {
        // A join of a draft event; a line without one is left to the later readers, unless
        // none of them can claim it.
        const auto message = request_message(object, reading);
        const auto name = message ? line_dom::string_value(
                                        line_dom::find_field(*message, "EventName", reading))
                                  : std::nullopt;
        if (reading.undecided) return false;
        if (!name || !contains(*name, "Draft")) return !later_may_claim;
        result.event = DraftJoin{std::string(*name)};
    } else if (human_pick_line) {
        if (!human_pick(object, reading, result.event.emplace<Pick>())) return false;
    } else {
        const std::string_view header = header_before(line, trimmed, trimmed.find('{'));
        if (!notification(header, line_dom::Fields(object, k_notification_keys), reading,
                          result)) {
            return false;
        }
    }
    result.draft_id = line_dom::draft_id(object, 0, reading);
    if (reading.undecided) return false;
    event = std::move(result);
    return true;
}

}  // namespace in_place
}  // namespace

std::optional<Event> parse_line(std::string_view line) {
    const std::string_view trimmed = trim_line(line);
    FirstObject first(trimmed);
    return recognise_line(trimmed, scan_line_keys(trimmed), first);
}

bool is_draft_completion_line(std::string_view line) {
    return scan_line_keys(line).draft_completion;
}

std::optional<DraftEvent> parse_draft_event(std::string_view line) {
    return parse_draft_event(line, scan_line_keys(line));
}

// The keywords hold no white space, so those of the whole line are those of the trimmed line.
namespace {

// A line holding a draft keyword. One named result, so it is built where the caller keeps it.
// Kept out of line: the many lines without a keyword then pay only for the test before it.
[[gnu::noinline]] std::optional<DraftEvent> parse_keyword_line(std::string_view line, const LineKeys& keys) {
    std::optional<DraftEvent> event;
    if (!in_place::read(line, trim_line(line), keys, true, event)) {
        event = parse_draft_event_from_tree(line, keys);
    }
    return event;
}

}  // namespace

std::optional<DraftEvent> parse_draft_event(std::string_view line, const LineKeys& keys) {
    // Without a keyword only the request header recogniser is left, and of its methods only a
    // join request, which the line would name, a pick report and a deck submission yield an
    // event; the last two are rare, and read through the tree.
    if (!holds_draft_keyword(keys)) {
        if (line.empty() || !may_be_reported_request(trim_line(line))) return std::nullopt;
        return parse_draft_event_from_tree(line, keys);
    }
    return parse_keyword_line(line, keys);
}

std::optional<DraftEvent> parse_draft_event_from_value(std::string_view line) {
    const LineKeys keys = scan_line_keys(line);
    const std::string_view trimmed = trim_line(line);
    std::optional<DraftEvent> event;
    if (in_place::read(line, trimmed, keys, false, event)) return event;
    return parse_draft_event_from_tree(line, keys);
}

std::optional<DraftEvent> parse_draft_event_from_tree(std::string_view line) {
    return parse_draft_event_from_tree(line, scan_line_keys(line));
}

std::optional<DraftEvent> parse_draft_event_from_tree(std::string_view line, const LineKeys& keys) {
    const std::string_view trimmed = trim_line(line);
    FirstObject first(trimmed);
    auto event = recognise_line(trimmed, keys, first);
    if (!event) return std::nullopt;
    // Only a join request, a pick report and a deck submission are read from a request header;
    // any other method is settled unparsed.
    if (const auto* request = std::get_if<Request>(&*event);
        request != nullptr && request->method != "Event_Join" && request->method != "EventJoin" &&
        request->method != k_pick_report_method && request->method != k_deck_submission_method) {
        return std::nullopt;
    }
    const std::size_t brace = line.find('{');
    if (brace == std::string_view::npos) return std::nullopt;
    const std::string_view header = tavo_base::text::trim_end(line.substr(0, brace));
    const json* object = first.get();
    if (object == nullptr) return std::nullopt;

    if (const auto* request = std::get_if<Request>(&*event)) {
        if (request->method == k_pick_report_method) return pick_report(*object);
        if (request->method == k_deck_submission_method) return deck_submission(*object);
        return join_from_request(*request, *object);
    }
    DraftEvent result;
    result.draft_id = draft_id_in_json(*object);
    if (std::holds_alternative<Pack>(*event)) {
        result.authoritative_pack = is_authoritative_pack(header, *object);
    }
    result.event = std::move(*event);
    return result;
}

}  // namespace tavo_log
