#include "log/log_timestamp.hpp"

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/text.hpp"
#include "base/time.hpp"
#include "log/line_json.hpp"

namespace tavo_log {
namespace {

constexpr std::string_view k_prefix = "[UnityCrossThreadLogger]";

// One number of a date-time: at most `digits` decimal digits (exactly that many when `exact`),
// a largest value, then the byte that follows it (none for '\0').
struct Field {
    std::size_t digits;
    bool exact;
    int largest;
    char after;
};

using Fields = std::array<Field, 6>;

// "%m/%d/%Y %I:%M:%S " (older logs) and "%Y-%m-%d %H:%M:%S" (current logs).
constexpr Fields k_date_time_fields{
    {{2, false, 99, '/'}, {2, false, 99, '/'}, {4, false, 9999, ' '}, {2, false, 12, ':'},
     {2, false, 59, ':'}, {2, false, 59, ' '}}};
constexpr Fields k_iso_fields{{{4, true, 9999, '-'}, {2, true, 99, '-'}, {2, true, 99, ' '},
                               {2, true, 23, ':'}, {2, true, 59, ':'}, {2, true, 59, '\0'}}};

// The six numbers of a date-time in the order the fields give them; the text is left after the
// last field's literal. The fields are a template argument, so each form's loop is unrolled with
// its own constants.
template <const Fields& fields>
std::optional<std::array<int, 6>> take_fields(std::string_view& text) {
    std::array<int, 6> values{};
#pragma GCC unroll 6
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& field = fields[i];
        std::size_t length = 0;
        int value = 0;
#pragma GCC unroll 4
        for (; length < field.digits; ++length) {
            if (length == text.size() || text[length] < '0' || text[length] > '9') break;
            value = value * 10 + (text[length] - '0');
        }
        if (length == 0 || (field.exact && length != field.digits) || value > field.largest) {
            return std::nullopt;
        }
        text.remove_prefix(length);
        if (field.after != '\0') {
            if (text.empty() || text.front() != field.after) return std::nullopt;
            text.remove_prefix(1);
        }
        values[i] = value;
    }
    return values;
}

// "AM" or "PM" in any letter case; yields the hours to add to a 12-hour clock reading, or -1
// (a plain integer: an optional would be built in memory and read back whole).
int take_meridiem(std::string_view& text) {
    if (text.size() < 2 || (text[1] != 'M' && text[1] != 'm')) return -1;
    const char first = text[0];
    int offset = -1;
    if (first == 'A' || first == 'a') offset = 0;
    if (first == 'P' || first == 'p') offset = 12;
    if (offset >= 0) text.remove_prefix(2);
    return offset;
}

tavo_base::time::CivilTime civil_time(int year, int month, int day, int hour, int minute,
                                      int second) {
    tavo_base::time::CivilTime civil;
    civil.year = year;
    civil.month = month;
    civil.day = day;
    civil.hour = hour;
    civil.minute = minute;
    civil.second = second;
    return civil;
}

// "%m/%d/%Y %I:%M:%S %p" (older logs) with nothing left over.
std::optional<tavo_base::time::CivilTime> parse_date_time(std::string_view text) {
    const auto v = take_fields<k_date_time_fields>(text);
    if (!v || (*v)[3] < 1) return std::nullopt;
    const int meridiem = take_meridiem(text);
    if (meridiem < 0 || !text.empty()) return std::nullopt;
    return civil_time((*v)[2], (*v)[0], (*v)[1], (*v)[3] % 12 + meridiem, (*v)[4], (*v)[5]);
}

// "%Y-%m-%d %H:%M:%S" (current logs), then nothing or a colon and the message.
std::optional<tavo_base::time::CivilTime> parse_iso_date_time(std::string_view text) {
    const auto v = take_fields<k_iso_fields>(text);
    if (!v || (!text.empty() && !text.starts_with(':'))) return std::nullopt;
    return civil_time((*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]);
}

// The conversion of local time, kept for the last few local hours. An hour whose first and last
// second both exist and lie 3599 s apart holds no zone change (the conversion assumes changes are
// over a day apart), so each of its times is its UTC reading less one offset. The hours are
// worked out again when TZ changes and at least once a second, as the conversion re-reads the
// zone; a log's time stamps move between a few hours, which are kept together.
class HourOffset {
  public:
    std::optional<std::int64_t> to_unix_ms(const tavo_base::time::CivilTime& local) {
        const std::int64_t key = hour_key(local);
        const char* tz = std::getenv("TZ");
        const std::int64_t second = coarse_second();
        const bool same_tz = (tz != nullptr) == m_tz_set && (tz == nullptr || m_tz == tz);
        if (!same_tz || second != m_second) {
            m_hours = {};
            m_tz_set = tz != nullptr;
            m_tz = tz != nullptr ? tz : "";
            m_second = second;
        }
        const Hour* hour = nullptr;
        for (const Hour& kept : m_hours) {
            if (kept.key == key) hour = &kept;
        }
        if (hour == nullptr) hour = &fill(local, key);
        if (!hour->linear) return tavo_base::time::local_to_unix_ms(local);
        // The UTC reading of the time, less the offset, taken from the hour's start.
        return hour->start_ms + (std::int64_t{local.minute} * 60 + local.second) * 1000 +
               local.millisecond;
    }

  private:
    struct Hour {
        std::int64_t key = -1;
        bool linear = false;
        std::int64_t start_ms = 0;  // the hour's first instant, when linear
    };

    static std::int64_t hour_key(const tavo_base::time::CivilTime& t) {
        return ((std::int64_t{t.year} * 13 + t.month) * 32 + t.day) * 24 + t.hour;
    }

    static std::int64_t coarse_second() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return now.tv_sec;
    }

    const Hour& fill(const tavo_base::time::CivilTime& local, std::int64_t key) {
        tavo_base::time::CivilTime first = local;
        first.minute = 0;
        first.second = 0;
        first.millisecond = 0;
        tavo_base::time::CivilTime last = first;
        last.minute = 59;
        last.second = 59;
        const auto start = tavo_base::time::local_to_unix_ms(first);
        const auto end = tavo_base::time::local_to_unix_ms(last);
        Hour& hour = m_hours[m_next];
        m_next = (m_next + 1) % m_hours.size();
        hour.key = key;
        hour.linear = start && end && *end - *start == 3'599'000;
        hour.start_ms = hour.linear ? *start : 0;
        return hour;
    }

    std::array<Hour, 4> m_hours{};
    std::size_t m_next = 0;
    std::string m_tz;
    bool m_tz_set = false;
    std::int64_t m_second = -1;
};

}  // namespace

std::int64_t detail::log_timestamp_ms_or_none(std::string_view line) {
    constexpr std::int64_t none = detail::k_no_time_stamp;
    // A line that starts with the prefix and then no digit, or with an ASCII byte that is neither
    // white space nor the prefix's, is settled before it is trimmed.
    if (line.starts_with(k_prefix)) {
        const char after = line.size() > k_prefix.size() ? line[k_prefix.size()] : '\0';
        if (after < '0' || after > '9') return none;
    } else if (!line.empty() && line.front() != '[' && line.front() > ' ' &&
               static_cast<unsigned char>(line.front()) < 0x80) {
        return none;
    }
    const std::string_view trimmed = trim_line(line);
    if (!trimmed.starts_with(k_prefix)) return none;
    const std::string_view rest = trimmed.substr(k_prefix.size());
    // Both forms start with a digit; most lines after the prefix are messages.
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return none;
    auto civil = parse_date_time(rest);
    if (!civil) civil = parse_iso_date_time(rest);
    if (!civil || !tavo_base::time::is_valid_civil(*civil)) return none;
    thread_local HourOffset t_hour;
    return t_hour.to_unix_ms(*civil).value_or(none);
}

}  // namespace tavo_log
