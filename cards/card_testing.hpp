#pragma once
// Test helpers for the card library: in-memory gzip, a second raw connection, table dumps, and
// game card databases built on the spot.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/result.hpp"
#include "base/testing.hpp"
#include "cards/card_db.hpp"
#include "cards/sqlite.hpp"

namespace tavo_cards::testing {

// One gzip member holding `data`.
inline std::string gzip(std::string_view data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (!tavo_base::write_atomic(path, bytes)) throw std::runtime_error("write failed");
}

// Opens a card store or throws, for fixtures.
inline CardDb open_card_db(const std::filesystem::path& path) {
    auto db = CardDb::open(path);
    if (!db) throw std::runtime_error(db.error());
    return std::move(*db);
}

// A raw connection of its own to a card store file, for setting up rows and inspecting them.
class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), sqlite::out(m_db)) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + path.string());
        }
    }
    void exec(const std::string& sql) {
        auto result = sqlite::exec(m_db.get(), sql.c_str());
        if (!result) throw std::runtime_error(result.error() + " in " + sql);
    }
    // Every row of `sql`, one line per row, columns separated by "|", NULL as "NULL".
    std::string dump(const std::string& sql = "SELECT * FROM cards ORDER BY arena_id") {
        std::string text;
        sqlite::SqliteStmt stmt;
        if (sqlite3_prepare_v2(m_db.get(), sql.c_str(), -1, sqlite::out(stmt), nullptr) !=
            SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(m_db.get()));
        }
        while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
                const auto* value = sqlite3_column_text(stmt.get(), i);
                text += i > 0 ? "|" : "";
                text += value != nullptr ? reinterpret_cast<const char*>(value) : "NULL";
            }
            text += "\n";
        }
        return text;
    }
    sqlite3* get() const { return m_db.get(); }

  private:
    sqlite::SqliteDb m_db;
};

// A game card database with its two tables; rows are added with `card`.
class GameDb {
  public:
    explicit GameDb(const std::filesystem::path& path) : m_raw(path) {
        m_raw.exec(
            "CREATE TABLE Cards (GrpId INTEGER, OldSchoolManaText TEXT, Colors TEXT, Rarity "
            "INTEGER, ExpansionCode TEXT, TitleId INTEGER, TypeTextId INTEGER, SubtypeTextId "
            "INTEGER, IsPrimaryCard INTEGER, IsToken INTEGER);"
            "CREATE TABLE Localizations_enUS (LocId INTEGER, Formatted INTEGER, Loc TEXT);");
    }
    // One card; each text becomes a localization with Formatted 0 (the name's Formatted 1 text
    // is added only when given). An empty subtype gives no subtype localization at all.
    void card(int id, const std::string& mana, const std::string& colors, int rarity,
              const std::string& name, const std::string& type, const std::string& subtype,
              int primary = 1, int token = 0, const std::string& name1 = "") {
        const int base = id * 10;
        loc(base + 1, 0, name);
        if (!name1.empty()) loc(base + 1, 1, name1);
        loc(base + 2, 0, type);
        if (!subtype.empty()) loc(base + 3, 0, subtype);
        m_raw.exec("INSERT INTO Cards VALUES (" + std::to_string(id) + ",'" + mana + "','" +
                   colors + "'," + std::to_string(rarity) + ",'SET'," + std::to_string(base + 1) +
                   "," + std::to_string(base + 2) + "," + std::to_string(base + 3) + "," +
                   std::to_string(primary) + "," + std::to_string(token) + ")");
    }
    void loc(int id, int formatted, const std::string& text) {
        if (text == "<none>") return;
        m_raw.exec("INSERT INTO Localizations_enUS VALUES (" + std::to_string(id) + "," +
                   std::to_string(formatted) + ",'" + text + "')");
    }
    RawDb& raw() { return m_raw; }

  private:
    RawDb m_raw;
};

// A fixture with a fresh card store in a temporary folder.
class CardStoreTest : public ::testing::Test {
  protected:
    static inline const std::string k_host = "https://cards.scryfall.io/";
    tavo_base::testing::TempDir m_dir;
    std::filesystem::path m_path = m_dir / "cards.sqlite";
    CardDb m_db = open_card_db(m_path);
};

}  // namespace tavo_cards::testing
