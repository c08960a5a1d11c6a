// Resolves the ratings of an LCI Premier Draft (45 requested cards, no current table, an empty
// support folder) once cold, when the first call parses the built-in archives, and then 200 times
// warm, and prints the cold time and the median and worst warm time per call.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "draft/ratings/rating_archives.hpp"
#include "draft/ratings/resolve_ratings.hpp"

namespace {

constexpr int k_rounds = 200;
constexpr std::size_t k_cards = 45;

double millis_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    // A home of its own, so no cached download or pack of the user takes part.
    const fs::path home =
        fs::temp_directory_path() / ("tavo-resolve-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);

    // The requested ids are taken from the archive's text, so that finding them parses nothing.
    std::vector<std::uint32_t> ids;
    const std::string_view text = *tavo_draft::sources::archive_text("LCI");
    for (std::size_t at = text.find("\"mtga_id\":");
         at != std::string_view::npos && ids.size() < k_cards;
         at = text.find("\"mtga_id\":", at + 1)) {
        ids.push_back(static_cast<std::uint32_t>(std::strtoul(text.data() + at + 10, nullptr, 10)));
    }

    auto start = std::chrono::steady_clock::now();
    auto cold = tavo_draft::sources::resolve_ratings("LCI", "PremierDraft", ids, {});
    const double cold_ms = millis_since(start);

    std::vector<double> warm;
    std::size_t graded = 0;
    for (int i = 0; i < k_rounds; ++i) {
        start = std::chrono::steady_clock::now();
        const auto out = tavo_draft::sources::resolve_ratings("LCI", "PremierDraft", ids, {});
        warm.push_back(millis_since(start));
        graded += out.evidence.size();
    }
    std::sort(warm.begin(), warm.end());
    std::printf(
        "resolve LCI PremierDraft, %zu cards: cold %.2f ms; warm median %.3f ms, worst %.3f ms "
        "(%d calls, %zu evidence entries, %zu archives)\n",
        ids.size(), cold_ms, warm[warm.size() / 2], warm.back(), k_rounds, graded / k_rounds,
        tavo_draft::sources::bundled().size());
    fs::remove_all(home);
    return cold.evidence.size() == ids.size() ? 0 : 1;
}
