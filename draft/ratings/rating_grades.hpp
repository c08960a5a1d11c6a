#pragma once
// Percentile grades of 17Lands win rates within one rating source: a card's drawn win rate,
// shrunk towards the source's mean, placed among all the trustworthy cards of that source.

#include <cstdint>
#include <string_view>
#include <vector>

#include "draft/ratings/rating.hpp"

namespace tavo_draft::sources {

// A win rate in (0, 1] over at least 100 drawn games.
bool healthy(const Rating& rating);

struct SourceStats {
    double mean = 0.52;            // of the healthy win rates; 0.52 without any
    std::vector<double> adjusted;  // the adjusted win rate of every healthy rating, ascending
};

SourceStats source_stats(const RatingsMap& ratings);

// The rate shrunk towards the mean (worth 300 games), in percentage points re-centred so that a
// card at the mean scores 52.
double adjusted_win_rate(double rate, std::uint32_t games, double mean);

// The share of the source's adjusted win rates at or below `x`.
double percentile(const SourceStats& stats, double x);

// "A+" from 0.97, "A", "B+", "B", "C+", "C", "D", then "F" below 0.06.
std::string_view percentile_grade(double p);

}  // namespace tavo_draft::sources
