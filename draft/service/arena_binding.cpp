/*
 * Rewrites a snapshot keyed by browser card ids so that it is keyed by the game's own card ids.
 * Cards are matched by canonical front name, mana cost and colors, which gives a sorted list of id
 * pairs; one browser id may pair with several game ids. The pairs determine a binding revision,
 * which the power text needs for its new catalog revision. The power text, the metadata text and
 * the in-memory maps are then each rebuilt from the same pairs. Any failure gives up the whole
 * binding, so no partly bound snapshot is returned.
 */
#include "draft/service/arena_binding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <tuple>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "cards/card_db.hpp"
#include "draft/catalog/bundle_hash.hpp"
#include "draft/catalog/power.hpp"
#include "draft/catalog/text_rules.hpp"

namespace tavo_draft::arena_catalog {

using catalog::Snapshot;
using nlohmann::json;
using tavo_base::fail;
using tavo_base::Result;

namespace {

// Three-byte UTF-8 forms of the characters the folding replaces, and what replaces them.
struct Fold {
    std::string_view from;
    std::string_view to;
};
// No sequence is a prefix of another, so the order of the entries does not matter.
constexpr std::array<Fold, 5> k_folds{{
    {"\xE2\x80\x98", "'"},    // U+2018
    {"\xE2\x80\x99", "'"},    // U+2019
    {"\xE2\x80\x9C", "\""},   // U+201C
    {"\xE2\x80\x9D", "\""},   // U+201D
    {"\xE2\x80\xA6", "..."},  // U+2026
}};

// The search goes on after the inserted text, so a replacement that contains the searched text
// cannot loop for ever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A JSON integer that is not negative; fractions, texts and negative numbers are none.
std::optional<std::uint64_t> non_negative_integer(const json& value) {
    // The JSON library keeps unsigned and signed integers apart. Values above the signed maximum
    // exist only in the unsigned form, so that form is tested first and returned without a signed
    // conversion.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

// A row that is no object, an absent key and an unusable value all give nullopt.
std::optional<std::uint64_t> member_id(const json& row, const char* key) {
    if (!row.is_object()) return std::nullopt;
    const auto it = row.find(key);
    if (it == row.end()) return std::nullopt;
    return non_negative_integer(*it);
}

bool is_game_id(std::uint32_t id) {
    return id >= 1 && id <= catalog::k_max_native_card_id;
}

// The shared metadata document; it is an object whose "cards" member is an object.
Result<json> read_shared_metadata(std::string_view text) {
    auto parsed = tavo_base::json::parse(text);
    if (!parsed) return fail("invalid shared metadata: " + parsed.error());
    // end() stands for "not found" when the document is no object, so one test covers both cases.
    // Later code looks up "cards" without checking again and relies on this.
    const auto cards = parsed->is_object() ? parsed->find("cards") : parsed->end();
    if (cards == parsed->end() || !cards->is_object()) return fail("shared metadata cards missing");
    return std::move(*parsed);
}

// What tells two printings of one canonical name apart.
using PrintingIdentity = std::tuple<std::string, std::vector<std::string>, std::string>;

// Colors are sorted because their order carries no meaning, and only the front half of the type
// line counts. Reprints that differ in nothing but their id therefore compare equal.
PrintingIdentity printing_identity(const tavo_cards::Card& card) {
    std::vector<std::string> colors = card.colors;
    std::sort(colors.begin(), colors.end());
    return {card.mana_cost, std::move(colors), canonical_front_name(card.type_line)};
}

using NameIndex = std::map<std::string, std::vector<const tavo_cards::Card*>>;

// The index holds pointers into the given vector, which must outlive it and stay unchanged. Cards
// whose id is out of range are left out and so can never be matched.
NameIndex index_game_cards(const std::vector<tavo_cards::Card>& cards) {
    NameIndex index;
    for (const tavo_cards::Card& card : cards) {
        if (is_game_id(card.arena_id)) index[canonical_front_name(card.name)].push_back(&card);
    }
    return index;
}

// The pairs of every rating, or the first failure; unmatched ratings are collected and reported
// together.
Result<BindingList> match_ratings(const Snapshot& snapshot, const BrowserMetadataMap& browser,
                                  const NameIndex& index) {
    // Sorted, so that which failure is reported first, and which names serve as examples, does not
    // depend on the map's own order.
    std::vector<std::uint32_t> browser_ids;
    for (const auto& entry : snapshot.ratings) browser_ids.push_back(entry.first);
    std::sort(browser_ids.begin(), browser_ids.end());

    // A lasting empty list, so the reference chosen below can bind to it for an unknown name
    // without copying any candidates.
    static const std::vector<const tavo_cards::Card*> k_none;
    std::vector<std::string> missing;
    std::map<std::uint32_t, std::string> claims;  // game id -> canonical name that bound it
    BindingList pairs;
    for (const std::uint32_t browser_id : browser_ids) {
        const Rating& rating = snapshot.ratings.at(browser_id);
        const std::string key = canonical_front_name(rating.name);
        const auto found = index.find(key);
        const auto& candidates = found == index.end() ? k_none : found->second;
        const auto meta = browser.find(browser_id);
        // Missing metadata ends the matching at once, unlike a rating without a matching card,
        // which is collected for the summary.
        if (meta == browser.end()) {
            return fail(fmt::format("browser metadata missing for {}", rating.name));
        }
        std::vector<const tavo_cards::Card*> matches;
        std::set<PrintingIdentity> printings;
        for (const tavo_cards::Card* card : candidates) {
            // The name alone may fit several cards, so both the cost and the colors must agree as
            // well.
            if (card->mana_cost == meta->second.mana_cost &&
                same_colors(card->colors, rating.color)) {
                matches.push_back(card);
                printings.insert(printing_identity(*card));
            }
        }
        // Several matches are fine as long as they are reprints of one card. They already share
        // cost and colors, so what can still differ here is the front type line, and then there is
        // no way to choose.
        if (printings.size() > 1) return fail("ambiguous canonical Arena name: " + key);
        if (matches.empty()) {
            missing.push_back(fmt::format("{} ({} candidate(s), mana {}, colors {})", rating.name,
                                          candidates.size(), meta->second.mana_cost, rating.color));
            continue;
        }
        // Every reprint is bound: browser id 10 matching game ids 501 and 777 gives (10, 501) and
        // (10, 777).
        for (const tavo_cards::Card* card : matches) {
            // emplace leaves an earlier claim in place, so a second name for the same game id
            // shows up as a mismatch. Two browser ids with the same name pass here; bind_cards
            // refuses a game id that is bound twice.
            const auto [claim, inserted] = claims.emplace(card->arena_id, key);
            if (!inserted && claim->second != key) {
                return fail(fmt::format("Arena identity {} collides between {} and {}",
                                        card->arena_id, claim->second, key));
            }
            pairs.emplace_back(browser_id, card->arena_id);
        }
    }
    if (!missing.empty()) {
        // With 12 unmatched ratings the message gives the count 12 and the first five as examples.
        const std::size_t shown = std::min<std::size_t>(missing.size(), 5);
        return fail(fmt::format("missing Arena identities: {} (examples: {})", missing.size(),
                                fmt::join(missing.begin(), missing.begin() + shown, ", ")));
    }
    // Reached with no pairs only when the snapshot has no ratings, since each rating above either
    // adds a pair, is collected as missing or fails.
    if (pairs.empty()) return fail("shared snapshot has no Arena identities");
    // Matches were added in the order of the card list. Sorting by browser id, then game id, makes
    // the binding revision independent of that order.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace

std::string fold_name_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto fold = std::find_if(k_folds.begin(), k_folds.end(), [&](const Fold& f) {
            // substr stops at the end of the text, so a sequence cut short there simply does not
            // match and its bytes are copied as they are.
            return text.substr(i, f.from.size()) == f.from;
        });
        if (fold != k_folds.end()) {
            out += fold->to;
            i += fold->from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Reduces a name to the form used as the matching key: "Fire // Ice" becomes "Fire", and a name
// without the divider is kept whole. Both sides of a match must go through it, or curly quotes,
// markup and spacing would keep equal names apart.
std::string canonical_front_name(std::string_view name) {
    std::string text = fold_name_characters(name.substr(0, name.find(" // ")));
    for (const std::string_view tag : {"<nobr>", "</nobr>", "<i>", "</i>"}) {
        replace_all(text, tag, "");
    }
    // Runs of white space become single spaces and the ends are trimmed. This follows the removal
    // of the tags, which can leave spaces side by side.
    std::string joined;
    for (const std::string_view piece : tavo_base::text::split_whitespace(text)) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    // Needs the single spacing made above. "Wait . . ." becomes "Wait...", the same key that the
    // one-character ellipsis gives after folding.
    replace_all(joined, " . . .", "...");
    return joined;
}

// "WU" gives "W" and "U"; an empty text gives an empty list, which matches a card without colors.
std::vector<std::string> color_letters(std::string_view letters) {
    std::vector<std::string> out;
    for (const char letter : letters) out.emplace_back(1, letter);
    return out;
}

// Order is ignored but repeats count: "UW" equals W and U, while "WW" does not equal a single W.
bool same_colors(const std::vector<std::string>& colors, std::string_view letters) {
    std::vector<std::string> left = colors;
    std::vector<std::string> right = color_letters(letters);
    std::sort(left.begin(), left.end());
    std::sort(right.begin(), right.end());
    return left == right;
}

Result<BrowserMetadataMap> metadata_cards(const json& cards) {
    BrowserMetadataMap out;
    // nlohmann objects iterate in ascending byte order of their keys.
    for (const auto& [key, card] : cards.items()) {
        const auto id = catalog::parse_card_id_key(key);
        if (!id) return fail("shared metadata card id is invalid");
        const auto cost = card.is_object() ? card.find("mana_cost") : card.end();
        // is_object is tested first, because for any other value the iterator is only a
        // placeholder. A single bad entry fails the whole map.
        if (!card.is_object() || cost == card.end() || !cost->is_string()) {
            return fail("shared metadata mana_cost missing");
        }
        out[*id] = BrowserMetadata{cost->get<std::string>()};
    }
    return out;
}

// The pointers lead into the given array, which must stay in place and unchanged while the index
// is used. If an id occurs twice, the later row wins.
std::map<std::uint32_t, const json*> rating_index(const json& ratings) {
    std::map<std::uint32_t, const json*> index;
    for (const json& row : ratings) {
        if (!row.is_object()) continue;
        // Once "mtga_id" is present it decides alone: an unusable value there drops the row
        // instead of falling back to "card_id".
        const auto id =
            row.contains("mtga_id") ? member_id(row, "mtga_id") : member_id(row, "card_id");
        // Larger ids are skipped, since narrowing would map 4294967297 to 1 and hide the true row
        // for id 1.
        if (id && *id <= std::numeric_limits<std::uint32_t>::max()) {
            index[static_cast<std::uint32_t>(*id)] = &row;
        }
    }
    return index;
}

// The sort is stable, so rows with equal ids, or with none, keep their order.
void sort_rating_rows(std::vector<json>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
        return member_id(a, "mtga_id") < member_id(b, "mtga_id");  // none sorts first
    });
}

// Names this binding by a hash over both source revisions and all pairs, so changing an input
// revision or a single pair changes the name. The list must already be sorted, because its order
// enters the hash.
std::string binding_revision(const Snapshot& snapshot, const BindingList& bindings) {
    std::string fields;
    // The zero byte keeps the two revisions apart; without it "ab" and "c" would hash like "a" and
    // "bc".
    fields.append(snapshot.set.source_revision).push_back('\0');
    fields.append(snapshot.catalog.catalog_revision);
    for (const auto& [browser_id, game_id] : bindings) {
        for (const std::uint32_t id : {browser_id, game_id}) {
            // Four bytes, lowest first, whatever the machine's own byte order: 258 is written as
            // 02 01 00 00. The fixed width makes separators between ids unnecessary.
            for (int shift = 0; shift < 32; shift += 8) {
                fields.push_back(static_cast<char>((id >> shift) & 0xFF));
            }
        }
    }
    return "arena-bind-v1-" + tavo_base::domain_hash_hex("tavo-arena-binding-v1", fields);
}

Result<RemappedPower> remap_power_text(const Snapshot& snapshot, const BindingList& bindings,
                                       std::string_view binding_revision) {
    auto parsed = tavo_base::json::parse(snapshot.power_text);
    if (!parsed) return fail("invalid shared power: " + parsed.error());
    json& payload = *parsed;
    const bool object = payload.is_object();
    const auto ratings = object ? payload.find("ratings") : payload.end();
    if (!object || ratings == payload.end() || !ratings->is_array()) {
        return fail("shared power ratings missing");
    }
    const auto cards = payload.find("cards");
    if (cards == payload.end() || !cards->is_object()) return fail("shared power cards missing");

    // Points into the old ratings array, so the rows must be copied out below before that array is
    // replaced.
    const auto index = rating_index(*ratings);
    std::vector<json> new_ratings;
    json new_cards = json::object();
    for (const auto& [browser_id, game_id] : bindings) {
        const auto row = index.find(browser_id);
        if (row == index.end()) {
            return fail(fmt::format("shared power rating {} missing", browser_id));
        }
        // A copy, because one browser row can serve several game ids. "card_id" is removed so that
        // no browser id stays beside the new "mtga_id".
        json copy = *row->second;
        copy.erase("card_id");
        copy["mtga_id"] = game_id;
        new_ratings.push_back(std::move(copy));
        const auto card = cards->find(std::to_string(browser_id));
        if (card == cards->end())
            return fail(fmt::format("shared power card {} missing", browser_id));
        new_cards[std::to_string(game_id)] = *card;
    }
    // The pairs run by browser id; this puts the rows in order of their new game ids before they
    // are hashed and written.
    sort_rating_rows(new_ratings);
    json ratings_array = std::move(new_ratings);
    // Computed from the new ratings and cards while they are still separate. The catalog revision
    // is not among its inputs, so the revision can contain part of this hash.
    const std::string hash =
        TAVO_TRY(sim::power_bundle_hash(snapshot.set.code, "Limited", ratings_array, new_cards));
    RemappedPower out;
    // The binding revision followed by the first 16 hexadecimal digits of the bundle hash, so it
    // changes with the pairs as well as with the rating content.
    out.catalog_revision = fmt::format("{}-{}", binding_revision, hash.substr(0, 16));
    *ratings = std::move(ratings_array);
    *cards = std::move(new_cards);
    payload["catalog_revision"] = out.catalog_revision;
    payload["catalog_hash"] = hash;
    out.text = TAVO_TRY(tavo_base::json::dump(payload));
    return out;
}

Result<std::string> remap_metadata_text(std::string_view text, const BindingList& bindings) {
    // Has checked that "cards" is an object, so the iterator taken next can be used without a
    // test.
    json payload = TAVO_TRY(read_shared_metadata(text));
    const auto cards = payload.find("cards");
    json new_cards = json::object();
    for (const auto& [browser_id, game_id] : bindings) {
        const auto card = cards->find(std::to_string(browser_id));
        if (card == cards->end()) {
            return fail(fmt::format("shared metadata card {} missing", browser_id));
        }
        new_cards[std::to_string(game_id)] = *card;
    }
    *cards = std::move(new_cards);
    // The identity member is optional; when it is an object, only its kind changes and its other
    // members stay.
    if (const auto identity = payload.find("identity");
        identity != payload.end() && identity->is_object()) {
        (*identity)["kind"] = "arena";
    }
    return tavo_base::json::dump(payload);
}

// Copies the in-memory entries of each browser id to its game id. Entries that do not exist are
// skipped, so a card without power or attributes stays without them. On failure the output is
// partly filled and must be discarded, as the caller does by returning the error.
Result<void> bind_cards(const Snapshot& input, const BindingList& bindings, Snapshot& out) {
    for (const auto& [browser_id, game_id] : bindings) {
        if (const auto rating = input.ratings.find(browser_id); rating != input.ratings.end()) {
            Rating copy = rating->second;
            copy.mtga_id = game_id;
            // Ratings are the one map where a repeated game id is an error; the plain assignments
            // below would overwrite without a sign, so this check has to come first.
            if (!out.ratings.emplace(game_id, std::move(copy)).second) {
                return fail(fmt::format("Arena identity {} was assigned twice", game_id));
            }
        }
        const sim::PowerCatalog& from = input.catalog;
        if (const auto it = from.power.find(browser_id); it != from.power.end()) {
            out.catalog.power[game_id] = it->second;
        }
        if (const auto it = from.raw_evidence.find(browser_id); it != from.raw_evidence.end()) {
            out.catalog.raw_evidence[game_id] = it->second;
        }
        if (const auto it = from.evidence.find(browser_id); it != from.evidence.end()) {
            out.catalog.evidence[game_id] = it->second;
        }
        if (const auto it = input.attrs.find(browser_id); it != input.attrs.end()) {
            out.attrs[game_id] = it->second;
        }
    }
    return {};
}

Result<Snapshot> bind_arena_cards(const Snapshot& snapshot,
                                  const std::vector<tavo_cards::Card>& cards) {
    const json metadata = TAVO_TRY(read_shared_metadata(snapshot.metadata_text));
    const BrowserMetadataMap browser = TAVO_TRY(metadata_cards(metadata.at("cards")));
    // The name index lasts only for this call, which is enough because the result holds ids and no
    // pointers.
    const BindingList pairs = TAVO_TRY(match_ratings(snapshot, browser, index_game_cards(cards)));

    // Comes before the power text, whose new catalog revision starts with it.
    const std::string revision = binding_revision(snapshot, pairs);
    RemappedPower power = TAVO_TRY(remap_power_text(snapshot, pairs, revision));
    std::string metadata_text = TAVO_TRY(remap_metadata_text(snapshot.metadata_text, pairs));

    // Starts empty, so only what is assigned here or in bind_cards is carried over; a new Snapshot
    // member has to be added by hand.
    Snapshot out;
    out.set = snapshot.set;
    out.power_text = std::move(power.text);
    out.metadata_text = std::move(metadata_text);
    out.catalog.set = snapshot.catalog.set;
    out.catalog.format = snapshot.catalog.format;
    // Taken from the rewritten power text, so the catalog in memory and the text carry the same
    // revision.
    out.catalog.catalog_revision = power.catalog_revision;
    out.source = "arena-bound";
    TAVO_TRY(bind_cards(snapshot, pairs, out));
    // The bound catalog holds different ids, so it must never carry the revision of the catalog it
    // came from.
    if (power.catalog_revision == snapshot.catalog.catalog_revision) {
        return fail("binding revision unexpectedly matched the signed catalog");
    }
    return out;
}

// Only reads the card file and adds context to a failure; the card list needs to live just for
// this call, since the bound snapshot copies what it keeps.
Result<Snapshot> bind_arena_snapshot(const Snapshot& snapshot, const std::filesystem::path& path) {
    auto cards = tavo_cards::CardDb::read_arena_cards(path);
    if (!cards) return fail("failed to read Arena catalog: " + cards.error());
    return bind_arena_cards(snapshot, *cards);
}

}  // namespace tavo_draft::arena_catalog
