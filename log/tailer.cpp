#include "log/tailer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(os_error("open", path, errno));
    return UniqueFd(fd);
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
#if defined(__x86_64__) && defined(__GNUC__)
// The same steps with AVX2, where the processor has it: the LF's place, or npos with `i` left
// at the first byte not scanned.
__attribute__((target("avx2"))) std::size_t find_line_end_wide(std::string_view bytes,
                                                               std::size_t& i, bool& high) {
    const __m256i newline = _mm256_set1_epi8('\n');
    for (; i + 32 <= bytes.size(); i += 32) {
        const __m256i block =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes.data() + i));
        const auto lf = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(block, newline)));
        const auto top = static_cast<std::uint32_t>(_mm256_movemask_epi8(block));
        if (lf != 0) {
            // Only the bytes before the LF belong to this line.
            if ((top & (lf ^ (lf - 1))) != 0) high = true;
            return i + static_cast<std::size_t>(__builtin_ctz(lf));
        }
        if (top != 0) high = true;
    }
    return std::string_view::npos;
}

bool has_wide_steps() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

std::size_t find_line_end(std::string_view bytes, std::size_t from, bool& high) {
    std::size_t i = from;
#if defined(__x86_64__) && defined(__GNUC__)
    if (has_wide_steps()) {
        const std::size_t lf = find_line_end_wide(bytes, i, high);
        if (lf != std::string_view::npos) return lf;
    }
#endif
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
    m_pending_scanned = 0;
    m_pending_high = false;
    m_fingerprint.clear();
    m_skip_partial = false;
    m_discarding = false;
    return true;
}

Result<void> LogTailer::read_budget(TailStatus& status, const LineSink& each,
                                     std::size_t& lines) {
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
    std::size_t start = 0;
    std::size_t search = m_pending_scanned;
    // Whether the line being split holds a byte past ASCII: its bytes before `search` were
    // scanned by an earlier call, the rest by the search for its LF.
    bool high = m_pending_high;
    while (true) {
        const std::size_t lf = find_line_end(m_pending, search, high);
        const std::size_t held = m_pending.size() - start;
        if (m_skip_partial) {
            if (lf == std::string::npos) {
                if (held > k_line_limit_bytes) {
                    start = m_pending.size();
                    m_skip_partial = false;
                    m_discarding = true;
                    status.notices.emplace_back(k_notice_overlong_fragment);
                }
                break;
            }
            if (lf - start >= k_line_limit_bytes) {
                status.notices.emplace_back(k_notice_overlong_fragment);
            }
            m_skip_partial = false;
        } else if (m_discarding) {
            if (lf == std::string::npos) {
                start = m_pending.size();
                break;
            }
            m_discarding = false;
        } else {
            if (lf == std::string::npos) {
                if (held > k_line_limit_bytes) {
                    start = m_pending.size();
                    m_discarding = true;
                    status.notices.emplace_back(k_notice_overlong_line);
                }
                break;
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
        start = lf + 1;
        search = start;
        high = false;
    }
    m_pending.erase(0, start);
    m_pending_scanned = m_pending.size();
    // Only a partial line in the middle of being kept carries its scan over; a discarded run
    // leaves nothing pending.
    m_pending_high = high && !m_pending.empty();
}

}  // namespace tavo_log::tailing
