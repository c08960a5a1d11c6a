/*
 * Reads card rows from the game's database, converts each into the store's form, and returns them
 * or upserts them into the card store. Both ways in open the database, prepare the same SELECT
 * with a different WHERE line, and pass each row through convert_row and SkippedCards::take. A row
 * that fails conversion is dropped and counted, while a failure to open, prepare, bind or step
 * ends the whole call with an error. The import gathers its cards first and writes them afterwards
 * in one transaction.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "cards/arena_card.hpp"
#include "cards/card_db.hpp"
#include "cards/mana.hpp"

namespace tavo_cards {

using sqlite::Statement;
using tavo_base::fail;
using tavo_base::Result;

namespace {

// Columns: 0 GrpId, 1 mana text, 2 colours, 3 rarity, 4 set, then the name, type and subtype
// texts with Formatted 0 and 1. Followed by one of the two WHERE lines below.
constexpr std::string_view k_select =
    R"(SELECT c.GrpId, c.OldSchoolManaText, c.Colors, c.Rarity, c.ExpansionCode,
    title0.Loc, title1.Loc, type0.Loc, type1.Loc, subtype0.Loc, subtype1.Loc
    FROM Cards c
    LEFT JOIN Localizations_enUS title0
    ON title0.LocId = c.TitleId AND title0.Formatted = 0
    LEFT JOIN Localizations_enUS title1
    ON title1.LocId = c.TitleId AND title1.Formatted = 1
    LEFT JOIN Localizations_enUS type0
    ON type0.LocId = c.TypeTextId AND type0.Formatted = 0
    LEFT JOIN Localizations_enUS type1
    ON type1.LocId = c.TypeTextId AND type1.Formatted = 1
    LEFT JOIN Localizations_enUS subtype0
    ON subtype0.LocId = c.SubtypeTextId AND subtype0.Formatted = 0
    LEFT JOIN Localizations_enUS subtype1
    ON subtype1.LocId = c.SubtypeTextId AND subtype1.Formatted = 1
)";
// Only the full read filters on these flags; a lookup by id also finds tokens and non-primary
// cards.
constexpr std::string_view k_where_all = "    WHERE c.IsPrimaryCard = 1 AND c.IsToken = 0";
constexpr std::string_view k_where_one = "    WHERE c.GrpId = ?1";

// SQLite resolves table and column names while preparing, so a database without the expected
// tables fails here, before a row is read.
Result<Statement> prepare_select(sqlite3* db, std::string_view where) {
    std::string sql(k_select);
    sql += where;
    return Statement::prepare(db, sql);
}

// The conflict branch sets only the columns listed, so an existing row keeps its image, art_crop,
// image_faces and image_faces_checked. Replacing the whole row would lose them. The order of ?1 to
// ?8 must match the bind_all call in import_arena_cards.
constexpr const char* k_upsert = R"(INSERT INTO cards
    (arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code)
    VALUES (?1,?2,?3,?4,?5,?6,?7,?8)
    ON CONFLICT(arena_id) DO UPDATE SET
    name = excluded.name,
    mana_cost = excluded.mana_cost,
    cmc = excluded.cmc,
    colors = excluded.colors,
    type_line = excluded.type_line,
    rarity = excluded.rarity,
    set_code = excluded.set_code)";

// The Formatted 0 text when present and not empty, else the Formatted 1 text likewise.
Result<std::optional<std::string>> pick_text(const Statement& row, int formatted0) {
    std::optional<std::string> text = TAVO_TRY(row.optional_text(formatted0));
    if (text && !text->empty()) return text;
    // Relies on k_select placing each Formatted 1 column right after its Formatted 0 column, so
    // callers pass 5, 7 or 9.
    text = TAVO_TRY(row.optional_text(formatted0 + 1));
    if (text && !text->empty()) return text;
    return std::optional<std::string>();
}

// For texts a card cannot do without: absence, which pick_text allows, becomes an error naming the
// text.
Result<std::string> required_text(const Statement& row, int formatted0, std::string_view what) {
    std::optional<std::string> text = TAVO_TRY(pick_text(row, formatted0));
    if (!text) return fail(fmt::format("Arena card is missing {} localization", what));
    return std::move(*text);
}

// The row rules, in order; the first failure is the card's error.
Result<ArenaCard> convert_row(const Statement& row) {
    ArenaCard card;
    // These columns are read before other checks, so a value of the wrong type is reported ahead
    // of a bad id or a missing text.
    const std::int64_t id = TAVO_TRY(row.integer(0));
    const std::string mana_text = TAVO_TRY(row.text(1));
    const std::string color_text = TAVO_TRY(row.text(2));
    const std::int64_t rarity_code = TAVO_TRY(row.integer(3));
    card.set_code = TAVO_TRY(row.text(4));
    // SQLite integers have 64 bits. Without this check the cast would wrap, and 4294967296 would
    // become card 0.
    if (id < 0 || id > UINT32_MAX) {
        return fail(fmt::format("integer {} out of range for column GrpId", id));
    }
    card.arena_id = static_cast<std::uint32_t>(id);
    card.name = TAVO_TRY(required_text(row, 5, "title"));
    card.type_line = TAVO_TRY(required_text(row, 7, "type"));
    // A subtype is optional: "Creature" with "Elf" gives the two joined by a dash, while "Instant"
    // without one stays as it is.
    if (const std::optional<std::string> subtype = TAVO_TRY(pick_text(row, 9))) {
        card.type_line = fmt::format("{} \u2014 {}", card.type_line, *subtype);
    }
    // One parse gives both the braces text and the value: "o1oG" becomes "{1}{G}" and 2.
    std::tie(card.mana_cost, card.cmc) = TAVO_TRY(parse_arena_mana(mana_text));
    card.colors = TAVO_TRY(parse_arena_colors(color_text));
    card.rarity = TAVO_TRY(arena_rarity(rarity_code));
    return card;
}

// Cards that cannot be converted are left out of a read; one line per read tells how many,
// with the reason of the first.
class SkippedCards {
  public:
    SkippedCards() = default;
    // A copy would print the same summary a second time when destroyed.
    SkippedCards(const SkippedCards&) = delete;
    SkippedCards& operator=(const SkippedCards&) = delete;
    // Printing from the destructor reports the skips even when a later step error returns early
    // from the read.
    ~SkippedCards() {
        if (m_count > 0) {
            fmt::print(stderr, "[arena-db] skipped {} cards: {}\n", m_count, m_first);
        }
    }
    // The card, or absent after noting why it was skipped.
    std::optional<ArenaCard> take(Result<ArenaCard> card) {
        if (card) return std::move(*card);
        // The old count is compared, so only the first failure stores its reason; later ones just
        // add to the count.
        if (m_count++ == 0) m_first = std::move(card.error());
        return std::nullopt;
    }

  private:
    std::size_t m_count = 0;
    std::string m_first;
};

Card to_card(ArenaCard arena) {
    Card card;
    card.arena_id = arena.arena_id;
    card.name = std::move(arena.name);
    card.mana_cost = std::move(arena.mana_cost);
    card.cmc = arena.cmc;
    // Splits the joined letters into one string each: "WU" becomes "W" and "U". The image fields
    // keep their empty defaults.
    for (char letter : arena.colors) card.colors.emplace_back(1, letter);
    card.type_line = std::move(arena.type_line);
    card.rarity = std::move(arena.rarity);
    card.set_code = std::move(arena.set_code);
    return card;
}

// Looks up each distinct id once, in ascending order; ids without a row are skipped.
Result<std::vector<ArenaCard>> find_arena_cards(const std::filesystem::path& path,
                                                std::vector<std::uint32_t> ids) {
    std::sort(ids.begin(), ids.end());
    // unique removes only neighbouring duplicates, hence the sort before it: 7, 3, 7, 999 becomes
    // 3, 7, 999.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Declared before the statement so that it is destroyed after it; SQLite expects statements to
    // be finalized before their connection closes.
    const sqlite::SqliteDb db = TAVO_TRY(open_arena_db(path));
    Statement select = TAVO_TRY(prepare_select(db.get(), k_where_one));
    std::vector<ArenaCard> found;
    SkippedCards skipped;
    for (const std::uint32_t id : ids) {
        TAVO_TRY(select.bind_all({static_cast<std::int64_t>(id)}));
        // An id without a row is not an error and does not count as skipped.
        if (!TAVO_TRY(select.step())) continue;
        if (auto card = skipped.take(convert_row(select))) found.push_back(std::move(*card));
    }
    return found;
}

}  // namespace

Result<sqlite::SqliteDb> open_arena_db(const std::filesystem::path& path) {
    sqlite::SqliteDb db;
    const int rc = sqlite3_open_v2(path.c_str(), sqlite::out(db), SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and that handle holds the
        // detailed message. Without one, only the result code can be described.
        return fail(db ? sqlite::error_message(db.get()) : std::string(sqlite3_errstr(rc)));
    }
    return db;
}

Result<std::string> arena_rarity(std::int64_t code) {
    switch (code) {
        // Two codes share one word, so the game's code cannot be recovered from a stored rarity.
        case 1:
        case 2:
            return "common";
        case 3:
            return "uncommon";
        case 4:
            return "rare";
        case 5:
            return "mythic";
        default:
            return fail(fmt::format("unsupported Arena rarity {}", code));
    }
}

// Leaves the store untouched. The query has no ORDER BY, so callers get the cards in whatever
// order SQLite yields them, and a step error discards those already read.
Result<std::vector<Card>> CardDb::read_arena_cards(const std::filesystem::path& path) {
    const sqlite::SqliteDb db = TAVO_TRY(open_arena_db(path));
    Statement select = TAVO_TRY(prepare_select(db.get(), k_where_all));
    std::vector<Card> cards;
    SkippedCards skipped;
    while (TAVO_TRY(select.step())) {
        if (auto card = skipped.take(convert_row(select)))
            cards.push_back(to_card(std::move(*card)));
    }
    return cards;
}

Result<std::uint64_t> CardDb::import_arena_cards(const std::filesystem::path& path,
                                                 std::span<const std::uint32_t> arena_ids) {
    // Returns before the path is used, so an empty list succeeds even if the file does not exist.
    if (arena_ids.empty()) return 0;
    // The game database is closed again before the store is written.
    const std::vector<ArenaCard> found = TAVO_TRY(
        find_arena_cards(path, std::vector<std::uint32_t>(arena_ids.begin(), arena_ids.end())));
    sqlite3* db = m_db.get();
    TAVO_TRY(sqlite::write_transaction(db, [&]() -> Result<std::uint64_t> {
        // Prepared once and bound again for each card.
        Statement upsert = TAVO_TRY(Statement::prepare(db, k_upsert));
        for (const ArenaCard& card : found) {
            TAVO_TRY(upsert.bind_all({static_cast<std::int64_t>(card.arena_id), card.name,
                                      card.mana_cost, static_cast<double>(card.cmc), card.colors,
                                      card.type_line, card.rarity, card.set_code}));
            TAVO_TRY(upsert.execute());
        }
        return found.size();
    }));
    // Counts the cards found and converted, not the ids asked for: 7, 3, 7, 999 gives 2 when 999
    // has no row.
    return found.size();
}

}  // namespace tavo_cards
