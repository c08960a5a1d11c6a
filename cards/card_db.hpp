#pragma once
// The card store: one SQLite file ("cards.sqlite") with the table `cards`, keyed by Arena card id.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "cards/card.hpp"
#include "cards/card_updates.hpp"
#include "cards/sqlite.hpp"

namespace tavo_cards {

// The rows a batch lookup found, one entry per distinct id.
struct CardBatch {
    std::unordered_map<std::uint32_t, Card> cards;
    // Ids whose row holds a value of the wrong kind, with the reason; absent from `cards`.
    std::unordered_map<std::uint32_t, std::string> errors;

    // The card of `arena_id`, or null when the store has no readable row for it.
    const Card* find(std::uint32_t arena_id) const {
        const auto found = cards.find(arena_id);
        return found == cards.end() ? nullptr : &found->second;
    }
};

// Holds the connection and the lookup statements it prepared on first use (kept for the
// connection's life and reset after every call, so no read lock outlives a call). Writes prepare
// their own statements. The connection is opened without SQLite's mutex and the kept statements
// are shared state even behind const: one thread at a time, the owner serialises all calls.
class CardDb {
  public:
    // Opens or creates the file and brings the table up to date (missing columns are added).
    static tavo_base::Result<CardDb> open(const std::filesystem::path& path);

    tavo_base::Result<std::int64_t> count() const;
    // Absent when no row has the id; a row with a value of the wrong kind is an error.
    tavo_base::Result<std::optional<Card>> get(std::uint32_t arena_id) const;
    // The rows of `arena_ids` read in one read transaction, each id once; ids without a row are
    // absent. Fails as a whole only when the store cannot be read. Rows read before are taken
    // from memory while the store's change mark has not moved.
    tavo_base::Result<CardBatch> get_many(std::span<const std::uint32_t> arena_ids) const;
    tavo_base::Result<bool> contains(std::uint32_t arena_id) const;
    // Names of rows whose mana cost is still the empty text, each once.
    tavo_base::Result<std::vector<std::string>> names_missing_metadata() const;
    tavo_base::Result<bool> image_faces_checked(std::uint32_t arena_id) const;

    // Moves whenever the rows may have changed: rows written through this connection, or a
    // commit of another connection (SQLite's data version). Equal marks mean unchanged rows.
    struct ChangeMark {
        std::int64_t own_changes = 0;
        std::int64_t data_version = 0;
        bool operator==(const ChangeMark&) const = default;
    };
    tavo_base::Result<ChangeMark> change_mark() const;

    // While one is open, the store's data version is read by the first look-up alone and taken
    // as current by the later ones: a commit of another connection meanwhile is seen from the
    // first look-up after the last burst closes, and rows written through this connection are
    // seen at once. For the many look-ups that together make one answer, as one pack's ranking
    // does: each would otherwise take and drop a file lock only to read the version.
    class ReadBurst {
      public:
        explicit ReadBurst(const CardDb& db) : m_db(db) { ++m_db.m_bursts; }
        ~ReadBurst() {
            if (m_db.m_bursts > 0 && --m_db.m_bursts == 0) m_db.m_burst_version.reset();
        }
        ReadBurst(const ReadBurst&) = delete;
        ReadBurst& operator=(const ReadBurst&) = delete;

      private:
        const CardDb& m_db;
    };

    // Fills the table from a gzip JSON-lines card list in one transaction; returns the rows
    // written. Broken JSON lines are skipped; damaged gzip data or invalid UTF-8 fails the whole
    // build and leaves the table as it was.
    tavo_base::Result<std::uint64_t> build_from_jsonl_gz(const std::filesystem::path& path);

    // Bulk writes, each in one transaction; they return the number of rows changed.
    // Inserts rows for ids the store lacks; existing rows are never touched.
    tavo_base::Result<std::uint64_t> upsert_min(std::span<const MinCard> cards);
    // Fills metadata of rows, matched by name, whose mana cost is still empty.
    tavo_base::Result<std::uint64_t> apply_card_updates(std::span<const CardUpdate> updates);
    // Writes metadata into the row of each id when its name agrees and its set is empty or equal.
    tavo_base::Result<std::uint64_t> apply_catalog_card_updates(
        std::span<const std::pair<std::uint32_t, CardUpdate>> updates);
    // Fills empty image fields of rows matched by set and name and marks their faces checked.
    tavo_base::Result<std::uint64_t> apply_image_updates(std::span<const CardImageUpdate> updates);

    // Every primary, non-token card of the game card database at `path`, in the database's order.
    static tavo_base::Result<std::vector<Card>> read_arena_cards(const std::filesystem::path& path);
    // Writes the cards of `arena_ids` found in the game card database into the store, creating
    // rows or replacing their metadata (images are kept); returns the number of cards found.
    tavo_base::Result<std::uint64_t> import_arena_cards(const std::filesystem::path& path,
                                                        std::span<const std::uint32_t> arena_ids);

  private:
    enum class Lookup : std::size_t { card, contains, faces_checked, data_version };
    static constexpr std::size_t k_lookup_count = 4;

    explicit CardDb(sqlite::SqliteDb db) : m_db(std::move(db)) {}
    // The kept statement of `lookup`, prepared on its first use.
    tavo_base::Result<sqlite::Statement*> statement(Lookup lookup) const;

    // The rows `get_many` read (a card, an error, or none for an id without a row), kept while
    // the change mark stays as it was when they were read.
    struct ReadRows {
        ChangeMark mark;
        std::unordered_map<std::uint32_t, std::optional<Card>> cards;
        std::unordered_map<std::uint32_t, std::string> errors;
    };
    static constexpr std::size_t k_max_read_rows = 16384;
    // Fills `batch` from the kept rows when they hold every id of `ids` and the store has not
    // changed since they were read; false (and `batch` untouched) otherwise.
    bool kept_rows(std::span<const std::uint32_t> ids, CardBatch& batch) const;

    // Declared after the connection, so the statements are finalised before it closes.
    sqlite::SqliteDb m_db;
    mutable std::array<std::optional<sqlite::Statement>, k_lookup_count> m_statements;
    mutable ReadRows m_read_rows;
    // Open `ReadBurst`s, and the data version the first look-up of theirs read.
    mutable int m_bursts = 0;
    mutable std::optional<std::int64_t> m_burst_version;
};

}  // namespace tavo_cards
