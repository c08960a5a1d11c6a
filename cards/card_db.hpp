#pragma once
// The card store: one SQLite file ("cards.sqlite") with the table `cards`, keyed by Arena card id.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "cards/card.hpp"
#include "cards/card_updates.hpp"
#include "cards/sqlite.hpp"

namespace tavo_cards {

// Holds nothing but the connection; every operation prepares, runs and finalises its own
// statement. The connection is opened without SQLite's mutex: the owner serialises all calls.
class CardDb {
  public:
    // Opens or creates the file and brings the table up to date (missing columns are added).
    static tavo_base::Result<CardDb> open(const std::filesystem::path& path);

    tavo_base::Result<std::int64_t> count() const;
    // Absent when no row has the id; a row with a value of the wrong kind is an error.
    tavo_base::Result<std::optional<Card>> get(std::uint32_t arena_id) const;
    tavo_base::Result<bool> contains(std::uint32_t arena_id) const;
    // Names of rows whose mana cost is still the empty text, each once.
    tavo_base::Result<std::vector<std::string>> names_missing_metadata() const;
    tavo_base::Result<bool> image_faces_checked(std::uint32_t arena_id) const;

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
    explicit CardDb(sqlite::SqliteDb db) : m_db(std::move(db)) {}

    sqlite::SqliteDb m_db;
};

}  // namespace tavo_cards
