#include "cards/card_db.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/json.hpp"
#include "cards/quoted.hpp"

namespace tavo_cards {

using sqlite::Statement;
using tavo_base::fail;
using tavo_base::Result;

namespace {

// How long a statement waits for another connection's lock before failing.
constexpr int k_busy_timeout_ms = 5000;

constexpr const char* k_create_table = R"(CREATE TABLE IF NOT EXISTS cards (
    arena_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    mana_cost TEXT,
    cmc REAL,
    colors TEXT,
    type_line TEXT,
    rarity TEXT,
    set_code TEXT,
    image TEXT,
    image_faces TEXT NOT NULL DEFAULT '[]'
);)";

struct Migration {
    const char* probe;
    const char* addition;
};

// Columns added when missing, in this order.
constexpr Migration k_migrations[] = {
    {"SELECT art_crop FROM cards LIMIT 0", "ALTER TABLE cards ADD COLUMN art_crop TEXT;"},
    {"SELECT image_faces FROM cards LIMIT 0",
     "ALTER TABLE cards ADD COLUMN image_faces TEXT NOT NULL DEFAULT '[]';"},
    {"SELECT image_faces_checked FROM cards LIMIT 0",
     "ALTER TABLE cards ADD COLUMN image_faces_checked INTEGER NOT NULL DEFAULT 0;"},
};

constexpr const char* k_select_card =
    "SELECT "
    "arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code,image,art_crop,image_faces\n"
    "FROM cards WHERE arena_id = ?1";

Result<void> migrate(sqlite3* db) {
    for (const Migration& migration : k_migrations) {
        // A probe that prepares means the column exists; it is discarded without running.
        if (!Statement::prepare(db, migration.probe)) {
            TAVO_TRY(sqlite::exec(db, migration.addition));
        }
    }
    return {};
}

// A JSON array of strings; anything else (NULL, not JSON, another shape) gives no faces.
std::vector<std::string> parse_faces(const std::optional<std::string>& text) {
    std::vector<std::string> faces;
    if (!text) return faces;
    const auto node = tavo_base::json::parse_node(*text);
    if (!node || node->kind != tavo_base::json::Kind::Array) return faces;
    for (const auto& item : node->items) {
        if (item.kind != tavo_base::json::Kind::String) return {};
        faces.push_back(item.string);
    }
    return faces;
}

Result<Card> read_card(const Statement& row) {
    Card card;
    const std::int64_t id = TAVO_TRY(row.integer(0));
    if (id < 0 || id > UINT32_MAX) {
        return fail(fmt::format("integer {} out of range for column arena_id", id));
    }
    card.arena_id = static_cast<std::uint32_t>(id);
    card.name = TAVO_TRY(row.text(1));
    card.mana_cost = TAVO_TRY(row.text(2));
    card.cmc = static_cast<float>(TAVO_TRY(row.number(3)));
    for (const char letter : TAVO_TRY(row.text(4))) card.colors.emplace_back(1, letter);
    card.type_line = TAVO_TRY(row.text(5));
    card.rarity = TAVO_TRY(row.text(6));
    card.set_code = TAVO_TRY(row.text(7));
    card.image = TAVO_TRY(row.optional_text(8));
    card.art_crop = TAVO_TRY(row.optional_text(9));
    card.image_faces = parse_faces(TAVO_TRY(row.optional_text(10)));
    return card;
}

// Prepares `sql`, binds the card id as ?1 and steps once.
Result<std::pair<Statement, bool>> query_id(sqlite3* db, const char* sql, std::uint32_t id) {
    Statement stmt = TAVO_TRY(Statement::prepare(db, sql));
    TAVO_TRY(stmt.bind_all({static_cast<std::int64_t>(id)}));
    const bool has_row = TAVO_TRY(stmt.step());
    return std::pair<Statement, bool>(std::move(stmt), has_row);
}

}  // namespace

Result<CardDb> CardDb::open(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (std::memchr(name.data(), '\0', name.size()) != nullptr) {
        return fail("card store path contains a NUL byte: " + quote(name));
    }
    sqlite::SqliteDb db;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(name.c_str(), sqlite::out(db), flags, nullptr);
    if (rc != SQLITE_OK) {
        return fail(db ? sqlite::error_message(db.get()) : std::string(sqlite3_errstr(rc)));
    }
    // A second connection (the draft-log import's) waits for the other's write to end instead of
    // failing with "database is locked".
    sqlite3_busy_timeout(db.get(), k_busy_timeout_ms);
    TAVO_TRY(sqlite::exec(db.get(), k_create_table));
    TAVO_TRY(migrate(db.get()));
    return CardDb(std::move(db));
}

Result<std::int64_t> CardDb::count() const {
    Statement stmt = TAVO_TRY(Statement::prepare(m_db.get(), "SELECT COUNT(*) FROM cards"));
    if (!TAVO_TRY(stmt.step())) return fail("COUNT(*) returned no row");
    return stmt.integer(0);
}

Result<std::optional<Card>> CardDb::get(std::uint32_t arena_id) const {
    auto [stmt, has_row] = TAVO_TRY(query_id(m_db.get(), k_select_card, arena_id));
    if (!has_row) return std::nullopt;
    return TAVO_TRY(read_card(stmt));
}

Result<bool> CardDb::contains(std::uint32_t arena_id) const {
    const auto found =
        TAVO_TRY(query_id(m_db.get(), "SELECT 1 FROM cards WHERE arena_id = ?1", arena_id));
    return found.second;
}

Result<std::vector<std::string>> CardDb::names_missing_metadata() const {
    Statement stmt = TAVO_TRY(
        Statement::prepare(m_db.get(), "SELECT DISTINCT name FROM cards WHERE mana_cost = ''"));
    std::vector<std::string> names;
    while (TAVO_TRY(stmt.step())) names.push_back(TAVO_TRY(stmt.text(0)));
    return names;
}

Result<bool> CardDb::image_faces_checked(std::uint32_t arena_id) const {
    auto [stmt, has_row] = TAVO_TRY(query_id(
        m_db.get(), "SELECT image_faces_checked FROM cards WHERE arena_id = ?1", arena_id));
    if (!has_row) return false;
    return TAVO_TRY(stmt.integer(0)) != 0;
}

}  // namespace tavo_cards
