/*
 * Scores how well the cards drafted so far support the set mechanics printed on a candidate card,
 * and returns a small bounded adjustment with notes that explain it. apply is the entry: it leaves
 * early in the cases it does not judge, then collects the on-colour pool facts in a Context. The
 * term functions read that Context, do nothing unless their trigger phrase is in the card's text,
 * and otherwise put a value or a bare note into the shared Terms. Matching is substring search on
 * lower-cased front faces, so phrases added here must be lower case.
 */
#include "draft/ranking/lci_mechanics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

#include "base/text.hpp"
#include "draft/ranking/lci_facts.hpp"
#include "draft/ranking/number_format.hpp"

namespace tavo_draft::lci {
namespace {

using Notes = std::vector<std::string>;

// A smaller pool gives neither an adjustment nor a note.
constexpr std::size_t k_min_pool = 5;
// Limits the sum, not the single terms: +1.0 for artifacts and +0.9 for descend come back as 1.5,
// while their notes still show the separate values.
constexpr double k_bound = 1.5;
constexpr std::string_view k_incomplete =
    "LCI support facts incomplete for this mixed pool; no set-mechanic adjustment applied";

// A fact with its front texts lowered once for the process.
struct Known {
    // Points into the table behind FACTS(), which is not changed or destroyed, so the pointer
    // holds for the life of the process.
    const Fact* fact = nullptr;
    std::string type;
    std::string text;
    bool artifact_source = false;
};

// Built on the first call from FACTS(), which that call also builds if need be. Later calls read
// an unchanging table.
const std::unordered_map<std::uint32_t, Known>& known_facts() {
    // Never destroyed: detached worker threads may still read it while the process exits.
    static const auto& k_known = *new std::unordered_map<std::uint32_t, Known>([] {
        std::unordered_map<std::uint32_t, Known> out;
        out.reserve(FACTS().size());
        for (const auto& [id, fact] : FACTS()) {
            out.emplace(id, Known{&fact, front_text(fact.type_line), front_text(fact.oracle_text),
                                  fact.artifact_source()});
        }
        return out;
    }());
    return k_known;
}

// Null means that the built-in table has no such card, and callers must test for it.
const Known* known(std::uint32_t id) {
    const auto& table = known_facts();
    const auto it = table.find(id);
    return it == table.end() ? nullptr : &it->second;
}

bool has(std::string_view text, std::string_view phrase) {
    return text.find(phrase) != std::string_view::npos;
}

template <std::size_t N>
bool has_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
    return std::any_of(phrases.begin(), phrases.end(), [&](auto p) { return has(text, p); });
}

// True when the lean contains every letter of the colour: "WU" fits "WUB", "WG" does not fit "WU".
// An empty colour fits any lean, so colourless cards count as on-colour. The comparison is
// case-sensitive.
bool letters_in(std::string_view color, std::string_view lean) {
    return std::all_of(color.begin(), color.end(), [&](char c) { return has(lean, {&c, 1}); });
}

// What every term reads: the scored card's text and the on-colour pool facts (copies repeat).
struct Context {
    // A view into the known_facts() table, not a copy, which is why a Context is cheap to build.
    std::string_view text;
    std::vector<const Known*> pool;
    std::size_t count(bool (*pred)(const Known&)) const {
        return static_cast<std::size_t>(
            std::count_if(pool.begin(), pool.end(), [&](const Known* k) { return pred(*k); }));
    }
};

class Terms {
  public:
    void add(double value, std::string note) {
        m_total += value;
        m_notes.push_back(std::move(note));
    }
    // Explains without scoring; the total stays as it is.
    void note(std::string_view note) { m_notes.emplace_back(note); }
    // Callable on an rvalue alone, because it moves the notes out and leaves the object spent.
    std::pair<double, Notes> finish() && {
        return {std::clamp(m_total, -k_bound, k_bound), std::move(m_notes)};
    }

  private:
    double m_total = 0;
    Notes m_notes;
};

bool is_creature(const Known& k) {
    return has(k.type, "creature");
}
// Looks at the type line, so a creature with Cave in its name is not counted, nor is an ordinary
// land.
bool is_cave_land(const Known& k) {
    return has(k.type, "land") && has(k.type, "cave");
}
bool is_artifact_source(const Known& k) {
    return k.artifact_source;
}

// A term met when at least three pool facts support it; the note takes the count and the value.
struct CountTerm {
    std::array<std::string_view, 4> triggers;  // unused slots are empty
    bool (*supports)(const Known&);
    // Added when support is sufficient; the next field is added when it is not, and is a penalty
    // in the four tables below.
    double met;
    double otherwise;
    // Must hold two placeholders, the count first and then the formatted value.
    std::string_view note;
};

void count_term(const Context& c, Terms& t, const CountTerm& term) {
    // Empty slots have to be skipped, because searching for an empty string succeeds in any text
    // and would trigger the term for every card.
    const bool triggered =
        std::any_of(term.triggers.begin(), term.triggers.end(),
                    [&](std::string_view p) { return !p.empty() && has(c.text, p); });
    if (!triggered) return;
    const std::size_t n = c.count(term.supports);
    // With the artifact table, three sources give +1.0 and two give -0.5; there is nothing in
    // between.
    const double value = n >= 3 ? term.met : term.otherwise;
    // fmt::runtime turns off the compile-time format check, so a malformed note in a table shows
    // up only when the term is triggered.
    t.add(value, fmt::format(fmt::runtime(term.note), n, signed_one_decimal(value)));
}

bool explores(const Known& k) {
    static constexpr std::array<std::string_view, 4> k_sources{"create a map token", "it explores",
                                                               "this creature explores",
                                                               "creatures you control explore"};
    return has_any(k.text, k_sources);
}

// Two ways to qualify: a creature or artifact of mana value 2 or less, or a card of any cost that
// makes tokens. A five-mana creature that creates a Treasure token qualifies by the second.
bool fodder_source(const Known& k) {
    static constexpr std::array<std::string_view, 3> k_tokens{"creature token", "map token",
                                                              "treasure token"};
    const bool cheap =
        k.fact->mana_value <= 2 && (has(k.type, "creature") || has(k.type, "artifact"));
    // Asking for "create" keeps out cards that merely mention a token. The word "creature" does
    // not contain it, so it cannot satisfy this by accident.
    return cheap || (has(k.text, "create") && has_any(k.text, k_tokens));
}

constexpr CountTerm k_artifacts{
    {"whenever an artifact you control enters"},
    is_artifact_source,
    1.0,
    -0.5,
    "LCI artifacts: {} on-color artifact sources drafted; support heuristic {}"};
constexpr CountTerm k_explore{
    {"whenever a creature you control explores"},
    explores,
    1.0,
    -0.5,
    "LCI explore: {} on-color explorers / Map sources drafted ({}); Map activations still cost "
    "mana"};
// The singular and plural phrases are both needed, since "caves you control" does not contain
// "cave you control".
constexpr CountTerm k_caves{
    {"caves you control", "cave you control", "mana from a cave"},
    is_cave_land,
    0.9,
    -0.8,
    "LCI Caves: {} Cave lands drafted ({}); ordinary lands and Cave-named creatures do not count"};
constexpr CountTerm k_fodder{
    {"sacrifice another creature or artifact", "sacrifice an artifact or creature",
     "tap two untapped artifacts and/or creatures"},
    fodder_source,
    0.8,
    -0.4,
    "LCI sacrifice / tap fodder: {} cheap permanents or token sources drafted ({}); tokens help "
    "these costs, not descend"};

void descend(const Context& c, Terms& t) {
    static constexpr std::array<std::string_view, 4> k_triggers{
        "descend 4", "descend 8", "fathomless descent", "descended this turn"};
    if (!has_any(c.text, k_triggers)) return;
    // Whatever is neither an instant nor a sorcery counts as a permanent card, lands included.
    const std::size_t permanents =
        c.count([](const Known& k) { return !has(k.type, "instant") && !has(k.type, "sorcery"); });
    // The trailing space lets "mill two cards" match but not "mills". A text that says "target
    // player" anywhere is left out, even if it also mills its owner.
    const std::size_t mill = c.count([](const Known& k) {
        return has(k.text, "mill ") && !has(k.text, "target player") &&
               !has(k.text, "opponent mills");
    });
    // Avoids dividing by zero when no pool card is on-colour; the share is then 0 and the term
    // gives the penalty.
    const double facts = c.pool.empty() ? 1.0 : static_cast<double>(c.pool.size());
    const double share = static_cast<double>(permanents) / facts;
    // Both conditions must hold. With two mill sources, 7 permanents out of 10 give a share of
    // 0.70 and +0.9, while 6 out of 10 give 0.60 and -0.5.
    const double value = mill >= 2 && share >= 0.65 ? 0.9 : -0.5;
    // Affects the wording alone. The first match wins, so a card that mentions both "descend 8"
    // and "descend 4" is labelled 8.
    const std::string_view label = has(c.text, "descended this turn") ? "this-turn"
                                   : has(c.text, "descend 8")         ? "8"
                                   : has(c.text, "descend 4")         ? "4"
                                                                      : "fathomless";
    t.add(value, fmt::format("LCI descend ({}): {} permanent cards and {} self-mill sources "
                             "drafted; tokens do not count as permanent cards, thresholds are "
                             "not guaranteed ({})",
                             label, permanents, mill, signed_one_decimal(value)));
}

void craft_with_material(const Context& c, Terms& t) {
    const bool artifact = has(c.text, "craft with artifact");
    // Other craft costs are left to other_craft, which tests for the same two phrases so that a
    // card is not scored by both. "Craft with two creatures" does not match here.
    if (!artifact && !has(c.text, "craft with creature")) return;
    // If the text holds both phrases, the artifact one decides what is counted.
    const std::size_t n = artifact ? c.count(is_artifact_source) : c.count(is_creature);
    const double value = n >= 3 ? 0.6 : -0.6;
    t.add(value, fmt::format("LCI craft: {} drafted {} material sources ({}); must exile "
                             "materials and pay the craft cost",
                             n, artifact ? "artifact" : "creature", signed_one_decimal(value)));
}

void tribes(const Context& c, Terms& t) {
    // The two tribes are judged separately, so a card that refers to both receives two values and
    // two notes.
    for (const std::string_view tribe :
         {std::string_view("dinosaur"), std::string_view("pirate")}) {
        // The rules text must refer to the tribe; being a Dinosaur by type is not enough to
        // trigger the term.
        const bool applies = has(c.text, fmt::format("another {}", tribe)) ||
                             has(c.text, fmt::format("a {} you control", tribe)) ||
                             has(c.text, fmt::format("target {}", tribe)) ||
                             has(c.text, fmt::format("reveal a {} card", tribe));
        if (!applies) continue;
        // Context::count takes a plain function pointer, which a lambda that captures tribe cannot
        // become, so the count is done directly.
        const auto n = static_cast<std::size_t>(std::count_if(
            c.pool.begin(), c.pool.end(), [&](const Known* k) { return has(k->type, tribe); }));
        // Two members give 0.4, three give 0.6, four or more stop at 0.8. None or one gives -0.3.
        const double value = n >= 2 ? std::min(0.2 * static_cast<double>(n), 0.8) : -0.3;
        t.add(value, fmt::format("LCI {}s: {} on-color tribe members drafted ({})", tribe, n,
                                 signed_one_decimal(value)));
    }
}

// Reads the digits after the first "discover ": "discover 5" gives 5, "discover x" gives nothing.
std::optional<std::uint32_t> discover_number(std::string_view text) {
    constexpr std::string_view k_word = "discover ";
    const auto at = text.find(k_word);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at + k_word.size());
    std::size_t len = 0;
    while (len < rest.size() && rest[len] >= '0' && rest[len] <= '9') ++len;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + len, n);
    // No digits, or a number too large for 32 bits, counts as no number, and the discover term is
    // then skipped.
    if (len == 0 || ec != std::errc() || end != rest.data() + len) return std::nullopt;
    return n;
}

// Takes the raw pool beside the Context because evidence is looked up by card id, which Known does
// not hold. on_colour runs parallel to pool and must have the same length.
void discover(const Context& c, const std::vector<std::uint32_t>& pool,
              const std::vector<bool>& on_colour, const EvidenceMap& evidence, Terms& t) {
    const auto n = discover_number(c.text);
    if (!n) return;
    const double limit = static_cast<double>(*n);
    std::vector<std::uint32_t> hits;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const Known* k = known(pool[i]);
        // The limit is inclusive: discover 4 admits mana value 4. Repeated copies are each added,
        // which weights the average towards them.
        if (on_colour[i] && k != nullptr && !has(k->type, "land") && k->fact->mana_value <= limit) {
            hits.push_back(pool[i]);
        }
    }
    const std::size_t count = hits.size();
    // Two hits or fewer leave a note without a value, so a small sample cannot move the score.
    if (count <= 2) {
        t.note(
            fmt::format("LCI discover {}: only {} eligible nonland cards drafted; too early to "
                        "assess hit quality",
                        *n, count));
        return;
    }
    double sum = 0;
    std::size_t missing = 0;
    for (const std::uint32_t id : hits) {
        const auto it = evidence.find(id);
        if (it == evidence.end()) {
            ++missing;
        } else {
            sum += it->second.power;
        }
    }
    // A single hit without evidence cancels the whole adjustment; an average of the remaining ones
    // is not used in its place.
    if (missing > 0) {
        t.note(
            fmt::format("LCI discover {}: canonical intrinsic quality unavailable for {} of {} "
                        "eligible hits; no quality adjustment applied",
                        *n, missing, count));
        return;
    }
    double baseline = 0;
    for (const auto& [id, entry] : evidence) baseline += entry.power;
    // The divisor cannot be zero: at least three hits were found in evidence to get this far.
    baseline /= static_cast<double>(evidence.size());
    const double average = sum / static_cast<double>(count);
    // Compares the hits with the mean of all evidence: an average 2 above it gives 0.24, and a gap
    // of 5 or more either way reaches the limit of 0.6.
    const double value = std::clamp(0.12 * (average - baseline), -0.6, 0.6);
    t.add(value, fmt::format("LCI discover {}: {} eligible nonland cards, average canonical Tavo "
                             "Power {} ({}); hit-quality heuristic, not a guaranteed cast",
                             *n, count, one_decimal(average), signed_one_decimal(value)));
}

// Counts types, not cards: two Vampires add 1, while one card with two of these types adds 2. The
// result lies between 0 and 4.
std::size_t distinct_required_types(const Context& c) {
    std::size_t n = 0;
    for (const std::string_view word : {"dinosaur", "merfolk", "pirate", "vampire"}) {
        if (std::any_of(c.pool.begin(), c.pool.end(),
                        [&](const Known* k) { return has(k->type, word); })) {
            ++n;
        }
    }
    return n;
}

void other_craft(const Context& c, Terms& t) {
    // Artifact and creature costs have already been handled by craft_with_material.
    if (!has(c.text, "craft with") || has(c.text, "craft with artifact") ||
        has(c.text, "craft with creature")) {
        return;
    }
    struct Row {
        std::string_view phrase;
        std::string_view label;  // empty: a note-only row
        // The least count that earns the bonus; it is unused in rows without a label.
        std::size_t required;
        std::string_view note;
    };
    // The switch below selects by position in this array, so inserting or moving a row means
    // renumbering its cases. If two phrases fit, the earlier row is taken.
    static constexpr std::array<Row, 7> k_rows{{
        {"craft with two creatures", "creatures", 2, {}},
        {"craft with one or more dinosaurs", "Dinosaurs", 1, {}},
        {"craft with cave", "Cave lands", 1, {}},
        {"craft with island",
         {},
         0,
         "LCI craft: requires an Island to exile plus the activation cost; assess the final mana "
         "base, not just drafted nonbasic lands"},
        {"craft with four or more nonlands", "nonlands with activated abilities", 4, {}},
        {"craft with a dinosaur, a merfolk, a pirate, and a vampire",
         "distinct required creature types (Dinosaur, Merfolk, Pirate, Vampire)",
         4,
         {}},
        {"craft with one or more {5}",
         {},
         0,
         "LCI craft: Sunbird Effigy exiles one or more other permanents you control and/or cards "
         "from your graveyard and pays the {5} activation cost; its power/toughness and mana "
         "payoff scale with the colors among the exiled cards, so versatile permanents and "
         "graveyard cards are the materials"},
    }};
    const auto row = std::find_if(k_rows.begin(), k_rows.end(),
                                  [&](const Row& r) { return has(c.text, r.phrase); });
    if (row == k_rows.end()) {
        t.note(
            "LCI craft: unrecognized craft requirement; exile the printed materials and pay "
            "the activation cost, no drafted-support estimate");
        return;
    }
    // Must come before the switch, which has no case for the note-only rows 3 and 6 and would send
    // them to the default count.
    if (row->label.empty()) {
        t.note(row->note);
        return;
    }
    std::size_t n = 0;
    // Row 5, the one with four creature types, is handled by the default branch.
    switch (row - k_rows.begin()) {
        case 0:
            n = c.count(is_creature);
            break;
        case 1:
            n = c.count([](const Known& k) { return has(k.type, "dinosaur"); });
            break;
        case 2:
            n = c.count(is_cave_land);
            break;
        case 4:
            // A colon in the front text is taken as the sign of an activated ability.
            n = c.count([](const Known& k) { return !has(k.type, "land") && has(k.text, ":"); });
            break;
        default:
            n = distinct_required_types(c);
            break;
    }
    // For "craft with two creatures", two creatures in the pool give +0.5 and one gives -0.8.
    const double value = n >= row->required ? 0.5 : -0.8;
    t.add(value, fmt::format("LCI craft: {}/{} {} drafted ({}); materials must be available to "
                             "exile, not merely in the deck",
                             n, row->required, row->label, signed_one_decimal(value)));
}

}  // namespace

std::pair<double, std::vector<std::string>> apply(const Rating& card,
                                                  const std::vector<std::uint32_t>& pool,
                                                  const RatingsMap& ratings,
                                                  const RankOptions& options,
                                                  std::string_view lean) {
    const bool lci_set = tavo_base::text::ascii_lower(options.set) == "lci";
    // A card from another set is scored only if evidence has an entry for it. This exit and the
    // next three return zero with no note.
    if (!lci_set && !options.evidence.contains(card.mtga_id)) return {};
    if (pool.size() < k_min_pool) return {};
    if (!letters_in(card.color, lean)) return {};
    const Known* scored = known(card.mtga_id);
    if (scored == nullptr) return {};

    Context c{scored->text, {}};
    // Kept by pool position, including cards that do not enter the Context, because discover walks
    // the pool again by index.
    std::vector<bool> on_colour(pool.size(), false);
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const auto rating = ratings.find(pool[i]);
        // A card without a rating is not on-colour, whatever its facts say.
        on_colour[i] = rating != ratings.end() && letters_in(rating->second.color, lean);
        const Known* k = known(pool[i]);
        if (k != nullptr) {
            // An off-colour card with known facts is dropped quietly and does not block the
            // adjustment.
            if (on_colour[i]) c.pool.push_back(k);
            continue;
        }
        // A pool card without facts is acceptable only when it is rated and clearly off-colour.
        const bool off_colour_rated = rating != ratings.end() && !rating->second.color.empty() &&
                                      !letters_in(rating->second.color, lean);
        // One such card gives up the whole adjustment and returns this single note. A rated
        // colourless card without facts ends here too, since its empty colour counts as on-colour.
        if (!off_colour_rated) return {0.0, {std::string(k_incomplete)}};
    }

    Terms t;
    // The order of these calls is the order of the notes the caller receives.
    count_term(c, t, k_artifacts);
    descend(c, t);
    count_term(c, t, k_explore);
    craft_with_material(c, t);
    tribes(c, t);
    count_term(c, t, k_caves);
    count_term(c, t, k_fodder);
    discover(c, pool, on_colour, options.evidence, t);
    other_craft(c, t);
    return std::move(t).finish();
}

}  // namespace tavo_draft::lci
