#pragma once
// Base ratings of a set and format: the built-in LCI archive, the six-hour cache file in the
// ratings support folder, or the 17Lands card-ratings service (the stale cache as fallback).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cards/card_db.hpp"
#include "draft/ratings/rating.hpp"

namespace tavo_draft {

// HOME/"Library/Application Support/Tavo" when it exists, else the legacy ".../kelbrin" when that
// exists, else the first. Absent when HOME is unset or empty: nothing is then read or created
// relative to the working folder. Creates nothing.
std::optional<std::filesystem::path> support_dir();

// "ratings_{set}_{format}.json", or absent when set or format could change the path.
std::optional<std::string> ratings_cache_file_name(std::string_view set, std::string_view format);

struct FetchSettings {
    std::string base_url = "https://www.17lands.com";
    bool https_only = true;  // tests serve plain HTTP on 127.0.0.1
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds timeout{30'000};  // the whole exchange
};

inline constexpr std::chrono::seconds k_ratings_cache_lifetime{21'600};

// The set and format whose ratings are built in (read without the network or a file).
bool ratings_are_built_in(std::string_view set, std::string_view format);

// The failure text of a request that got no answer at all (refused, unreachable, timed out), as
// opposed to an answer without usable ratings.
bool ratings_error_is_unreachable(std::string_view error);

// Blocking: may read and write one file and make one request.
Result<std::vector<Rating>> fetch_ratings(std::string_view set, std::string_view format,
                                          const FetchSettings& settings = {});

// The fetched list keyed by card id (a later record of an id wins).
Result<RatingsMap> ratings_map(std::string_view set, std::string_view format,
                               const FetchSettings& settings = {});

// The minimal card-store row of a rated card: its type line is the `types` texts joined with one
// space (also after an empty text), its image the url when there is one.
tavo_cards::MinCard minimal_card(const Rating& rating);

// Gives the card store a minimal row for every rated card it does not hold yet; returns the
// number of rows inserted.
Result<std::uint64_t> backfill_cards(tavo_cards::CardDb& db, const std::vector<Rating>& ratings);

}  // namespace tavo_draft
