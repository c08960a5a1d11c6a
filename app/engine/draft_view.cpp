// The draft view's two JSON forms and the colour signals of the first pack.

#include "app/engine/draft_view.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "app/deck/deck_json.hpp"
#include "draft/ranking/pool_context.hpp"

namespace tavo_overlay_lib {

namespace {

// A list of ranking records written through the ranking's own JSON value, in both forms.
template <class List>
struct RankingJson {
    // Held by reference, so a wrapper must not outlive the view whose list it names; here each is
    // a temporary used within one visit call.
    const List& list;

    nlohmann::ordered_json to_ordered_json() const { return tavo_draft::to_json(list); }
    void write_compact(tavo_log::compact::Writer& out) const {
        // Building the ordered value first makes the compact text follow the same conversion as
        // the in-memory form, at the cost of a temporary JSON tree.
        tavo_log::compact::write_value(to_ordered_json(), out);
    }
};

// The one field list of the view, in its key order.
template <class Visit>
void visit_view(const DraftView& view, Visit&& visit) {
    // Both JSON forms run through this list, so a field added, renamed or moved here changes both
    // at once.
    visit("pool_stats", view.pool_stats);
    visit("set", view.set);
    visit("format", view.format);
    visit("pick_label", view.pick_label);
    visit("pool_size", view.pool_size);
    visit("pool_colors", view.pool_colors);
    visit("pool_note", view.pool_note);
    visit("synergy_note", view.synergy_note);
    visit("rating_sources", view.rating_sources);
    visit("ratings_age_hours", view.ratings_age_hours);
    visit("signals", view.signals);
    visit("color_power", RankingJson<std::vector<tavo_draft::ColorPower>>{view.color_power});
    // This vector is a temporary that ends with the call, so a visitor must use the member at once
    // and keep no reference to it.
    visit("curve", std::vector<std::uint32_t>(view.curve.begin(), view.curve.end()));
    visit("curve_note", view.curve_note);
    visit("pick_verdict", view.pick_verdict);
    visit("pick_comparison", view.pick_comparison);
    visit("last_pick", view.last_pick);
    visit("pack_pending", view.pack_pending);
    visit("cards", RankingJson<std::vector<tavo_draft::Suggestion>>{view.cards});
    visit("catalog_revision", view.catalog_revision);
    visit("source_revision", view.source_revision);
    visit("catalog_source", view.catalog_source);
    visit("catalog_status", view.catalog_status);
    visit("catalog_freshness", view.catalog_freshness);
    visit("catalog_offline", view.catalog_offline);
    visit("potential_builds", view.potential_builds);
}

}  // namespace

nlohmann::ordered_json DraftView::to_ordered_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // The ordered JSON object keeps insertion order, so the keys come out as visit_view lists
    // them.
    visit_view(*this, [&out](std::string_view name, const auto& member) {
        out[std::string(name)] = tavo_log::compact::field_json(member);
    });
    return out;
}

void DraftView::write_compact(tavo_log::compact::Writer& out) const {
    out.begin_object();
    visit_view(*this, [&out](std::string_view name, const auto& member) {
        out.key(name);
        tavo_log::compact::write_field_value(out, member);
    });
    out.end_object();
}

tavo_base::Result<std::string> DraftView::to_json_text() const {
    return deck_json::compact_text(*this);
}

std::string draft_pick_label(std::uint32_t pack_index, std::uint32_t pick_index) {
    // Widening to 64 bits before adding 1 keeps the largest 32-bit index from wrapping round to 0.
    return fmt::format("Pack {} Pick {}", std::uint64_t{pack_index} + 1,
                       std::uint64_t{pick_index} + 1);
}

DraftSignal no_signals_row() {
    return DraftSignal{
        .color = "",
        .strength = "Signals",
        .note = "Signals use above-rate cards still available from P1P4 onward.",
    };
}

// Sums a weight and a count per colour over the qualifying packs, then ranks the colours that were
// counted by weight. A card present in several of those packs adds to the sums each time.
std::vector<DraftSignal> draft_signals(const std::vector<SeenDraftPack>& seen_packs,
                                       const tavo_draft::RatingsMap& ratings) {
    // Indexed W, U, B, R, G, so ties keep that order under the stable sort below.
    std::array<double, 5> weight{};
    std::array<std::uint32_t, 5> count{};
    if (!ratings.empty()) {
        for (const SeenDraftPack& pack : seen_packs) {
            // Indexes are 0-based, so this skips the first three picks; it also keeps the unsigned
            // subtraction below from wrapping.
            if (pack.pack_index != 0 || pack.pick_index <= 2) continue;
            const double late = static_cast<double>(pack.pick_index - 2);
            for (const std::uint32_t id : pack.card_ids) {
                const auto found = ratings.find(id);
                if (found == ratings.end()) continue;
                const std::optional<double>& rate = found->second.ever_drawn_win_rate;
                // The negated comparison rejects a NaN rate as well as a low one.
                if (!rate || !(*rate >= 0.545)) continue;
                std::vector<int> colors;
                for (const char c : found->second.color) {
                    const int index = tavo_draft::color_index(c);
                    if (index >= 0) colors.push_back(index);
                }
                // A card without a recognised colour points to no lane, and the division below
                // needs a nonzero size.
                if (colors.empty()) continue;
                // Later sightings weigh more, and a multicolour card splits its weight evenly. A
                // two-colour card rated 0.57 at pick index 5 gives 3.0 * 3 / 2 = 4.5 to each
                // colour.
                const double w =
                    (*rate - 0.54) * 100.0 * late / static_cast<double>(colors.size());
                for (const int index : colors) {
                    weight[static_cast<std::size_t>(index)] += w;
                    // The count is not split: a two-colour card adds one to both colours.
                    count[static_cast<std::size_t>(index)] += 1;
                }
            }
        }
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < 5; ++i) {
        if (count[i] > 0) order.push_back(i);
    }
    if (order.empty()) return {no_signals_row()};
    std::stable_sort(order.begin(), order.end(),
                     [&weight](std::size_t a, std::size_t b) { return weight[a] > weight[b]; });
    std::vector<DraftSignal> signals;
    // The order is already strongest first, so the cut at two drops the weakest colours.
    for (std::size_t k = 0; k < order.size() && k < 2; ++k) {
        const std::size_t i = order[k];
        const std::string color(1, tavo_draft::k_color_letters[i]);
        // The label depends on the summed weight, not the count: one single-colour card at pick
        // index 3 gives about 3.0 when rated 0.57, above the 2.0 threshold, but about 1.0 when
        // rated 0.55.
        signals.push_back(DraftSignal{
            .color = color,
            .strength = weight[i] >= 2.0 ? "Open-lane evidence" : "Possible signal",
            .note = fmt::format("{} above-rate {} card{} seen late in pack 1.", count[i], color,
                                count[i] == 1 ? "" : "s"),
        });
    }
    return signals;
}

}  // namespace tavo_overlay_lib
