// The profile's colour archetypes: the colours of each recorded deck, one archetype per decided
// match, and the rows in their fixed order.

#include <algorithm>
#include <limits>

#include "app/history/json_fields.hpp"
#include "app/history/profile_sections.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib::personal_profile {
namespace {

// The sequence matters as well as the letters: `colour_string` walks it, so a deck of blue and
// white reads "WU" whichever card came first.
constexpr std::string_view k_colour_letters = "WUBRG";

// Lower case is not accepted, so callers must convert to upper case first, as `mana_symbols` does.
bool colour_letter(std::string_view text) {
    return text.size() == 1 && k_colour_letters.find(text[0]) != std::string_view::npos;
}

// The upper-cased symbols of a braces cost: "{2}{w}{W/P}" gives 2, W, W/P.
std::vector<std::string> mana_symbols(std::string_view cost) {
    std::vector<std::string> out;
    std::size_t at = cost.find('{');
    while (at != std::string_view::npos) {
        // The text is cut at the next opening brace before a closing one is sought, so an unclosed
        // symbol cannot swallow its neighbour: "{B{U}" gives only U. Text after a closing brace is
        // dropped.
        const std::size_t next = cost.find('{', at + 1);
        const std::string_view part = cost.substr(at + 1, next == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : next - at - 1);
        const std::size_t close = part.find('}');
        if (close != std::string_view::npos) {
            std::string symbol(part.substr(0, close));
            for (char& c : symbol) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            out.push_back(std::move(symbol));
        }
        at = next;
    }
    return out;
}

// Digits with an optional leading "+" that fit in 32 bits.
bool reads_as_u32(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps `value` within 32 bits before the next multiplication,
        // so the 64-bit arithmetic cannot overflow however long the text is.
        if (value > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    return true;
}

// The parts are views into `symbol`, which must outlive them. Empty parts are kept: "W/" gives "W"
// and an empty text, and a symbol without a slash gives itself.
std::vector<std::string_view> split_parts(std::string_view symbol) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = symbol.find('/', start);
        parts.push_back(symbol.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

std::string colour_string(const std::set<char>& letters) {
    std::string out;
    for (const char letter : k_colour_letters) {
        if (letters.contains(letter)) out.push_back(letter);
    }
    // An empty set means colourless, so the result is never an empty string.
    return out.empty() ? std::string("C") : out;
}

MatchArchetype unknown_archetype() {
    return MatchArchetype{.key = "unknown", .label = "Unknown", .classified = false};
}

}  // namespace

// A first pass over the spells collects required letters, hybrid choices and the cards' own
// colours. The hybrids are judged only afterwards, because whether one adds colours depends on the
// required letters of the whole deck.
std::string deck_colors(std::span<const history_decks::RecordedDeckCard> cards) {
    struct HybridChoice {
        std::set<char> letters;
        // Set when some part of the symbol can be paid without coloured mana, as in `{2/B}` or
        // `{W/P}`.
        bool free_payment = false;
    };
    std::set<char> required;
    std::set<char> identity;
    std::vector<HybridChoice> hybrids;
    for (const auto& card : cards) {
        if (card.is_land) continue;
        std::set<char> card_letters;
        for (const std::string& colour : card.colors) {
            if (colour.size() != 1) continue;
            const char letter = colour[0] >= 'a' && colour[0] <= 'z'
                                    ? static_cast<char>(colour[0] - 'a' + 'A')
                                    : colour[0];
            if (k_colour_letters.find(letter) != std::string_view::npos) card_letters.insert(letter);
        }
        // Kept for every spell but used only when neither required letters nor hybrids give a
        // colour.
        identity.insert(card_letters.begin(), card_letters.end());
        std::set<char> hybrid_letters;
        for (const std::string& symbol : mana_symbols(card.mana_cost.value_or(""))) {
            if (symbol.find('/') == std::string::npos) {
                if (colour_letter(symbol)) required.insert(symbol[0]);
                continue;
            }
            HybridChoice choice;
            for (const std::string_view part : split_parts(symbol)) {
                if (colour_letter(part)) choice.letters.insert(part[0]);
                if (part == "C" || part == "P" || reads_as_u32(part)) choice.free_payment = true;
            }
            hybrid_letters.insert(choice.letters.begin(), choice.letters.end());
            hybrids.push_back(std::move(choice));
        }
        // A card's own colour counts as required unless one of its hybrid symbols explains it.
        // This covers cards with a missing or unreadable cost, while the W of a `{W/P}` card stays
        // optional.
        for (const char letter : card_letters) {
            if (!hybrid_letters.contains(letter)) required.insert(letter);
        }
    }
    // Hybrids are compared with `required` and not with the growing `result`, so their order has
    // no effect: `{W/U}` and `{U/B}` with nothing required give WUB either way.
    std::set<char> result = required;
    for (const HybridChoice& choice : hybrids) {
        if (choice.free_payment) continue;
        const bool shares = std::any_of(choice.letters.begin(), choice.letters.end(),
                                        [&](char letter) { return required.contains(letter); });
        if (!shares) result.insert(choice.letters.begin(), choice.letters.end());
    }
    // A deck whose only colour symbol is `{G/P}` arrives here with an empty result and reads "G"
    // from the card's colours.
    return colour_string(result.empty() ? identity : result);
}

std::tuple<std::uint8_t, std::size_t, std::string> archetype_order(std::string_view key) {
    if (key == "unknown") return {2, 0, "unknown"};
    if (key == "mixed") return {3, 0, "mixed"};
    // Tuples compare from left to right: group, then length, then bytes. The colourless "C"
    // therefore sorts among the single letters, between "B" and "G".
    return {1, key.size(), std::string(key)};
}

MatchArchetype match_archetype(const MatchRecord& record,
                               std::span<const history_decks::RecordedGameDeck* const> games) {
    const std::uint64_t total =
        static_cast<std::uint64_t>(record.games_won) + static_cast<std::uint64_t>(record.games_lost);
    // A deck count that differs from the games played leaves the match unknown. Refusing a total
    // of 0 also guarantees that the loop runs at least once, so `colours` holds a value when it is
    // read at the end.
    if (total == 0 || games.size() != total) return unknown_archetype();
    std::optional<std::string> colours;
    bool mixed = false;
    for (const history_decks::RecordedGameDeck* game : games) {
        const bool usable = game->metadata_complete &&
                            std::none_of(game->cards.begin(), game->cards.end(), [](const auto& c) {
                                return history_decks::unusable_card_name(c.name);
                            });
        // Returning at once makes unknown take precedence over mixed, even when earlier games
        // already differed.
        if (!usable) return unknown_archetype();
        std::string these = deck_colors(game->cards);
        if (!colours) {
            colours = std::move(these);
        } else if (*colours != these) {
            // The loop goes on after a difference, because a later game may still turn the match
            // unknown.
            mixed = true;
        }
    }
    // The row has its own key, but `classified` stays false, so the match counts as unclassified
    // in the coverage.
    if (mixed) return MatchArchetype{.key = "mixed", .label = "Mixed", .classified = false};
    return MatchArchetype{.key = *colours, .label = *colours, .classified = true};
}

// Adds one match to its row and is meant to run once per decided match, since anything that is not
// a win counts as a loss here.
void accumulate_archetype(ArchetypeMap& map, const MatchArchetype& archetype,
                          const MatchRecord& record) {
    auto [it, created] = map.try_emplace(archetype.key);
    ArchetypeAccumulator& acc = it->second;
    if (created) acc.label = archetype.label;
    ++acc.matches;
    (record.won ? acc.wins : acc.losses) += 1;
    // A record without a run id adds to the matches but not to the runs. The event id is stored
    // beside the run id.
    if (record.run_id) acc.runs.emplace(*record.run_id, record.event_id);
}

std::vector<ArchetypeView> archetype_rows(const ArchetypeMap& map) {
    std::vector<ArchetypeView> rows;
    for (const auto& [key, acc] : map) {
        rows.push_back(ArchetypeView{.key = key,
                                     .colors = acc.label,
                                     .matches = acc.matches,
                                     .wins = acc.wins,
                                     .losses = acc.losses,
                                     .win_rate = history_json::percentage(acc.wins, acc.wins + acc.losses),
                                     .runs = acc.runs.size()});
    }
    // The map's own key order would place "mixed" and "unknown" by spelling, so the rows are
    // sorted again. Keys are unique, so no two rows tie and the order is the same each time.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return archetype_order(a.key) < archetype_order(b.key);
    });
    return rows;
}

}  // namespace tavo_overlay_lib::personal_profile
