#include "app/card_sources/arena_location.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

namespace tavo_overlay_lib {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_env = "TAVO_ARENA_DATA_DIR";
constexpr std::string_view k_prefix = "Raw_CardDatabase_";
constexpr std::string_view k_suffix = ".mtga";

// The name rule, byte for byte and case-sensitive. Invalid UTF-8 in a name cannot affect it: the
// prefix and suffix are ASCII, which no replaced byte can turn into or out of.
bool is_card_database_name(std::string_view name) {
    return name.size() >= k_prefix.size() + k_suffix.size() && name.starts_with(k_prefix) &&
           name.ends_with(k_suffix);
}

// A regular file, symbolic links followed; any failure counts as no.
bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// An absent time orders below every present one.
using CandidateKey = std::tuple<std::optional<fs::file_time_type>, fs::path>;

CandidateKey key_of(fs::path path) {
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(path, ec);
    std::optional<fs::file_time_type> modified;
    if (!ec) modified = time;
    return {modified, std::move(path)};
}

}  // namespace

std::optional<fs::path> arena_card_database_in(std::span<const fs::path> folders) {
    std::optional<CandidateKey> best;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        // An entry that cannot be followed fails only its own check; a failing read of the folder
        // ends its listing with the candidates found so far.
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path name = it->path().filename();
            if (name.empty() || !is_card_database_name(name.native())) continue;
            fs::path candidate = folder / name;
            if (!is_plain_file(candidate)) continue;
            CandidateKey key = key_of(std::move(candidate));
            if (!best || *best < key) best = std::move(key);
        }
    }
    if (!best) return std::nullopt;
    return std::get<fs::path>(std::move(*best));
}

std::optional<fs::path> arena_card_database() {
    // The raw operating-system string; it need not be UTF-8.
    const char* value = std::getenv(std::string(k_env).c_str());
    if (value == nullptr) return std::nullopt;
    const fs::path named(value);
    if (is_plain_file(named)) return named;
    const std::vector<fs::path> folders = {named, named / "Raw", named / "Downloads/Raw"};
    return arena_card_database_in(folders);
}

}  // namespace tavo_overlay_lib
