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
    // DeckSubmission: the deck submitted for the course right after the draft (its event name).
    enum class Kind { Pack, Pick, DraftJoin, DeckSubmission };
    Kind kind = Kind::Pack;
    std::uint32_t pack_index = 0;  // Pack and Pick: counted from 0
    std::uint32_t pick_index = 0;
    std::optional<std::string> draft_id;
    std::string event_name;
    std::vector<std::uint32_t> card_ids;  // Pack: the cards offered; Pick: the cards taken
    // A pack from the client's report of the pick: kept only where no pack line gave one.
    bool pick_report = false;
    // The log's time stamp in force when the draft began (its join, else this line), Unix ms.
    std::optional<std::uint64_t> started_at_ms;

    bool operator==(const DraftObservation&) const = default;
};

// Pack, Pick, DraftJoin and DeckSubmission events become observations (numbers unchanged); a
// Request gives none.
std::optional<DraftObservation> observation_from_event(const tavo_log::Event& event,
                                                       const std::optional<std::string>& draft_id);
// The same of a whole draft event, its pick-report flag carried over.
std::optional<DraftObservation> observation_from_event(const tavo_log::DraftEvent& event);

// The start of a draft as the log tells it: the time stamp in force at the draft's join, else at
// its first pack or pick. Live capture and the import keep one each, fed the same lines.
class DraftStartClock {
public:
    // A time stamp line read (Unix ms).
    void stamp(std::uint64_t ms) { m_now = ms; }
    // A join observed: the next draft begins now.
    void joined() { m_join = m_now; }
    // The start an observation of a draft carries.
    std::optional<std::uint64_t> start() const { return m_join ? m_join : m_now; }
    // A record was created: the join has served its draft.
    void record_created() { m_join.reset(); }

private:
    std::optional<std::uint64_t> m_now;
    std::optional<std::uint64_t> m_join;
};

}  // namespace tavo_overlay_lib::draft_replay
