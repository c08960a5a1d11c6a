#pragma once
// Follows the game log incrementally: complete lines in bounded batches, across replacement and
// truncation of the file; overlong and non-UTF-8 lines become notices instead of stopping the read.

#include <sys/types.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace tavo_log::tailing {

inline constexpr std::size_t k_read_chunk_bytes = 65'536;
inline constexpr std::size_t k_poll_budget_bytes = 1'048'576;
inline constexpr std::size_t k_fingerprint_bytes = 64;
// A line of this length or longer (not counting its LF) is never delivered.
inline constexpr std::size_t k_line_limit_bytes = 8'388'608;

inline constexpr const char* k_notice_overlong_line = "discarded overlong line";
inline constexpr const char* k_notice_overlong_fragment = "discarded overlong initial fragment";
inline constexpr const char* k_notice_invalid_utf8 = "discarded line with invalid UTF-8";

struct TailBatch {
    std::vector<std::string> lines;    // in file order, each with its LF (and any CR before it)
    std::vector<std::string> notices;  // one per dropped line or fragment
    bool reset = false;                // the file was replaced or truncated; read from offset 0
    bool caught_up = false;            // the file was not larger than the offset after this poll
};

// What a poll that hands its lines to a sink reports besides them.
struct TailStatus {
    std::vector<std::string> notices;
    bool reset = false;
    bool caught_up = false;
};

// Takes each line of a poll, in file order, as a view into the tailer's buffer: no line is
// copied, and the view stays valid until the tailer's next poll (or its end), so a caller may
// keep the poll's lines and handle them once the poll has returned. It refers to the caller's
// callable without copying it, so the callable must outlive the sink (a sink made for one poll
// call always does).
class LineSink {
public:
    template <class Each>
        requires(!std::same_as<std::remove_cvref_t<Each>, LineSink> &&
                 std::invocable<Each&, std::string_view>)
    LineSink(Each&& each)  // NOLINT: converts like the callable it refers to
        : m_each(const_cast<void*>(static_cast<const void*>(std::addressof(each)))),
          m_call([](void* callable, std::string_view line) {
              (*static_cast<std::remove_reference_t<Each>*>(callable))(line);
          }) {}

    void operator()(std::string_view line) const { m_call(m_each, line); }

private:
    void* m_each;
    void (*m_call)(void*, std::string_view);
};

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Drop the bytes up to and including the first LF (a start in the middle of a line).
enum class SkipPartial { No, Yes };

class LogTailer {
public:
    static tavo_base::Result<LogTailer> open(const std::filesystem::path& path, std::uint64_t offset,
                                             SkipPartial skip_partial);

    // Reads at most 1 MiB. A read failure after lines were split in this poll delivers those
    // lines (the failure shows again on the next poll) instead of losing them.
    tavo_base::Result<TailBatch> poll();
    // The same poll, each line handed to `each` as soon as it is split from the bytes read; the
    // lines stay where they are until the next poll.
    tavo_base::Result<TailStatus> poll_lines(const LineSink& each);

    const std::filesystem::path& path() const { return m_path; }
    std::uint64_t offset() const { return m_offset; }

private:
    LogTailer(std::filesystem::path path, tavo_base::UniqueFd file, FileIdentity identity,
              std::uint64_t offset);

    tavo_base::Result<bool> check_replacement();
    tavo_base::Result<void> read_budget(TailStatus& status, const LineSink& each,
                                        std::size_t& lines);
    // Drops the last poll's lines and makes room for this poll's bytes.
    void drop_consumed();
    void remember_fingerprint(const char* chunk, std::size_t count);
    void split_lines(TailStatus& status, const LineSink& each, std::size_t& lines);
    // Takes the line from `start` to the LF at `lf` by the partial-line and overlong rules.
    void end_line(std::size_t start, std::size_t lf, bool high, TailStatus& status,
                  const LineSink& each, std::size_t& lines);
    // Where the pending bytes from `start` (no LF among them) are kept from: `start`, or their
    // end once they are discarded.
    std::size_t hold_rest(std::size_t start, TailStatus& status);

    std::filesystem::path m_path;
    tavo_base::UniqueFd m_file;
    FileIdentity m_identity;
    std::uint64_t m_offset = 0;
    // The last poll's bytes: its lines, kept until the next poll, then the bytes not yet split.
    std::string m_pending;
    std::size_t m_consumed = 0;         // where the bytes not yet split start
    std::size_t m_pending_scanned = 0;  // the end of the bytes from there known to hold no LF
    bool m_pending_high = false;        // and whether a byte past ASCII is among them
    std::string m_fingerprint;
    bool m_skip_partial = false;
    bool m_discarding = false;
};

namespace testing_hooks {
// Called before every read of the reading phase; a failure returned here fails that read. Tests only.
inline std::function<tavo_base::Result<void>()> before_read;
}  // namespace testing_hooks

}  // namespace tavo_log::tailing
