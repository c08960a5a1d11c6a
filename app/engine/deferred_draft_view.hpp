#pragma once
// A draft view whose pack is ranked only when the view is read. A catch-up replays every pack
// of every draft in the log, and each new pack hides the one before; only the views still held
// at the catch-up's end are ever read. So while catching up, a pack keeps what its ranking
// reads that later events change (the pool and the packs seen so far) and the ranking itself
// waits. The Engine ranks it when the view is read or its other inputs are about to change.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/draft_view.hpp"
#include "app/engine/seen_draft_pack.hpp"
#include "log/line_parser.hpp"

namespace tavo_overlay_lib {

// A pack read while catching up, with the pool and the packs seen as they were then.
struct DeferredPack {
    tavo_log::Pack pack;
    std::string set;
    std::string format;
    std::vector<std::uint32_t> pool_ids;
    std::vector<SeenDraftPack> seen_packs;
    // Whether the ranking read no review facts (it reads none while catching up).
    bool without_facts = true;

    // Whether its view ranks `card` (a view ranks each card of its pack).
    bool ranks(std::uint32_t card) const {
        for (const std::uint32_t id : pack.card_ids) {
            if (id == card) return true;
        }
        return false;
    }
};

// A view of a deferred pack. Its last pick is either known (`last_pick`) or the recap of a card
// in another deferred pack's view (`recap_card` of `recap_from`), which is known once that pack
// is ranked.
struct DeferredDraftView {
    std::shared_ptr<const DeferredPack> pack;
    std::string pick_label;
    std::optional<DraftPickRecap> last_pick;
    std::shared_ptr<const DeferredPack> recap_from;
    std::uint32_t recap_card = 0;
    bool pack_pending = false;

    void take_last_pick_of(const DeferredDraftView& shown) {
        last_pick = shown.last_pick;
        recap_from = shown.recap_from;
        recap_card = shown.recap_card;
    }
    void recap(std::shared_ptr<const DeferredPack> from, std::uint32_t card) {
        last_pick.reset();
        recap_from = std::move(from);
        recap_card = card;
    }
    void known_recap(std::optional<DraftPickRecap> recap) {
        last_pick = std::move(recap);
        recap_from.reset();
    }
};

}  // namespace tavo_overlay_lib
