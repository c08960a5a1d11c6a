/*
 * Loads a compressed card list into the `cards` table. Each line is checked, parsed into a
 * `RawCard`, stripped of images that are not approved and written through one prepared statement.
 * All of it runs in a single write transaction, so an error returned from any step undoes the rows
 * written before it. The list is opened first, so one that cannot be opened fails before the
 * transaction begins.
 */
#include <fmt/format.h>

#include "base/text.hpp"
#include "cards/card_db.hpp"
#include "cards/gzip_lines.hpp"
#include "cards/image_rules.hpp"
#include "cards/raw_card.hpp"

namespace tavo_cards {

using sqlite::Statement;
using tavo_base::fail;
using tavo_base::Result;

namespace {

// A longer line is skipped like a broken one, so a hostile file cannot grow the import unbounded.
constexpr std::size_t k_max_card_line = 8 * 1024 * 1024;

// Replacing deletes the old row, so the unlisted `image_faces_checked` falls back to its default
// 0.
constexpr const char* k_insert_card = R"(INSERT OR REPLACE INTO cards
    (arena_id,name,mana_cost,cmc,colors,type_line,rarity,set_code,image,art_crop,image_faces)
    VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11))";

// The primary image is approved first because the face rule needs the result: a face showing the
// same image is left out.
Result<void> insert_card(Statement& insert, RawCard card) {
    const std::optional<std::string> image = approved_image(std::move(card.image));
    std::vector<std::optional<ImageMap>> faces;
    faces.reserve(card.card_faces.size());
    for (RawCardFace& face : card.card_faces) faces.push_back(std::move(face.image_uris));
    const std::string faces_text =
        TAVO_TRY(image_faces_json(approved_image_faces(card.layout, std::move(faces), image)));
    std::string colors;
    for (const std::string& colour : card.colors) colors += colour;
    const std::optional<std::string> art_crop = approved_image(std::move(card.art_crop));
    TAVO_TRY(insert.bind_all({static_cast<std::int64_t>(card.arena_id), card.name, card.mana_cost,
                              static_cast<double>(card.cmc), colors, card.type_line, card.rarity,
                              card.set, sqlite::text_or_null(image), sqlite::text_or_null(art_crop),
                              faces_text}));
    TAVO_TRY(insert.execute());
    return {};
}

}  // namespace

Result<std::uint64_t> CardDb::build_from_jsonl_gz(const std::filesystem::path& path) {
    GzipLineReader reader = TAVO_TRY(GzipLineReader::open(path, k_max_card_line));
    sqlite3* db = m_db.get();
    return sqlite::write_transaction(db, [&]() -> Result<std::uint64_t> {
        Statement insert = TAVO_TRY(Statement::prepare(db, k_insert_card));
        std::uint64_t rows = 0;
        while (const std::optional<std::string_view> line = TAVO_TRY(reader.next())) {
            // Tested before parsing; otherwise bad bytes would pass as a broken line and be
            // skipped.
            if (!tavo_base::text::is_valid_utf8(*line)) {
                return fail(fmt::format("line {} of {} is not valid UTF-8", reader.line_number(),
                                        path.string()));
            }
            if (tavo_base::text::trim(*line).empty()) continue;
            Result<RawCard> card = parse_raw_card(*line);
            if (!card) continue;  // a broken card line is skipped silently
            TAVO_TRY(insert_card(insert, std::move(*card)));
            // Counts writes, so two lines with one id add 2.
            ++rows;
        }
        return rows;
    });
}

}  // namespace tavo_cards
