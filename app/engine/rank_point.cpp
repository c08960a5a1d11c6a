/*
 * Turns rank points into JSON and back, and folds one list of them into another. Text is parsed
 * into a node tree and then read as a vector of points, while writing builds one ordered array and
 * dumps it. Both directions use the same nine keys, so a key changed on one side must change on
 * the other. Merging works in place on the first list.
 */
#include "app/engine/rank_point.hpp"

#include <algorithm>

#include "app/engine/history_file.hpp"
#include "log/record_fields.hpp"

namespace tavo_overlay_lib {

namespace fields = tavo_log::record_fields;
using tavo_base::Result;
using tavo_base::json::Node;

Result<RankPoint> RankPoint::read_json(const Node& node) {
    auto in = TAVO_TRY(fields::open_record(node, "RankPoint",
                                           {"captured_at_ms", "mode", "season_ordinal", "class",
                                            "level", "step", "wins", "losses", "draws"}));
    RankPoint out;
    out.captured_at_ms = TAVO_TRY(fields::required<std::uint64_t>(in, "captured_at_ms"));
    out.mode = TAVO_TRY(fields::required<std::string>(in, "mode"));
    out.season_ordinal = TAVO_TRY(fields::required<std::uint32_t>(in, "season_ordinal"));
    out.rank_class = TAVO_TRY(fields::required<std::string>(in, "class"));
    out.level = TAVO_TRY(fields::required<std::uint32_t>(in, "level"));
    out.step = TAVO_TRY(fields::required<std::uint32_t>(in, "step"));
    out.wins = TAVO_TRY(fields::required<std::uint32_t>(in, "wins"));
    out.losses = TAVO_TRY(fields::required<std::uint32_t>(in, "losses"));
    out.draws = TAVO_TRY(fields::required<std::uint32_t>(in, "draws"));
    return out;
}

nlohmann::ordered_json RankPoint::to_json() const {
    nlohmann::ordered_json out;
    out["captured_at_ms"] = captured_at_ms;
    out["mode"] = mode;
    out["season_ordinal"] = season_ordinal;
    out["class"] = rank_class;
    out["level"] = level;
    out["step"] = step;
    out["wins"] = wins;
    out["losses"] = losses;
    out["draws"] = draws;
    return out;
}

Result<std::vector<RankPoint>> read_rank_points(std::string_view text) {
    const Node root = TAVO_TRY(tavo_base::json::parse_node(text, history_parse_options(text.size())));
    return tavo_base::json::read<std::vector<RankPoint>>(root);
}

Result<std::string> rank_points_text(const std::vector<RankPoint>& points) {
    // Made an array explicitly: a default JSON value is null, so an empty history would not come
    // out as a list.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RankPoint& point : points) list.push_back(point.to_json());
    return tavo_base::json::dump_indented(list);
}

void merge_rank_points(std::vector<RankPoint>& ours, std::vector<RankPoint> theirs,
                       std::size_t cap) {
    for (RankPoint& point : theirs) {
        // Equality covers every field, so two points of the same time with 3 and 4 wins both stay.
        // The search also sees points just added, so a repeat within `theirs` goes in once.
        if (std::find(ours.begin(), ours.end(), point) == ours.end()) ours.push_back(std::move(point));
    }
    std::stable_sort(ours.begin(), ours.end(), [](const RankPoint& a, const RankPoint& b) {
        return a.captured_at_ms < b.captured_at_ms;
    });
    if (ours.size() > cap) {
        // The sort has put the oldest in front, so 5 points with a cap of 3 lose the first 2. The
        // size check keeps the iterator from moving before the beginning.
        ours.erase(ours.begin(), ours.end() - static_cast<std::ptrdiff_t>(cap));
    }
}

}  // namespace tavo_overlay_lib
