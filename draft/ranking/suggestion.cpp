/*
 * Turns ranking records into JSON in two forms that must give the same text: to_json builds an
 * ordered tree, and write_json streams straight into a sink. For a suggestion both forms walk one
 * shared member list, so their keys and order can't drift apart. Source scores and colour rows
 * spell out their members once per form, and those pairs have to be changed together.
 * Floating-point values pass through one helper that turns non-finite ones into null. A streaming
 * write stops at its first failure, and what the sink has already taken is not withdrawn.
 */
#include "draft/ranking/suggestion.hpp"

#include <cmath>
#include <string_view>
#include <type_traits>

namespace tavo_draft {
namespace json = tavo_base::json;
using Ordered = nlohmann::ordered_json;
using tavo_base::fail;

namespace {

// A number JSON cannot hold (NaN or an infinity) is written as null, so one such value never
// makes a whole ranked list unwritable.
Ordered number(double value) {
    return std::isfinite(value) ? Ordered(value) : Ordered(nullptr);
}

template <class T>
Ordered optional_value(const std::optional<T>& value) {
    // A present but non-finite number comes out as null, just like an absent one, so a reader
    // can't tell the two apart.
    if constexpr (std::is_floating_point_v<T>) {
        return value ? number(*value) : Ordered(nullptr);
    } else {
        return value ? Ordered(*value) : Ordered(nullptr);
    }
}

template <class T>
Ordered list_value(const std::vector<T>& items) {
    // Starting from an explicit array makes an empty list come out as [], where a default-built
    // JSON value would be null.
    Ordered out = Ordered::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

Ordered string_list(const std::vector<std::string>& items) {
    Ordered out = Ordered::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

// Turns the sink's yes or no into a Result, so that callers can pass a refusal on.
Result<void> put(json::Sink& sink, std::string_view bytes) {
    if (!sink.write(bytes)) return fail("JSON output refused by its sink");
    return {};
}

// Writes one object member by member, each value through the JSON writer.
class ObjectWriter {
  public:
    explicit ObjectWriter(json::Sink& sink) : m_sink(sink) {}

    Result<void> open() { return put(m_sink, "{"); }
    Result<void> close() { return put(m_sink, "}"); }
    // Writes the separating comma itself, before every key but the first, and leaves the object
    // waiting for a value. The caller must write exactly one value next. The name goes out
    // unescaped, so it must hold no quote, backslash or control character.
    Result<void> key(std::string_view name) {
        TAVO_TRY(put(m_sink, m_first ? "\"" : ",\""));
        m_first = false;
        TAVO_TRY(put(m_sink, name));  // the keys are plain ASCII names
        return put(m_sink, "\":");
    }
    Result<void> field(std::string_view name, const Ordered& value) {
        TAVO_TRY(key(name));
        return json::write(value, m_sink);
    }

  private:
    // Borrowed: the sink must outlive the writer.
    json::Sink& m_sink;
    bool m_first = true;
};

// Streams the elements one at a time through their own write_json overload, so no tree of the
// whole list is built. An empty vector gives [].
template <class T>
Result<void> write_list(const std::vector<T>& items, json::Sink& sink) {
    TAVO_TRY(put(sink, "["));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) TAVO_TRY(put(sink, ","));
        TAVO_TRY(write_json(items[i], sink));
    }
    return put(sink, "]");
}

// The members of a suggestion in wire order, shared by both writer forms. `scores` emits the
// nested SourceScore list in the form's own way.
template <class Emit, class EmitScores>
Result<void> suggestion_members(const Suggestion& s, Emit emit, EmitScores scores) {
    // The order of these calls is the order of the keys in both forms. A new member belongs here,
    // at the same place among the struct's fields and in the key list of the tests.
    TAVO_TRY(emit("arena_id", Ordered(s.arena_id)));
    TAVO_TRY(emit("pack_index", Ordered(s.pack_index)));
    TAVO_TRY(emit("display_index", Ordered(s.display_index)));
    TAVO_TRY(emit("name", Ordered(s.name)));
    TAVO_TRY(emit("card_key", Ordered(s.card_key)));
    TAVO_TRY(emit("color", Ordered(s.color)));
    TAVO_TRY(emit("rarity", Ordered(s.rarity)));
    // An absent optional is still emitted, as null, so every suggestion carries the same set of
    // keys.
    TAVO_TRY(emit("image", optional_value(s.image)));
    TAVO_TRY(emit("image_faces", string_list(s.image_faces)));
    TAVO_TRY(emit("gih_wr", optional_value(s.gih_wr)));
    TAVO_TRY(emit("gih_sample_size", optional_value(s.gih_sample_size)));
    TAVO_TRY(emit("gih_source", Ordered(s.gih_source)));
    TAVO_TRY(emit("gih_format", Ordered(s.gih_format)));
    TAVO_TRY(emit("gih_proxy", Ordered(s.gih_proxy)));
    TAVO_TRY(emit("iwd", optional_value(s.iwd)));
    TAVO_TRY(emit("alsa", optional_value(s.alsa)));
    TAVO_TRY(emit("score", number(s.score)));
    TAVO_TRY(emit("base_score", number(s.base_score)));
    TAVO_TRY(emit("fit_delta", number(s.fit_delta)));
    // The 8-bit integer becomes a JSON number, not a character.
    TAVO_TRY(emit("power", Ordered(s.power)));
    TAVO_TRY(emit("intrinsic_power", optional_value(s.intrinsic_power)));
    TAVO_TRY(emit("grade", Ordered(s.grade)));
    TAVO_TRY(emit("confidence", Ordered(s.confidence)));
    TAVO_TRY(emit("evidence_source", Ordered(s.evidence_source)));
    TAVO_TRY(emit("evidence_observed", Ordered(s.evidence_observed)));
    TAVO_TRY(emit("evidence_proxy", Ordered(s.evidence_proxy)));
    TAVO_TRY(emit("review", Ordered(s.review)));
    TAVO_TRY(emit("color_fit", Ordered(s.color_fit)));
    TAVO_TRY(emit("role", Ordered(s.role)));
    TAVO_TRY(emit("mechanics", string_list(s.mechanics)));
    TAVO_TRY(emit("consensus_score", optional_value(s.consensus_score)));
    TAVO_TRY(emit("consensus_power", optional_value(s.consensus_power)));
    TAVO_TRY(emit("consensus_disagreement", optional_value(s.consensus_disagreement)));
    // The nested list goes through its own callback because emit takes a finished JSON value,
    // which would force the streaming form to build a tree for it.
    TAVO_TRY(scores("source_scores"));
    TAVO_TRY(emit("consensus_sources", string_list(s.consensus_sources)));
    TAVO_TRY(emit("consensus_notes", string_list(s.consensus_notes)));
    return emit("reasons", string_list(s.reasons));
}

}  // namespace

RatingEvidence provisional_rating_evidence() {
    // The two flags are set by position, proxy and then observed; swapping those fields in the
    // struct would still compile.
    return RatingEvidence{"unrated: no verified external Power", "?", 0.0, false, false};
}

// Unlike a suggestion's optionals, an unknown id, address or grade is left out altogether rather
// than written as null. The streaming overload must keep the same conditions and order.
Ordered to_json(const SourceScore& score) {
    Ordered out = Ordered::object();
    out["source"] = score.source;
    out["score"] = number(score.score);
    if (!score.source_id.empty()) out["source_id"] = score.source_id;
    if (!score.url.empty()) out["url"] = score.url;
    if (score.native_grade) out["native_grade"] = *score.native_grade;
    return out;
}

Ordered to_json(const ColorPower& row) {
    Ordered out = Ordered::object();
    out["color"] = row.color;
    out["total_power"] = number(row.total_power);
    out["average_power"] = number(row.average_power);
    out["card_count"] = number(row.card_count);
    out["share_pct"] = number(row.share_pct);
    return out;
}

Ordered to_json(const Suggestion& s) {
    Ordered out = Ordered::object();
    // Takes the value by copy so that it can be moved into the tree; the ordered object keeps keys
    // in the order they are first added.
    const auto emit = [&](std::string_view key, Ordered value) -> Result<void> {
        out[std::string(key)] = std::move(value);
        return {};
    };
    const auto scores = [&](std::string_view key) -> Result<void> {
        out[std::string(key)] = list_value(s.source_scores);
        return {};
    };
    // Building the tree cannot fail; the Result only serves the shared member list.
    (void)suggestion_members(s, emit, scores);
    return out;
}

Ordered to_json(const std::vector<SourceScore>& scores) {
    return list_value(scores);
}
Ordered to_json(const std::vector<ColorPower>& rows) {
    return list_value(rows);
}
Ordered to_json(const std::vector<Suggestion>& suggestions) {
    return list_value(suggestions);
}

Result<void> write_json(const SourceScore& score, json::Sink& sink) {
    ObjectWriter out(sink);
    TAVO_TRY(out.open());
    TAVO_TRY(out.field("source", Ordered(score.source)));
    TAVO_TRY(out.field("score", number(score.score)));
    // These three conditions repeat those of to_json; if one side changed alone, the two forms
    // would differ for sources without details.
    if (!score.source_id.empty()) TAVO_TRY(out.field("source_id", Ordered(score.source_id)));
    if (!score.url.empty()) TAVO_TRY(out.field("url", Ordered(score.url)));
    if (score.native_grade) TAVO_TRY(out.field("native_grade", Ordered(*score.native_grade)));
    return out.close();
}

Result<void> write_json(const ColorPower& row, json::Sink& sink) {
    ObjectWriter out(sink);
    TAVO_TRY(out.open());
    TAVO_TRY(out.field("color", Ordered(row.color)));
    TAVO_TRY(out.field("total_power", number(row.total_power)));
    TAVO_TRY(out.field("average_power", number(row.average_power)));
    TAVO_TRY(out.field("card_count", number(row.card_count)));
    TAVO_TRY(out.field("share_pct", number(row.share_pct)));
    return out.close();
}

Result<void> write_json(const Suggestion& s, json::Sink& sink) {
    ObjectWriter out(sink);
    TAVO_TRY(out.open());
    const auto emit = [&](std::string_view key, const Ordered& value) {
        return out.field(key, value);
    };
    // The key has to go through the object writer, which tracks the commas; the list then goes
    // directly to the same sink as that key's value.
    const auto scores = [&](std::string_view key) -> Result<void> {
        TAVO_TRY(out.key(key));
        return write_list(s.source_scores, sink);
    };
    TAVO_TRY(suggestion_members(s, emit, scores));
    return out.close();
}

// The list overloads add only brackets and commas around the single-record writers, so a list
// element has the same text as a record written alone.
Result<void> write_json(const std::vector<SourceScore>& scores, json::Sink& sink) {
    return write_list(scores, sink);
}
Result<void> write_json(const std::vector<ColorPower>& rows, json::Sink& sink) {
    return write_list(rows, sink);
}
Result<void> write_json(const std::vector<Suggestion>& suggestions, json::Sink& sink) {
    return write_list(suggestions, sink);
}

}  // namespace tavo_draft
