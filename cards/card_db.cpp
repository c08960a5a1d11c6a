#include "cards/card_db.hpp"

#include <fmt/format.h>

#include <algorithm>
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

// The catalog's image and face updates find their rows by name (and a two-faced card by its front
// face): without an index each update read the whole table, once per card of a set's catalog.
constexpr const char* k_create_name_index = "CREATE INDEX IF NOT EXISTS cards_name ON cards(name)";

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

constexpr const char* k_lookups[] = {
    k_select_card,
    "SELECT 1 FROM cards WHERE arena_id = ?1",
    "SELECT image_faces_checked FROM cards WHERE arena_id = ?1",
    "PRAGMA data_version",
};

// Resets a kept statement when a lookup ends, whatever way it ends, so that the statement never
// holds the file's read lock between calls (another connection could not write meanwhile).
class ResetOnExit {
  public:
    explicit ResetOnExit(Statement& stmt) : m_stmt(stmt) {}
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;
    ~ResetOnExit() { m_stmt.reset(); }

  private:
    Statement& m_stmt;
};

// Binds the card id as ?1 and steps once: true when the id has a row.
Result<bool> query_id(Statement& stmt, std::uint32_t id) {
    TAVO_TRY(stmt.bind_all({static_cast<std::int64_t>(id)}));
    return stmt.step();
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
    TAVO_TRY(sqlite::exec(db.get(), k_create_name_index));
    return CardDb(std::move(db));
}

Result<std::int64_t> CardDb::count() const {
    Statement stmt = TAVO_TRY(Statement::prepare(m_db.get(), "SELECT COUNT(*) FROM cards"));
    if (!TAVO_TRY(stmt.step())) return fail("COUNT(*) returned no row");
    return stmt.integer(0);
}

Result<Statement*> CardDb::statement(Lookup lookup) const {
    static_assert(std::size(k_lookups) == k_lookup_count);
    const auto index = static_cast<std::size_t>(lookup);
    std::optional<Statement>& kept = m_statements[index];
    if (!kept) kept = TAVO_TRY(Statement::prepare(m_db.get(), k_lookups[index]));
    return &*kept;
}

Result<std::optional<Card>> CardDb::get(std::uint32_t arena_id) const {
    Statement* stmt = TAVO_TRY(statement(Lookup::card));
    const ResetOnExit done(*stmt);
    if (!TAVO_TRY(query_id(*stmt, arena_id))) return std::nullopt;
    return TAVO_TRY(read_card(*stmt));
}

Result<CardBatch> CardDb::get_many(std::span<const std::uint32_t> arena_ids) const {
    CardBatch batch;
    if (arena_ids.empty()) return batch;
    // In id order, each once: the lookups walk the table's index forwards.
    std::vector<std::uint32_t> ids(arena_ids.begin(), arena_ids.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    batch.cards.reserve(ids.size());
    if (kept_rows(ids, batch)) return batch;
    Statement* stmt = TAVO_TRY(statement(Lookup::card));
    TAVO_TRY(sqlite::read_transaction(m_db.get(), [&]() -> Result<void> {
        // Taken inside the transaction, so the kept rows and the rows read now are one version.
        const Result<ChangeMark> mark = change_mark();
        if (!mark || !(*mark == m_read_rows.mark) ||
            m_read_rows.cards.size() + ids.size() > k_max_read_rows) {
            m_read_rows = ReadRows{.mark = mark.value_or(ChangeMark{}), .cards = {}, .errors = {}};
        }
        const bool keep = mark.has_value();
        for (const std::uint32_t id : ids) {
            if (const auto kept = m_read_rows.cards.find(id); keep && kept != m_read_rows.cards.end()) {
                if (kept->second) batch.cards.emplace(id, *kept->second);
                if (const auto error = m_read_rows.errors.find(id); error != m_read_rows.errors.end()) {
                    batch.errors.emplace(id, error->second);
                }
                continue;
            }
            const ResetOnExit done(*stmt);
            Result<bool> found = query_id(*stmt, id);
            if (!found) return fail(fmt::format("look up card {}: {}", id, found.error()));
            std::optional<Card> row;
            if (*found) {
                Result<Card> card = read_card(*stmt);
                if (card) {
                    row = *card;
                    batch.cards.emplace(id, std::move(*card));
                } else {
                    if (keep) m_read_rows.errors.emplace(id, card.error());
                    batch.errors.emplace(id, std::move(card.error()));
                }
            }
            if (keep) m_read_rows.cards.emplace(id, std::move(row));
        }
        return {};
    }));
    return batch;
}

Result<bool> CardDb::contains(std::uint32_t arena_id) const {
    Statement* stmt = TAVO_TRY(statement(Lookup::contains));
    const ResetOnExit done(*stmt);
    return query_id(*stmt, arena_id);
}

Result<std::vector<std::string>> CardDb::names_missing_metadata() const {
    Statement stmt = TAVO_TRY(
        Statement::prepare(m_db.get(), "SELECT DISTINCT name FROM cards WHERE mana_cost = ''"));
    std::vector<std::string> names;
    while (TAVO_TRY(stmt.step())) names.push_back(TAVO_TRY(stmt.text(0)));
    return names;
}

Result<bool> CardDb::image_faces_checked(std::uint32_t arena_id) const {
    Statement* stmt = TAVO_TRY(statement(Lookup::faces_checked));
    const ResetOnExit done(*stmt);
    if (!TAVO_TRY(query_id(*stmt, arena_id))) return false;
    return TAVO_TRY(stmt->integer(0)) != 0;
}

bool CardDb::kept_rows(std::span<const std::uint32_t> ids, CardBatch& batch) const {
    // Every id answered already, in the version the store still has: no transaction is opened.
    // The mark is read on its own, as one read of the store at an instant, like a whole batch.
    if (m_read_rows.cards.empty()) return false;
    for (const std::uint32_t id : ids) {
        if (!m_read_rows.cards.contains(id)) return false;
    }
    const Result<ChangeMark> mark = change_mark();
    if (!mark || !(*mark == m_read_rows.mark)) return false;
    for (const std::uint32_t id : ids) {
        if (const std::optional<Card>& row = m_read_rows.cards.at(id)) batch.cards.emplace(id, *row);
        if (const auto error = m_read_rows.errors.find(id); error != m_read_rows.errors.end()) {
            batch.errors.emplace(id, error->second);
        }
    }
    return true;
}

Result<CardDb::ChangeMark> CardDb::change_mark() const {
    if (m_bursts > 0 && m_burst_version) {
        return ChangeMark{.own_changes = sqlite3_total_changes64(m_db.get()),
                          .data_version = *m_burst_version};
    }
    Statement* stmt = TAVO_TRY(statement(Lookup::data_version));
    const ResetOnExit done(*stmt);
    if (!TAVO_TRY(stmt->step())) return fail("PRAGMA data_version returned no row");
    const std::int64_t version = TAVO_TRY(stmt->integer(0));
    if (m_bursts > 0) m_burst_version = version;
    return ChangeMark{.own_changes = sqlite3_total_changes64(m_db.get()), .data_version = version};
}

}  // namespace tavo_cards
