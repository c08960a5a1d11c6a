#pragma once
// One stored replay frame read from its JSON text straight into the records, without a value
// tree: the form the replay writer gives (every member of each record in declared order, once;
// non-negative integers without sign or leading zero, negative ones only where the field is
// signed; strings without escapes). Any other text, and a frame past the limits, is left to the
// tree reader, which then decides: whatever this reader takes, the tree reader reads the same.

#include <cstddef>
#include <optional>
#include <string_view>

#include "log/replay_records.hpp"

namespace tavo_log::replay {

struct FrameTextLimits {
    std::size_t max_list = 0;    // entries of any one array
    std::size_t max_values = 0;  // values and member names of the whole frame
};

// The frame, or nothing when the text is not in the written form or passes a limit.
std::optional<ReplayFrame> read_written_frame(std::string_view text, const FrameTextLimits& limits);

}  // namespace tavo_log::replay
