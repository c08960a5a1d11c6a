#include "base/time.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace tavo_base::time {

namespace {

constexpr std::int64_t k_ms_per_second = 1000;
constexpr std::int64_t k_seconds_per_day = 86'400;
constexpr std::int64_t k_ms_per_day = k_seconds_per_day * k_ms_per_second;

// Floor division, so that instants before 1970 land on the right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : k_days[month - 1];
}

struct CivilDate {
    int year;
    int month;
    int day;
};

// Inverse of days_from_civil (H. Hinnant's algorithm on 400-year eras).
CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719'468;
    const std::int64_t era = floor_div(z, 146'097);
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

// The local calendar fields of an instant, with the zone's UTC offset at that instant.
std::optional<std::tm> local_fields(std::time_t t) {
    std::tm fields{};
    if (localtime_r(&t, &fields) == nullptr) {
        return std::nullopt;
    }
    return fields;
}

// tzset re-reads the zone file on every call, which costs more than a conversion; a thread calls
// it when TZ has changed since its last call, and otherwise at most once a second, so a changed
// zone file still shows within a second.
void refresh_zone() {
    thread_local std::int64_t next_check_ms = std::numeric_limits<std::int64_t>::min();
    thread_local std::string last_tz;
    thread_local bool last_tz_set = false;
    const char* tz = std::getenv("TZ");
    const bool tz_changed = (tz != nullptr) != last_tz_set || (tz != nullptr && last_tz != tz);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const std::int64_t now_ms = std::int64_t{now.tv_sec} * k_ms_per_second + now.tv_nsec / 1'000'000;
    if (!tz_changed && now_ms < next_check_ms) return;
    last_tz_set = tz != nullptr;
    last_tz = tz != nullptr ? tz : "";
    next_check_ms = now_ms + k_ms_per_second;
    tzset();
}

bool same_wall_clock(const std::tm& fields, const CivilTime& local) {
    return fields.tm_year + 1900 == local.year && fields.tm_mon + 1 == local.month &&
           fields.tm_mday == local.day && fields.tm_hour == local.hour &&
           fields.tm_min == local.minute && fields.tm_sec == local.second;
}

}  // namespace

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t days_from_civil(int year, int month, int day) {
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = month > 2 ? month - 3 : month + 9;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

bool is_valid_civil(const CivilTime& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= days_in_month(t.year, t.month) &&
           t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
           t.second <= 59 && t.millisecond >= 0 && t.millisecond <= 999;
}

std::int64_t utc_to_unix_ms(const CivilTime& utc) {
    const std::int64_t seconds = days_from_civil(utc.year, utc.month, utc.day) * k_seconds_per_day +
                                 std::int64_t{utc.hour} * 3600 + std::int64_t{utc.minute} * 60 +
                                 utc.second;
    return seconds * k_ms_per_second + utc.millisecond;
}

CivilTime unix_ms_to_utc(std::int64_t ms) {
    const std::int64_t days = floor_div(ms, k_ms_per_day);
    const std::int64_t in_day = ms - days * k_ms_per_day;
    const CivilDate date = civil_from_days(days);
    const auto seconds = static_cast<int>(in_day / k_ms_per_second);
    return {date.year,     date.month,          date.day,
            seconds / 3600, seconds / 60 % 60,   seconds % 60,
            static_cast<int>(in_day % k_ms_per_second)};
}

std::string format_utc_iso8601(std::int64_t ms) {
    const CivilTime t = unix_ms_to_utc(ms);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", t.year, t.month, t.day, t.hour,
                       t.minute, t.second, t.millisecond);
}

// The wall-clock time read as UTC, shifted by each UTC offset the zone uses within a day of it,
// gives every instant that could show that wall-clock time; exactly one must round-trip. None
// means the time was skipped, two mean it was repeated.
std::optional<std::int64_t> local_to_unix_ms(const CivilTime& local) {
    if (!is_valid_civil(local)) {
        return std::nullopt;
    }
    refresh_zone();
    CivilTime whole_seconds = local;
    whole_seconds.millisecond = 0;
    const std::int64_t as_utc = utc_to_unix_ms(whole_seconds) / k_ms_per_second;

    std::optional<std::int64_t> found;
    long tried_offsets[3];
    int tried = 0;
    for (const std::int64_t probe : {as_utc - k_seconds_per_day, as_utc, as_utc + k_seconds_per_day}) {
        const auto probe_fields = local_fields(static_cast<std::time_t>(probe));
        if (!probe_fields) {
            return std::nullopt;
        }
        const long offset = probe_fields->tm_gmtoff;
        bool seen = false;
        for (int i = 0; i < tried; ++i) {
            seen = seen || tried_offsets[i] == offset;
        }
        if (seen) {
            continue;
        }
        tried_offsets[tried++] = offset;
        const std::int64_t candidate = as_utc - offset;
        const auto fields = local_fields(static_cast<std::time_t>(candidate));
        if (!fields || !same_wall_clock(*fields, local)) {
            continue;
        }
        if (found && *found != candidate) {
            return std::nullopt;
        }
        found = candidate;
    }
    if (!found) {
        return std::nullopt;
    }
    return *found * k_ms_per_second + local.millisecond;
}

}  // namespace tavo_base::time
