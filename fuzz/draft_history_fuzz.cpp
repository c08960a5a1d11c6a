// The draft journal's file "draft-history.json": whatever the reader accepts is written in the
// file form and read back to the same records, and writing that again gives the same text; each
// record's page form reads back to the same record too; the file form put together from its
// records is the file written as one JSON value; cutting the stored advice views is done once (a
// second cut changes nothing) and keeps each view's top card. Files past the reader's limits
// (a wide list of small values) are refused before they are parsed.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/draft_replay/draft_records.hpp"
#include "base/json.hpp"
#include "fuzz/fuzz_support.hpp"

namespace draft_replay = tavo_overlay_lib::draft_replay;

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const auto file = draft_replay::read_store_file(tavo_fuzz::as_text(data, size));
    if (!file) return 0;
    // The writer refuses only what the reader could not have given (its depth limit counts the
    // same levels), so an accepted file always writes.
    const auto text = draft_replay::write_store_file(file->drafts, file->active_record_id);
    if (!text) std::abort();
    // Put together from records written one by one, it is the file written as one value.
    const auto whole = tavo_base::json::dump_indented(
        draft_replay::store_file_json(file->drafts, file->active_record_id));
    if (!whole || *whole != *text) std::abort();
    const auto back = draft_replay::read_store_file(*text);
    if (!back || back->version != 1 || back->drafts != file->drafts ||
        back->active_record_id != file->active_record_id) {
        std::abort();
    }
    const auto again = draft_replay::write_store_file(back->drafts, back->active_record_id);
    if (!again || *again != *text) std::abort();
    for (const draft_replay::DraftRecord& record : file->drafts) {
        const auto page = draft_replay::write_page(record);
        if (!page) std::abort();
        const auto node = tavo_base::json::parse_record_node(*page);
        if (!node) std::abort();
        const auto read = draft_replay::DraftRecord::read_json(*node);
        if (!read || *read != record) std::abort();
    }
    for (const draft_replay::DraftRecord& stored : file->drafts) {
        draft_replay::DraftRecord record = stored;
        draft_replay::bound_stored_advice(record);
        draft_replay::DraftRecord again = record;
        draft_replay::bound_stored_advice(again);
        if (!(again == record)) std::abort();
        for (std::size_t i = 0; i < record.decisions.size(); ++i) {
            const auto& cut = record.decisions[i].advice;
            const auto& whole = stored.decisions[i].advice;
            if (!cut || !cut->view.is_object() || !whole->view.contains("cards")) continue;
            const nlohmann::json& cards = whole->view["cards"];
            if (cards.is_array() && !cards.empty() && cut->view["cards"] != nlohmann::json::array({cards[0]})) {
                std::abort();
            }
        }
    }
    return 0;
}
