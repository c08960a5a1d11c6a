#pragma once
// One history file of the support directory ("matches.json", "ranks.json"), rewritten whole on
// every change. A file that exists but cannot be read whole is never replaced by the shorter
// history in memory: before the first save it is moved aside as "<name>.unreadable-<unix ms>",
// with one "[history] ..." line on stderr.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavo_overlay_lib {

class HistoryFile {
  public:
    // Largest file read; a larger one counts as unreadable and is moved aside.
    static constexpr std::size_t k_max_bytes = 64u << 20;

    explicit HistoryFile(std::filesystem::path path, std::size_t max_bytes = k_max_bytes)
        : m_path(std::move(path)), m_max_bytes(max_bytes) {}

    // The file's text; none when it is missing, or when it exists and cannot be read (then it
    // is marked unreadable).
    std::optional<std::string> read();
    // The text that was read did not parse: the file is kept for the first save to move aside.
    void mark_unreadable() { m_unreadable = true; }
    bool unreadable() const { return m_unreadable; }

    // Moves an unreadable file aside first (a failure to move it skips the save), then writes
    // `text` atomically. False when nothing was written; nothing is reported beyond stderr.
    bool save(std::string_view text);

    const std::filesystem::path& path() const { return m_path; }

  private:
    bool move_aside();

    std::filesystem::path m_path;
    std::size_t m_max_bytes;
    bool m_unreadable = false;
    bool m_move_failure_reported = false;
};

}  // namespace tavo_overlay_lib
