/*
 * Builds small inputs for the deck tests without real card data. Stored cards go in as raw SQL
 * rows and are read back through the normal card database, while facts and pool rows are filled in
 * memory, with the fields not set here left at their defaults.
 */
#pragma once
// Fixtures of the deck tests: a card store in a temporary folder, review facts and pool rows.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/deck/pool_cards.hpp"
#include "app/engine/review_facts.hpp"
#include "base/testing.hpp"
#include "base/text.hpp"
#include "cards/card_testing.hpp"

namespace tavo_overlay_lib::testing {

// Doubles each single quote so that names with an apostrophe stay one SQL literal: Ixalli's
// becomes 'Ixalli''s'.
inline std::string sql_text(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// A card store with rows written straight into its table.
class TestCardStore {
  public:
    TestCardStore() : m_db(tavo_cards::testing::open_card_db(m_dir / "cards.sqlite")) {}

    void add(std::uint32_t id, const std::string& name, const std::string& mana_cost, float cmc,
             const std::string& colors, const std::string& type_line,
             const std::string& image = "") {
        // An empty image is stored as NULL, but an empty cost, colour or type stays an empty
        // string. Rarity and set are the same for each row.
        m_raw.exec("INSERT INTO cards (arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code,image)"
                   " VALUES (" + std::to_string(id) + "," + sql_text(name) + "," + sql_text(mana_cost) +
                   "," + std::to_string(cmc) + "," + sql_text(colors) + "," + sql_text(type_line) +
                   ",'common','TST'," + (image.empty() ? std::string("NULL") : sql_text(image)) + ")");
    }
    const tavo_cards::CardDb& db() const { return m_db; }

  private:
    // Declaration order matters: the folder must exist before the two connections open the file in
    // it, and as members are destroyed in reverse, it goes last, after both have closed.
    tavo_base::testing::TempDir m_dir;
    tavo_cards::CardDb m_db;
    tavo_cards::testing::RawDb m_raw{m_dir / "cards.sqlite"};
};

inline CardReviewFact fact(const std::string& name, const std::string& oracle_text,
                           const std::string& mana_cost = "", float mana_value = 0,
                           std::vector<std::string> keywords = {}) {
    CardReviewFact f;
    f.name = name;
    f.mana_cost = mana_cost;
    f.mana_value = mana_value;
    f.oracle_text = oracle_text;
    f.keywords = std::move(keywords);
    return f;
}

inline void add_fact(ReviewFacts& facts, CardReviewFact f) {
    // The key must be taken before f is moved from. A second fact with the same key replaces the
    // first.
    std::string key = review_fact_key(f.name);
    facts.insert_or_assign(std::move(key), std::move(f));
}

// A pool row; `type` sets the flags as grouping would ("creature", "land", "legendary", ...).
inline DraftDeckCard card(std::uint32_t id, const std::string& name, const std::string& colors,
                          float cmc, const std::string& type, std::uint32_t qty = 1,
                          double score = 30) {
    DraftDeckCard c;
    c.arena_id = id;
    c.name = name;
    c.colors = colors;
    c.cmc = cmc;
    c.qty = qty;
    c.score = score;
    // Power is the score held within 1 to 55 with its fraction cut off: 30 stays 30, 70 becomes 55
    // and 0.4 becomes 1. The score itself is kept unchanged.
    c.power = static_cast<std::uint8_t>(score > 55 ? 55 : score < 1 ? 1 : score);
    const std::string t = tavo_base::text::ascii_lower(type);
    c.is_land = t.find("land") != std::string::npos;
    c.is_creature = t.find("creature") != std::string::npos;
    c.is_equipment_or_aura =
        t.find("equipment") != std::string::npos || t.find("aura") != std::string::npos;
    c.is_legendary = t.find("legendary") != std::string::npos;
    return c;
}

inline PoolCardMap pool_of(const std::vector<DraftDeckCard>& cards) {
    PoolCardMap pool;
    // emplace keeps the first row of a repeated id and doesn't add up quantities, so give each row
    // its own id.
    for (const DraftDeckCard& c : cards) pool.emplace(c.arena_id, c);
    return pool;
}

}  // namespace tavo_overlay_lib::testing
