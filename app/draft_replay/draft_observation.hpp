#pragma once
// One draft event of the game log reduced for the journal: a pack offered, a pick made or a draft
// joined. Live capture and the draft-log import both feed observations to the journal apply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "log/line_parser.hpp"

namespace tavo_overlay_lib::draft_replay {

struct DraftObservation {
    enum class Kind { Pack, Pick, DraftJoin };
    Kind kind = Kind::Pack;
    std::uint32_t pack_index = 0;  // Pack and Pick: counted from 0
    std::uint32_t pick_index = 0;
    std::optional<std::string> draft_id;
    std::string event_name;
    std::vector<std::uint32_t> card_ids;  // Pack: the cards offered; Pick: the cards taken

    bool operator==(const DraftObservation&) const = default;
};

// Pack, Pick and DraftJoin events become observations (numbers unchanged); a Request gives none.
std::optional<DraftObservation> observation_from_event(const tavo_log::Event& event,
                                                       const std::optional<std::string>& draft_id);

}  // namespace tavo_overlay_lib::draft_replay
