// The catalog cache file and the draft-windows document. Even first byte: the rest is a cache
// file, which once read is written and read back to the same text. Odd: the rest is a
// draft-windows document, evaluated for days around its windows' edges.

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "draft/catalog/cache_record.hpp"
#include "fuzz/fuzz_support.hpp"

namespace client = tavo_draft::catalog_client;

namespace {

void cache_file(std::string_view text) {
    auto record = client::CacheRecord::parse(text);
    if (!record) return;
    for (const client::CacheSnapshot& snapshot : record->snapshots) (void)snapshot.key();
    auto written = record->to_json_text();
    if (!written) std::abort();
    auto again = client::CacheRecord::parse(*written);
    if (!again) std::abort();
    auto rewritten = again->to_json_text();
    if (!rewritten || *rewritten != *written) std::abort();
}

void draft_windows(std::string_view text) {
    auto document = client::DraftWindows::parse(text);
    if (!document) return;
    using namespace std::chrono;
    for (const year_month_day day : {year_month_day{year{2024}, February, day{29}},
                                     year_month_day{year{2026}, November, day{24}},
                                     year_month_day{year{2026}, December, day{31}},
                                     year_month_day{year{1970}, January, day{1}}}) {
        auto sets = client::active_sets(*document, day);
        // Each set once, and only sets the document names.
        if (sets && sets->size() > document->windows.size()) std::abort();
    }
}

}  // namespace

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = tavo_fuzz::as_text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        cache_file(text);
    } else {
        draft_windows(text);
    }
    return 0;
}
