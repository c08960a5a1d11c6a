#include <optional>

#include "base/text.hpp"
#include "cards/card_db.hpp"
#include "cards/image_rules.hpp"

namespace tavo_cards {

using sqlite::Statement;
using tavo_base::Result;

namespace {

constexpr const char* k_insert_min = R"(INSERT OR IGNORE INTO cards
    (arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code,image,image_faces)
    VALUES (?1,?2,'',0,?3,?4,?5,'',?6,'[]'))";

// The stored name is compared as a LIKE pattern with its own "%", "_" and "\" escaped, so a
// name holding wildcards matches only itself followed by " // ". A pattern longer than the
// connection's LIKE pattern limit (?8, in bytes) would fail the statement for every later
// update; such a name is compared with "=" only.
constexpr const char* k_update_by_name = R"(UPDATE cards SET
    mana_cost = ?2,
    cmc = ?3,
    colors = ?4,
    type_line = ?5,
    rarity = ?6,
    set_code = ?7
    WHERE mana_cost = ''
    AND (name = ?1 OR (SELECT CASE WHEN length(CAST(pattern AS BLOB)) <= ?8
            THEN ?1 LIKE pattern ESCAPE '\' ELSE 0 END
        FROM (SELECT replace(replace(replace(name, '\', '\\'), '%', '\%'), '_', '\_')
            || ' // %' AS pattern))))";

constexpr const char* k_update_catalog = R"(UPDATE cards SET mana_cost=?2, cmc=?3, colors=?4,
    type_line=?5, rarity=?6, set_code=?7
    WHERE arena_id=?8 AND (name=?1 OR name=?9)
    AND (set_code='' OR set_code=?7))";

constexpr const char* k_mark_faces_checked = R"(UPDATE cards SET image_faces_checked = 1
    WHERE lower(set_code) = lower(?2)
    AND (name = ?1 OR (instr(?1, ' // ') > 0
    AND name = substr(?1, 1, instr(?1, ' // ') - 1))))";

constexpr const char* k_update_images = R"(UPDATE cards SET
    image = COALESCE(NULLIF(image, ''), ?2),
    art_crop = COALESCE(NULLIF(art_crop, ''), ?3),
    image_faces = CASE WHEN ?4 != '[]' THEN ?4 ELSE image_faces END
    WHERE lower(set_code) = lower(?5)
    AND (name = ?1 OR (instr(?1, ' // ') > 0
    AND name = substr(?1, 1, instr(?1, ' // ') - 1)))
    AND (((image IS NULL OR image = '') AND ?2 IS NOT NULL)
    OR ((art_crop IS NULL OR art_crop = '') AND ?3 IS NOT NULL)
    OR (?4 != '[]' AND (image_faces IS NULL OR image_faces = '[]'))))";

// The front face of a two-faced name: the text before the first " // ", else the whole name.
std::string_view front_face(std::string_view name) {
    return name.substr(0, name.find(" // "));
}

// Binds the metadata columns ?1 to ?7 shared by both metadata updates, plus `extra`.
Result<void> bind_update(Statement& stmt, const CardUpdate& update,
                         std::initializer_list<sqlite::SqlValue> extra) {
    std::vector<sqlite::SqlValue> values = {
        update.name,    update.mana_cost, static_cast<double>(update.cmc),
        update.colors,  update.type_line, update.rarity,
        update.set_code};
    values.insert(values.end(), extra.begin(), extra.end());
    return stmt.bind_all(values);
}

// One image update: marks the faces as checked when anything is offered, then fills images.
Result<std::uint64_t> apply_image_update(Statement& mark, Statement& images,
                                         const CardImageUpdate& update) {
    if (tavo_base::text::trim(update.set_code).empty()) return 0;
    const std::optional<std::string> image = approved_image(update.image);
    const std::optional<std::string> art_crop = approved_image(update.art_crop);
    const std::string faces =
        TAVO_TRY(image_faces_json(approved_image_face_urls(update.image_faces, image)));
    if (image || art_crop || faces != "[]") {
        TAVO_TRY(mark.bind_all({update.name, update.set_code}));
        TAVO_TRY(mark.execute());
    }
    TAVO_TRY(images.bind_all({update.name, sqlite::text_or_null(image),
                              sqlite::text_or_null(art_crop), faces, update.set_code}));
    return images.execute();
}

// The write protocol around one statement, prepared once and run for each record by `run`,
// which yields the rows that record changed.
template <class Record, class Run>
Result<std::uint64_t> write_each(sqlite3* db, const char* sql, std::span<const Record> records,
                                 Run run) {
    return sqlite::write_transaction(db, [&]() -> Result<std::uint64_t> {
        Statement stmt = TAVO_TRY(Statement::prepare(db, sql));
        std::uint64_t total = 0;
        for (const Record& record : records) total += TAVO_TRY(run(stmt, record));
        return total;
    });
}

}  // namespace

Result<std::uint64_t> CardDb::upsert_min(std::span<const MinCard> cards) {
    return write_each(m_db.get(), k_insert_min, cards,
                      [](Statement& insert, const MinCard& card) -> Result<std::uint64_t> {
                          const std::optional<std::string> image = approved_image(card.image);
                          TAVO_TRY(insert.bind_all({static_cast<std::int64_t>(card.arena_id),
                                                    card.name, card.colors, card.type_line,
                                                    card.rarity, sqlite::text_or_null(image)}));
                          return insert.execute();
                      });
}

Result<std::uint64_t> CardDb::apply_card_updates(std::span<const CardUpdate> updates) {
    const std::int64_t pattern_limit =
        sqlite3_limit(m_db.get(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    return write_each(
        m_db.get(), k_update_by_name, updates,
        [pattern_limit](Statement& stmt, const CardUpdate& update) -> Result<std::uint64_t> {
            TAVO_TRY(bind_update(stmt, update, {pattern_limit}));
            return stmt.execute();
        });
}

Result<std::uint64_t> CardDb::apply_catalog_card_updates(
    std::span<const std::pair<std::uint32_t, CardUpdate>> updates) {
    return write_each(
        m_db.get(), k_update_catalog, updates,
        [](Statement& stmt,
           const std::pair<std::uint32_t, CardUpdate>& pair) -> Result<std::uint64_t> {
            const auto& [arena_id, update] = pair;
            TAVO_TRY(bind_update(stmt, update,
                                 {static_cast<std::int64_t>(arena_id), front_face(update.name)}));
            return stmt.execute();
        });
}

Result<std::uint64_t> CardDb::apply_image_updates(std::span<const CardImageUpdate> updates) {
    sqlite3* db = m_db.get();
    std::optional<Statement> mark;  // prepared at the first update, inside the transaction
    return write_each(db, k_update_images, updates,
                      [db, &mark](Statement& images,
                                  const CardImageUpdate& update) -> Result<std::uint64_t> {
                          if (!mark) mark = TAVO_TRY(Statement::prepare(db, k_mark_faces_checked));
                          return apply_image_update(*mark, images, update);
                      });
}

}  // namespace tavo_cards
