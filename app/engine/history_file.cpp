/*
 * Reads a history file and replaces it without losing content that this process has not taken in.
 * Reading records the file's identity, and saving compares it with the file on disk: a difference
 * leads to a new read and a merge. An unreadable mark, set by either step or by the caller, sends
 * the file through the move aside before the atomic write. A successful write records the new
 * identity, which the next save compares against.
 */
#include "app/engine/history_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>

#include "base/files.hpp"
#include "base/time.hpp"

namespace tavo_overlay_lib {

std::optional<std::string> HistoryFile::read() {
    std::error_code error;
    const bool exists = std::filesystem::exists(m_path, error);
    if (error) {
        // Cannot tell whether the file is there: protect whatever may be.
        m_unreadable = true;
        return std::nullopt;
    }
    if (!exists) return std::nullopt;
    // Taken before the read on purpose: if the file changes while it is being read, the older
    // stamp no longer matches and the next save reads it again.
    const std::optional<Stamp> before = stamp_of(m_path);
    auto text = tavo_base::read_file(m_path, m_max_bytes);
    if (!text) {
        std::fprintf(stderr, "[history] %s\n", text.error().c_str());
        m_unreadable = true;
        return std::nullopt;
    }
    m_known = before;
    return std::move(*text);
}

std::optional<HistoryFile::Stamp> HistoryFile::stamp_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return tavo_base::identity_of(info);
}

bool HistoryFile::save(std::string_view text, const Merge& merge) {
    std::optional<std::string> merged;
    // Without a `merge` an outside change is not looked for. A file missing both then and now
    // compares equal, none with none. One deleted since differs, but `read` returns nothing and
    // `text` is saved as it is.
    if (!m_unreadable && merge && stamp_of(m_path) != m_known) {
        // Changed from outside since this process last saw it: keep what it holds.
        if (std::optional<std::string> current = read()) {
            merged = merge(*current);
            if (!merged) m_unreadable = true;
        }
    }
    // Tested after the merge because `read` or a refused merge may have set the mark just above.
    // If the move fails the mark stays, so the next save tries the move again.
    if (m_unreadable) {
        if (!move_aside()) return false;
        m_unreadable = false;
    }
    auto written = tavo_base::write_atomic(m_path, merged ? std::string_view(*merged) : text);
    if (!written) {
        report_save_failure(written.error());
        return false;
    }
    // Without the new stamp the next save would take this write for a change from outside.
    m_known = stamp_of(m_path);
    m_save_failure_reported = false;
    return true;
}

void HistoryFile::report_save_failure(const std::string& error) {
    if (m_save_failure_reported) return;
    m_save_failure_reported = true;
    std::fprintf(stderr,
                 "[history] %s not saved (%s); kept in memory and saved again at the next change\n",
                 m_path.filename().c_str(), error.c_str());
}

bool HistoryFile::move_aside() {
    std::error_code error;
    if (!std::filesystem::exists(m_path, error) && !error) return true;  // nothing left to keep
    const std::string base =
        fmt::format("{}.unreadable-{}", m_path.string(), tavo_base::time::now_ms());
    std::string target = base;
    int failure = 0;
    // Never replaces an earlier copy: a name already taken gets a counter.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        if (::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
            0) {
            std::fprintf(stderr, "[history] %s could not be read; kept as %s\n",
                         m_path.filename().c_str(), target.c_str());
            return true;
        }
        // Saved at once, since later library calls may overwrite errno.
        failure = errno;
        // Only a taken name is helped by another one. The names tried are the base, then "-1" up
        // to "-99", which makes 100 attempts.
        if (failure != EEXIST) break;
        target = fmt::format("{}-{}", base, attempt);
    }
    if (!m_move_failure_reported) {
        std::fprintf(stderr, "[history] %s could not be read and not moved aside (%s); not saved\n",
                     m_path.filename().c_str(), std::strerror(failure));
        m_move_failure_reported = true;
    }
    return false;
}

}  // namespace tavo_overlay_lib
