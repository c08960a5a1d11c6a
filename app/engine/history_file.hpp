#pragma once
// One history file of the support directory ("matches.json", "ranks.json"), rewritten whole on
// every change. A file that exists but cannot be read whole is never replaced by the shorter
// history in memory: before the first save it is moved aside as "<name>.unreadable-<unix ms>",
// with one "[history] ..." line on stderr. A file changed by someone else since it was last read
// or written (a sync tool, a restored backup) is read again and merged before it is replaced, and
// a failed save says so on stderr; the history stays in memory and is saved at the next change.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>

#include "base/file_identity.hpp"
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tavo_overlay_lib {

// The values a history text may hold. A history keeps at most 5,000 records of at most 15 values
// each, and a record's text takes about 25 bytes per value; a text past one value per 16 bytes
// (plus 4,096), or past 100,000 values, is not a history. Refusing it early bounds the memory its
// tree would take to a small multiple of the text.
inline tavo_base::json::ParseOptions history_parse_options(std::size_t text_bytes) {
    return {.max_values = std::min<std::size_t>(5000 * 20, text_bytes / 16 + 4096)};
}

class HistoryFile {
  public:
    // Largest file read (a full history of 5,000 records is about 3 MB); a larger one counts as
    // unreadable and is moved aside.
    static constexpr std::size_t k_max_bytes = 16u << 20;

    explicit HistoryFile(std::filesystem::path path, std::size_t max_bytes = k_max_bytes)
        : m_path(std::move(path)), m_max_bytes(max_bytes) {}

    // The file's text; none when it is missing, or when it exists and cannot be read (then it
    // is marked unreadable).
    std::optional<std::string> read();
    // The text that was read did not parse: the file is kept for the first save to move aside.
    void mark_unreadable() { m_unreadable = true; }
    bool unreadable() const { return m_unreadable; }

    // Builds the text to save from the file's current text; none when that text is not a history
    // (then the file is moved aside and the history in memory is saved as it is).
    using Merge = std::function<std::optional<std::string>(std::string_view on_disk)>;

    // Moves an unreadable file aside first (a failure to move it skips the save), merges a file
    // changed since it was last read or written through `merge`, then writes atomically. False
    // when nothing was written; nothing is reported beyond stderr.
    bool save(std::string_view text, const Merge& merge = {});

    const std::filesystem::path& path() const { return m_path; }

  private:
    // What identifies the file's content as last seen: none when it did not exist.
    using Stamp = tavo_base::FileIdentity;
    static std::optional<Stamp> stamp_of(const std::filesystem::path& path);

    bool move_aside();
    void report_save_failure(const std::string& error);

    std::filesystem::path m_path;
    std::size_t m_max_bytes;
    bool m_unreadable = false;
    bool m_move_failure_reported = false;
    bool m_save_failure_reported = false;
    std::optional<Stamp> m_known;  // the file as last read or written by this process
};

}  // namespace tavo_overlay_lib
