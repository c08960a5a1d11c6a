#include "log/tailer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "base/text.hpp"

namespace tavo_log::tailing {
namespace {

using tavo_base::fail;
using tavo_base::Result;
using tavo_base::UniqueFd;

std::string os_error(std::string_view operation, const std::filesystem::path& path, int error) {
    return std::string(operation) + " " + path.string() + ": " + std::strerror(error);
}

// Only a regular file is followed: opening a FIFO would wait for a writer for ever (hence
// O_NONBLOCK, which changes nothing for a regular file), and a device never ends.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(os_error("open", path, errno));
    UniqueFd file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(os_error("fstat", path, errno));
    if (!S_ISREG(info.st_mode)) return fail("open " + path.string() + ": not a regular file");
    return file;
}

Result<struct stat> stat_file(const UniqueFd& file, const std::filesystem::path& path) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(os_error("fstat", path, errno));
    return info;
}

FileIdentity identity_of(const struct stat& info) {
    return FileIdentity{info.st_dev, info.st_ino};
}

// Reads up to `count` bytes at `offset`, fewer only at the end of the file.
Result<std::size_t> read_at(const UniqueFd& file, const std::filesystem::path& path, char* buffer,
                            std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(file.get(), buffer + done, count - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(os_error("read", path, errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// The min(64, offset) bytes that end at `offset`; none when the file ends before `offset`.
Result<std::optional<std::string>> read_fingerprint(const UniqueFd& file,
                                                    const std::filesystem::path& path,
                                                    std::uint64_t offset) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(k_fingerprint_bytes, offset));
    std::string bytes(length, '\0');
    const std::size_t got = TAVO_TRY(read_at(file, path, bytes.data(), length, offset - length));
    if (got != length) return std::optional<std::string>();
    return std::optional<std::string>(std::move(bytes));
}

// Well-formed UTF-8, with a fast path for the pure-ASCII lines that make up most of the log.
bool is_valid_utf8(std::string_view bytes) {
    constexpr std::uint64_t k_high_bits = 0x8080808080808080ULL;
    std::size_t i = 0;
    // 32 bytes a step while all are ASCII, then 8.
#ifdef __SSE2__
    for (; i + 32 <= bytes.size(); i += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
        const __m128i high =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i + 16));
        if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) break;
    }
#else
    for (; i + 32 <= bytes.size(); i += 32) {
        std::uint64_t words[4];
        std::memcpy(words, bytes.data() + i, sizeof words);
        if (((words[0] | words[1] | words[2] | words[3]) & k_high_bits) != 0) break;
    }
#endif
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        if ((word & k_high_bits) != 0) break;
    }
    for (; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
            return tavo_base::text::is_valid_utf8(bytes.substr(i));
        }
    }
    return true;
}

// The first LF at or after `from`, or npos; sets `high` when a byte past ASCII lies between
// `from` and that LF (or the end). One pass serves the line split and the ASCII fast path of
// the UTF-8 check, 32 bytes a step.
std::size_t find_line_end(std::string_view bytes, std::size_t from, bool& high) {
    std::size_t i = from;
#ifdef __SSE2__
    const __m128i newline = _mm_set1_epi8('\n');
    for (; i + 32 <= bytes.size(); i += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
        const __m128i upper =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i + 16));
        const auto lf = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(low, newline)) |
            _mm_movemask_epi8(_mm_cmpeq_epi8(upper, newline)) << 16);
        const auto top = static_cast<std::uint32_t>(_mm_movemask_epi8(low) |
                                                    _mm_movemask_epi8(upper) << 16);
        if (lf != 0) {
            if ((top & (lf ^ (lf - 1))) != 0) high = true;
            return i + static_cast<std::size_t>(__builtin_ctz(lf));
        }
        if (top != 0) high = true;
    }
#endif
    for (; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') return i;
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) high = true;
    }
    return std::string_view::npos;
}

// An LF of the bytes being split, and whether a byte past ASCII lies between the LF before it
// (or where the search started) and it.
struct LineEnd {
    // The place times two, plus one for such a byte: one word to store and read.
    std::uint64_t word = 0;
    static LineEnd at(std::size_t lf, bool high) {
        return LineEnd{std::uint64_t{lf} << 1 | (high ? 1u : 0u)};
    }
    std::size_t lf() const { return static_cast<std::size_t>(word >> 1); }
    bool high() const { return (word & 1) != 0; }
};

// The LFs found by one call: room for this many, so the bytes of a read are split in few calls.
using LineEnds = std::array<LineEnd, 64>;

#if defined(__x86_64__) && defined(__GNUC__)
// The top bits of 64 bytes, the first 32 low.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t wide_mask(__m256i low,
                                                                              __m256i high) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

// The LFs from `i` on, found with AVX2 where the processor has it: 64 bytes a step, a step
// without an LF told by one test, and a step with some walks each LF in its masks rather than
// starting over after each one. Returns the count; a count short of the room means the scan
// reached the end, and `rest_high` tells whether a byte past ASCII lies after the last LF.
__attribute__((target("avx2"))) std::size_t find_line_ends_wide(std::string_view bytes,
                                                                std::size_t i, LineEnds& out,
                                                                bool& rest_high) {
    const __m256i newline = _mm256_set1_epi8('\n');
    std::size_t count = 0;
    // Bytes past ASCII since the last LF: the steps without an LF as their bytes ORed (a top
    // bit tells), the rest as mask bits.
    __m256i unseen = _mm256_setzero_si256();
    std::uint64_t carry = 0;
    // Walks the LFs of the 64 bytes from `base` (`top`: those past ASCII); false once full.
    const auto walk = [&](std::size_t base, std::uint64_t lf, std::uint64_t top) {
        for (; lf != 0; lf &= lf - 1) {
            const std::uint64_t line_bytes = lf ^ (lf - 1);  // the bytes up to this LF
            out[count++] = LineEnd::at(base + static_cast<std::size_t>(std::countr_zero(lf)),
                                       (carry | (top & line_bytes)) != 0);
            if (count == out.size()) return false;
            carry = 0;
            top &= ~line_bytes;
        }
        carry |= top;
        return true;
    };
    const char* data = bytes.data();
    for (; i + 64 <= bytes.size(); i += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
        const __m256i lf_low = _mm256_cmpeq_epi8(low, newline);
        const __m256i lf_high = _mm256_cmpeq_epi8(high, newline);
        const __m256i lf_any = _mm256_or_si256(lf_low, lf_high);
        if (_mm256_testz_si256(lf_any, lf_any)) {
            unseen = _mm256_or_si256(unseen, _mm256_or_si256(low, high));
            continue;
        }
        carry |= static_cast<std::uint32_t>(_mm256_movemask_epi8(unseen));
        unseen = _mm256_setzero_si256();
        const auto here = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(low, high)));
        if ((carry | here) == 0) {
            // All ASCII since the last LF, the common case: no line here holds a byte past it.
            for (std::uint64_t lf = wide_mask(lf_low, lf_high); lf != 0; lf &= lf - 1) {
                const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(lf));
                out[count++] = LineEnd::at(at, false);
                if (count == out.size()) return count;
            }
            continue;
        }
        if (!walk(i, wide_mask(lf_low, lf_high), wide_mask(low, high))) return count;
    }
    carry |= static_cast<std::uint32_t>(_mm256_movemask_epi8(unseen));
    // The rest, under 64 bytes, byte by byte.
    std::uint64_t lf = 0;
    std::uint64_t top = 0;
    for (std::size_t at = i; at < bytes.size(); ++at) {
        const std::uint64_t bit = std::uint64_t{1} << (at - i);
        if (data[at] == '\n') lf |= bit;
        if (static_cast<unsigned char>(data[at]) >= 0x80) top |= bit;
    }
    if (!walk(i, lf, top)) return count;
    rest_high = carry != 0;
    return count;
}

bool has_wide_steps() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

// The same from `from` on, on any processor.
std::size_t find_line_ends(std::string_view bytes, std::size_t from, LineEnds& out,
                           bool& rest_high) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (has_wide_steps()) return find_line_ends_wide(bytes, from, out, rest_high);
#endif
    std::size_t count = 0;
    while (count < out.size()) {
        bool high = false;
        const std::size_t lf = find_line_end(bytes, from, high);
        if (lf == std::string_view::npos) {
            rest_high = high;
            break;
        }
        out[count++] = LineEnd::at(lf, high);
        from = lf + 1;
    }
    return count;
}

}  // namespace

LogTailer::LogTailer(std::filesystem::path path, UniqueFd file, FileIdentity identity,
                     std::uint64_t offset)
    : m_path(std::move(path)),
      m_file(std::move(file)),
      m_identity(identity),
      m_offset(offset) {}

Result<LogTailer> LogTailer::open(const std::filesystem::path& path, std::uint64_t offset,
                                  SkipPartial skip_partial) {
    UniqueFd file = TAVO_TRY(open_for_reading(path));
    const struct stat info = TAVO_TRY(stat_file(file, path));
    std::string fingerprint;
    if (offset <= static_cast<std::uint64_t>(info.st_size)) {
        auto bytes = TAVO_TRY(read_fingerprint(file, path, offset));
        if (!bytes) return fail("read " + path.string() + ": unexpected end of file");
        fingerprint = std::move(*bytes);
    }
    LogTailer tailer(path, std::move(file), identity_of(info), offset);
    tailer.m_fingerprint = std::move(fingerprint);
    tailer.m_skip_partial = skip_partial == SkipPartial::Yes && offset != 0;
    return tailer;
}

Result<TailBatch> LogTailer::poll() {
    TailBatch batch;
    auto status = TAVO_TRY(poll_lines([&](std::string_view line) { batch.lines.emplace_back(line); }));
    batch.notices = std::move(status.notices);
    batch.reset = status.reset;
    batch.caught_up = status.caught_up;
    return batch;
}

Result<TailStatus> LogTailer::poll_lines(const LineSink& each) {
    TailStatus status;
    status.reset = TAVO_TRY(check_replacement());
    std::size_t lines = 0;
    auto read = read_budget(status, each, lines);
    if (!read) {
        // What this poll already took from the file must reach the caller: the lines, the
        // notices and a reset. The failure is met again by the next poll.
        if (lines == 0 && status.notices.empty() && !status.reset) {
            return tavo_base::fail(std::move(read.error()));
        }
        status.caught_up = false;
    }
    return status;
}

// Returns true when the file at the path is another one (or was truncated or rewritten) and
// reading has started over at its beginning; leaves the tailer unchanged on failure.
Result<bool> LogTailer::check_replacement() {
    UniqueFd file = TAVO_TRY(open_for_reading(m_path));
    const struct stat info = TAVO_TRY(stat_file(file, m_path));
    bool same = identity_of(info) == m_identity &&
                static_cast<std::uint64_t>(info.st_size) >= m_offset;
    if (same && !m_fingerprint.empty()) {
        const auto bytes = TAVO_TRY(read_fingerprint(file, m_path, m_offset));
        same = bytes && *bytes == m_fingerprint;
    }
    if (same) return false;
    m_file = std::move(file);
    m_identity = identity_of(info);
    m_offset = 0;
    m_pending.clear();
    m_consumed = 0;
    m_pending_scanned = 0;
    m_pending_high = false;
    m_fingerprint.clear();
    m_skip_partial = false;
    m_discarding = false;
    return true;
}

void LogTailer::drop_consumed() {
    m_pending.erase(0, m_consumed);
    m_pending_scanned -= m_consumed;
    m_consumed = 0;
    // Room for a whole poll behind the bytes held, so the lines handed on stay in place. A
    // buffer grown for an overlong line is given back once that line is gone.
    const std::size_t room = m_pending.size() + k_poll_budget_bytes;
    if (m_pending.capacity() > 2 * room) m_pending.shrink_to_fit();
    m_pending.reserve(room);
}

Result<void> LogTailer::read_budget(TailStatus& status, const LineSink& each,
                                     std::size_t& lines) {
    drop_consumed();
    std::size_t read_in_poll = 0;
    while (read_in_poll < k_poll_budget_bytes) {
        if (testing_hooks::before_read) TAVO_TRY(testing_hooks::before_read());
        const std::size_t want = std::min(k_read_chunk_bytes, k_poll_budget_bytes - read_in_poll);
        // The bytes go straight behind the pending ones, with no copy between.
        const std::size_t held = m_pending.size();
        Result<std::size_t> read = std::size_t{0};
        m_pending.resize_and_overwrite(held + want, [&](char* bytes, std::size_t) {
            read = read_at(m_file, m_path, bytes + held, want, m_offset);
            return held + (read ? *read : 0);
        });
        const std::size_t got = TAVO_TRY(std::move(read));
        if (got == 0) break;
        read_in_poll += got;
        m_offset += got;
        remember_fingerprint(m_pending.data() + held, got);
        split_lines(status, each, lines);
        if (got < want) break;  // the end of the file for now
    }
    const struct stat info = TAVO_TRY(stat_file(m_file, m_path));
    status.caught_up = static_cast<std::uint64_t>(info.st_size) <= m_offset;
    return {};
}

void LogTailer::remember_fingerprint(const char* chunk, std::size_t count) {
    if (count >= k_fingerprint_bytes) {
        m_fingerprint.assign(chunk + count - k_fingerprint_bytes, k_fingerprint_bytes);
        return;
    }
    m_fingerprint.append(chunk, count);
    if (m_fingerprint.size() > k_fingerprint_bytes) {
        m_fingerprint.erase(0, m_fingerprint.size() - k_fingerprint_bytes);
    }
}

void LogTailer::split_lines(TailStatus& status, const LineSink& each, std::size_t& lines) {
    std::size_t start = m_consumed;
    std::size_t search = m_pending_scanned;
    // Whether the line being split holds a byte past ASCII: its bytes before `search` were
    // scanned by an earlier call, the rest by the search for its LF.
    bool high = m_pending_high;
    LineEnds ends;
    std::size_t plain = 0;  // lines handed on below, added to `lines` after
    while (true) {
        bool rest_high = false;
        const std::size_t count = find_line_ends(m_pending, search, ends, rest_high);
        if (count > 0) {
            if (high) ends[0] = LineEnd::at(ends[0].lf(), true);
            high = false;
        }
        // Only the rules of `end_line` change what is skipped.
        bool skipping = m_skip_partial || m_discarding;
        const char* bytes = m_pending.data();
        for (std::size_t e = 0; e < count; ++e) {
            const LineEnd end = ends[e];
            const std::size_t lf = end.lf();
            if (end.high() || skipping || lf - start >= k_line_limit_bytes) {
                end_line(start, lf, end.high(), status, each, lines);
                skipping = m_skip_partial || m_discarding;
            } else {
                // Most lines: ASCII, short enough, and nothing being skipped.
                ++plain;
                each(std::string_view(bytes + start, lf + 1 - start));
            }
            start = lf + 1;
        }
        if (count < ends.size()) {
            high = high || rest_high;
            break;
        }
        search = start;
    }
    lines += plain;
    // The lines stay in the buffer until the next poll; the bytes after them are the next
    // line's start.
    m_consumed = hold_rest(start, status);
    m_pending_scanned = m_pending.size();
    // Only a partial line in the middle of being kept carries its scan over; a discarded run
    // leaves nothing pending.
    m_pending_high = high && m_consumed < m_pending.size();
}

void LogTailer::end_line(std::size_t start, std::size_t lf, bool high, TailStatus& status,
                         const LineSink& each, std::size_t& lines) {
    if (m_skip_partial) {
        if (lf - start >= k_line_limit_bytes) {
            status.notices.emplace_back(k_notice_overlong_fragment);
        }
        m_skip_partial = false;
        return;
    }
    if (m_discarding) {
        m_discarding = false;
        return;
    }
    const std::string_view line(m_pending.data() + start, lf + 1 - start);
    if (lf - start >= k_line_limit_bytes) {
        status.notices.emplace_back(k_notice_overlong_line);
    } else if (high && !is_valid_utf8(line)) {
        status.notices.emplace_back(k_notice_invalid_utf8);
    } else {
        ++lines;
        each(line);
    }
}

std::size_t LogTailer::hold_rest(std::size_t start, TailStatus& status) {
    if (m_discarding) return m_pending.size();
    if (m_pending.size() - start <= k_line_limit_bytes) return start;
    status.notices.emplace_back(m_skip_partial ? k_notice_overlong_fragment
                                               : k_notice_overlong_line);
    m_skip_partial = false;
    m_discarding = true;
    return m_pending.size();
}

}  // namespace tavo_log::tailing
