/*
 * Keeps a per-card memory of observed win rates, rewritten for a batch of card ids at a time. A
 * rate passes a range check first, and the evidence note is then cut down to a label from which
 * the format is read. A card that fails the check or has no evidence is erased, so no stale number
 * stays. State lives in the map the caller passes in.
 */
#include "app/engine/native_observations.hpp"

#include <array>
#include <cmath>

#include "base/text.hpp"

namespace tavo_overlay_lib {

namespace {

constexpr std::string_view k_marker = "sparse raw observation:";
// Earlier entries win when a label holds several: "Sealed PremierDraft (9 games)" gives
// PremierDraft.
constexpr std::array<std::string_view, 5> k_known_formats = {
    "PremierDraft", "QuickDraft", "TradDraft", "TraditionalDraft", "Sealed"};

// Zero and negative values pass, unlike in the rate check, because a drawn improvement can be
// below zero.
std::optional<double> finite(const std::optional<double>& value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

}  // namespace

std::optional<double> usable_gih_rate(const std::optional<double>& rate) {
    if (rate && std::isfinite(*rate) && *rate > 0.0 && *rate <= 1.0) return rate;
    return std::nullopt;
}

std::string observation_source_label(std::string_view note) {
    std::string_view label = note;
    // The marker is cut off before the semicolon search, since the text in front of it usually
    // holds a semicolon of its own.
    if (const std::size_t at = note.rfind(k_marker); at != std::string_view::npos) {
        label = note.substr(at + k_marker.size());
    }
    if (const std::size_t cut = label.find(';'); cut != std::string_view::npos) {
        label = label.substr(0, cut);
    }
    return std::string(tavo_base::text::trim(label));
}

std::string observation_format(std::string_view label, std::string_view format) {
    // Only whole words match, so "QuickDraft," with its comma is not a known format.
    const auto words = tavo_base::text::split_whitespace(label);
    for (const std::string_view known : k_known_formats) {
        for (const std::string_view word : words) {
            if (word == known) return std::string(known);
        }
    }
    if (!tavo_base::text::trim(format).empty()) return std::string(format);
    return "unknown";
}

void remember_native_observations(NativeObservations& observations, std::string_view format,
                                  std::span<const std::uint32_t> ids,
                                  const tavo_draft::RatingsMap& ratings,
                                  const tavo_draft::EvidenceMap& evidence) {
    if (ids.empty()) return;
    // Most cards share their source's note: its label and format are read once per run of it.
    std::string_view last_note;
    std::string label;
    std::string label_format;
    // Needed for an empty first note: it equals the initial `last_note`, and without this flag its
    // format would stay empty instead of becoming `format` or "unknown".
    bool read_any = false;
    for (const std::uint32_t id : ids) {
        const auto row = ratings.find(id);
        const auto proof = evidence.find(id);
        const std::optional<double> rate =
            row == ratings.end() ? std::nullopt : usable_gih_rate(row->second.ever_drawn_win_rate);
        // Past this check `row` is a real entry, because a missing row yields no rate.
        if (!rate || proof == evidence.end()) {
            observations.erase(id);
            continue;
        }
        if (!read_any || proof->second.source != last_note) {
            last_note = proof->second.source;
            label = observation_source_label(last_note);
            label_format = observation_format(label, format);
            read_any = true;
        }
        observations[id] = NativeGihObservation{
            .iwd = finite(row->second.drawn_improvement_win_rate),
            .alsa = finite(row->second.avg_seen),
            .gih_source = label,
            .gih_format = label_format,
            .gih_sample_size = row->second.ever_drawn_game_count,
            .gih_wr = *rate,
            .gih_proxy = proof->second.proxy,
        };
    }
}

}  // namespace tavo_overlay_lib
