#include "draft/ratings/ratings_fetch.hpp"

#include <cstdlib>
#include <system_error>

#include "base/files.hpp"
#include "base/http.hpp"
#include "base/text.hpp"
#include "draft/ratings/rating_archives.hpp"

namespace tavo_draft {
namespace fs = std::filesystem;
using tavo_base::fail;

namespace {

constexpr std::size_t k_max_body = 16u << 20;         // transport cap of the answer
constexpr std::size_t k_max_text = 10'485'760;        // largest answer read as a card list
constexpr std::size_t k_max_cache_file = k_max_body;  // what a cache file can hold

// A request without any answer; the rest of the text is the transport's message.
constexpr std::string_view k_unreachable_prefix = "17Lands request failed (no answer): ";

// Query values: unreserved characters kept, every other byte as %XX.
std::string percent_encode(std::string_view value) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += k_hex[b >> 4];
            out += k_hex[b & 0x0F];
        }
    }
    return out;
}

bool path_safe(std::string_view part) {
    return part != "." && part != ".." &&
           part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The cache file's list when it reads as a non-empty card list; absent otherwise, silently.
std::optional<std::vector<Rating>> read_cache(const fs::path& path) {
    auto bytes = tavo_base::read_file(path, k_max_cache_file);
    if (!bytes || !tavo_base::text::is_valid_utf8(*bytes)) return std::nullopt;
    auto list = read_rating_list(*bytes);
    if (!list || list->empty()) return std::nullopt;
    return std::move(*list);
}

// Fresh while at most the lifetime old; a modification time in the future is fresh too.
bool cache_fresh(const fs::path& path) {
    std::error_code ec;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return false;
    return fs::file_time_type::clock::now() - modified <= k_ratings_cache_lifetime;
}

// The service's answer as a card list, with the body text it was read from.
Result<std::pair<std::vector<Rating>, std::string>> request_ratings(std::string_view set,
                                                                    std::string_view format,
                                                                    const FetchSettings& settings) {
    tavo_base::http::Request request;
    request.url = settings.base_url + "/card_ratings/data?expansion=" + percent_encode(set) +
                  "&format=" + percent_encode(format);
    request.headers = {{"User-Agent", "tavo/0.1"}};
    request.connect_timeout = settings.connect_timeout;
    request.timeout = settings.timeout;
    request.max_response_bytes = k_max_body;
    request.https_only = settings.https_only;
    auto response = tavo_base::http::perform(request);
    if (!response) {
        // An answer cut off at the transport cap is one that cannot be read as a card list.
        if (response.error().kind == tavo_base::http::ErrorKind::TooLarge) {
            return fail("read 17Lands ratings: " + response.error().message);
        }
        if (response.error().kind == tavo_base::http::ErrorKind::Status) {
            return fail("17Lands request failed: " + response.error().message);
        }
        return fail(std::string(k_unreachable_prefix) + response.error().message);
    }
    std::string body = std::move(response->body);
    if (body.size() > k_max_text) {
        return fail("read 17Lands ratings: answer of " + std::to_string(body.size()) +
                    " bytes exceeds " + std::to_string(k_max_text));
    }
    if (!tavo_base::text::is_valid_utf8(body)) {
        return fail("read 17Lands ratings: answer is not valid UTF-8");
    }
    auto list = read_rating_list(body);
    if (!list) return fail("parse 17Lands ratings: " + list.error());
    if (list->empty()) return fail("17Lands returned no card ratings");
    return std::pair{std::move(*list), std::move(body)};
}

}  // namespace

std::optional<fs::path> support_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0' || !tavo_base::text::is_valid_utf8(home)) {
        return std::nullopt;
    }
    const fs::path base = fs::path(home) / "Library" / "Application Support";
    std::error_code ec;
    if (fs::exists(base / "Tavo", ec)) return base / "Tavo";
    if (fs::exists(base / "kelbrin", ec)) return base / "kelbrin";
    return base / "Tavo";
}

std::optional<std::string> ratings_cache_file_name(std::string_view set, std::string_view format) {
    if (!path_safe(set) || !path_safe(format)) return std::nullopt;
    return "ratings_" + std::string(set) + "_" + std::string(format) + ".json";
}

bool ratings_are_built_in(std::string_view set, std::string_view format) {
    return tavo_base::text::ascii_lower(set) == "lci" && format == "PremierDraft";
}

bool ratings_error_is_unreachable(std::string_view error) {
    return error.starts_with(k_unreachable_prefix);
}

Result<std::vector<Rating>> fetch_ratings(std::string_view set, std::string_view format,
                                          const FetchSettings& settings) {
    if (ratings_are_built_in(set, format)) {
        auto list = read_rating_list(sources::archive_text("LCI").value_or(""));
        if (!list) return fail("parse bundled LCI public archive: " + list.error());
        return list;
    }
    std::optional<fs::path> cache_path;
    if (const auto dir = support_dir()) {
        std::error_code ec;
        fs::create_directories(*dir, ec);  // a folder that cannot be made only loses the cache
        if (const auto name = ratings_cache_file_name(set, format)) cache_path = *dir / *name;
    }
    std::optional<std::vector<Rating>> cached;
    if (cache_path) {
        cached = read_cache(*cache_path);
        if (cached && cache_fresh(*cache_path)) return std::move(*cached);
    }
    auto answer = request_ratings(set, format, settings);
    if (!answer) {
        if (cached) return std::move(*cached);
        return fail(answer.error());
    }
    if (cache_path) {
        // Replaced atomically, so a crash never leaves a truncated file that counts as fresh.
        (void)tavo_base::write_atomic(*cache_path, answer->second);
    }
    return std::move(answer->first);
}

Result<RatingsMap> ratings_map(std::string_view set, std::string_view format,
                               const FetchSettings& settings) {
    return ratings_map(TAVO_TRY(fetch_ratings(set, format, settings)));
}

tavo_cards::MinCard minimal_card(const Rating& rating) {
    std::string type_line;
    for (std::size_t i = 0; i < rating.types.size(); ++i) {
        if (i > 0) type_line += ' ';  // one space between texts, also after an empty one
        type_line += rating.types[i];
    }
    std::optional<std::string> image;
    if (!rating.url.empty()) image = rating.url;
    return {rating.mtga_id, rating.name, rating.color, std::move(type_line), rating.rarity,
            std::move(image)};
}

Result<std::uint64_t> backfill_cards(tavo_cards::CardDb& db, const std::vector<Rating>& ratings) {
    std::vector<tavo_cards::MinCard> cards;
    cards.reserve(ratings.size());
    for (const Rating& r : ratings) cards.push_back(minimal_card(r));
    return db.upsert_min(cards);
}

}  // namespace tavo_draft
