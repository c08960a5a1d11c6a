// Stored replay records: the deck snapshot (`DeckState`), the replay header and a frame. The
// first input byte picks the record, the rest is its JSON text. Whatever the reader accepts, each
// writer writes and the reader reads back to the same record; the byte budget takes exactly the
// compact text's length and refuses one byte less. A frame's text that the typed frame reader
// takes reads the same through the tree reader, and the written form of every frame the tree
// reader accepts is taken by the typed reader (unless a string needs an escape).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.hpp"
#include "fuzz/fuzz_support.hpp"
#include "log/byte_budget.hpp"
#include "log/deck_state.hpp"
#include "log/frame_text.hpp"
#include "log/replay_records.hpp"

namespace replay = tavo_log::replay;

namespace {

template <class Record>
void round_trip(std::string_view text) {
    auto record = replay::read_record<Record>(text);
    if (!record) return;
    std::string compact;
    if (!replay::append_json(*record, compact)) std::abort();
    auto again = replay::read_record<Record>(compact);
    if (!again || !(*again == *record)) std::abort();
    auto value_text = tavo_base::json::dump(replay::to_json_value(*record));
    if (!value_text) std::abort();
    auto from_value = replay::read_record<Record>(*value_text);
    if (!from_value || !(*from_value == *record)) std::abort();
    replay::ByteBudget exact(compact.size());
    if (!replay::write_json(*record, exact) || exact.written() != compact.size()) std::abort();
    replay::ByteBudget short_one(compact.size() - 1);
    if (replay::write_json(*record, short_one)) std::abort();
}

void typed_frame_agrees(std::string_view text) {
    constexpr replay::FrameTextLimits k_unbounded{.max_list = static_cast<std::size_t>(-1),
                                                  .max_values = static_cast<std::size_t>(-1)};
    const auto typed = replay::read_written_frame(text, k_unbounded);
    const auto tree = replay::read_record<replay::ReplayFrame>(text);
    if (typed && (!tree || !(*tree == *typed))) std::abort();
    if (!tree) return;
    std::string compact;
    if (!replay::append_json(*tree, compact)) std::abort();
    if (compact.find('\\') != std::string::npos) return;
    const auto again = replay::read_written_frame(compact, k_unbounded);
    if (!again || !(*again == *tree)) std::abort();
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = tavo_fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            round_trip<tavo_log::matchtrack::DeckState>(text);
            break;
        case 1:
            round_trip<replay::ReplayMeta>(text);
            break;
        case 2:
            round_trip<replay::ReplayFrame>(text);
            typed_frame_agrees(text);
            break;
        default:
            round_trip<tavo_log::gameplay::GameplayEvent>(text);
            break;
    }
    return 0;
}
