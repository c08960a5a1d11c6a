// The history files "matches.json" (lowest bit of the first byte 0) and "ranks.json" (1): what
// the reader accepts is written in the file form and read back to the same list, and writing that
// again gives the same text.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/engine/match_record.hpp"
#include "app/engine/rank_point.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

template <class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
    const auto list = read(text);
    if (!list) return;
    const auto written = write(*list);
    if (!written) std::abort();  // everything read can be written
    const auto back = read(*written);
    if (!back || *back != *list) std::abort();
    const auto again = write(*back);
    if (!again || *again != *written) std::abort();
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = tavo_fuzz::as_text(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        round_trip(text, tavo_overlay_lib::read_match_records, tavo_overlay_lib::match_records_text);
    } else {
        round_trip(text, tavo_overlay_lib::read_rank_points, tavo_overlay_lib::rank_points_text);
    }
    return 0;
}
