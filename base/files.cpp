/*
 * Replaces files atomically, reads regular files up to a limit and clears away leftovers of
 * interrupted writes. Both writers end in write_in_folder, which creates a randomly named file
 * beside the target, fills it, sets its mode, syncs and closes it, and only then renames it into
 * place. Every step that names a file there goes through the folder's open descriptor, so the
 * folder's path is not looked up again. Failures travel as WriteFailure values, and a TempGuard
 * unlinks the temporary file on each early return.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "base/unique_fd.hpp"

namespace tavo_base {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Call this straight after the failing system call, since it takes the error from errno.
WriteFailure os_failure(std::string_view what, std::string_view shown) {
    // Copied before the formatting below, which may itself change errno.
    const int error = errno;
    return WriteFailure{error, fmt::format("{} {}: {}", what, shown, errno_text(error))};
}

// One write may take fewer bytes than offered, so the rest is offered again: if 4 of 10 bytes are
// taken, the next call gets the remaining 6. Empty input makes no call and leaves an empty file.
std::expected<void, WriteFailure> write_all(int fd, std::string_view bytes, std::string_view shown) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_failure("write", shown));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, WriteFailure> fsync_fd(int fd, std::string_view shown) {
    while (::fsync(fd) != 0) {
        // Only an interrupted call is repeated. Another error must stop the write, because the
        // rename would otherwise publish content that may not be on disk.
        if (errno != EINTR) return std::unexpected(os_failure("fsync", shown));
    }
    return {};
}

// Removes the temporary file unless the rename went through.
class TempGuard {
public:
    // The descriptor is borrowed, so the folder must stay open for as long as the guard lives.
    TempGuard(int dir_fd, std::string name) : m_dir_fd(dir_fd), m_name(std::move(name)) {}
    // A copy would still be armed after the original was disarmed, and would unlink by name on its
    // own.
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;
    ~TempGuard() {
        if (m_armed) ::unlinkat(m_dir_fd, m_name.c_str(), 0);
    }
    void disarm() { m_armed = false; }

private:
    int m_dir_fd;
    std::string m_name;
    bool m_armed = true;
};

// ".<name>.tmp-" and six random letters or digits, created exclusively with mode 0600; `temp`
// receives the name once the file exists.
UniqueFd create_temp(int dir_fd, std::string_view name, std::string& temp) {
    static constexpr std::string_view k_letters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Used only when getrandom gives too few bytes. Shared by all threads, it gives calls that
    // read the same clock value different bits.
    static std::atomic<std::uint64_t> counter{0};
    // Only a name that is already taken leads to another attempt. Other errors return at once with
    // an empty descriptor, and write_in_folder reads the reason from errno.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t bits = 0;
        if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
            bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
        }
        // Built in a fresh string and moved out: assigning into `temp` in place trips a false
        // stringop-overflow warning in GCC 12's optimised builds.
        std::string candidate(1, '.');
        candidate.append(name).append(".tmp-");
        // Takes six base-62 digits from the random bits, lowest first. For bits of 125 the first
        // is 1 ("b"), the next 2 ("c") and the rest 0, giving "bcaaaa".
        for (int i = 0; i < 6; ++i) {
            candidate.push_back(k_letters[bits % k_letters.size()]);
            bits /= k_letters.size();
        }
        // O_EXCL makes creation fail if the name exists in any form, even as a link, so the file
        // is new. It stays private to its owner until fchmod sets the requested mode.
        UniqueFd fd(::openat(dir_fd, candidate.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            temp = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) return fd;
    }
    return UniqueFd();
}

// The shared body of both writers; `folder` only names the files in messages.
std::expected<void, WriteFailure> write_in_folder(int dir_fd, std::string_view name,
                                                  std::string_view bytes, mode_t mode,
                                                  const NewFileCheck& check,
                                                  const std::filesystem::path& folder) {
    const std::string target = (folder / name).string();
    std::string temp_name;
    UniqueFd fd = create_temp(dir_fd, name, temp_name);
    if (!fd) return std::unexpected(os_failure("create temporary file for", target));
    // Created only once the file exists, so that a failed creation never unlinks a file belonging
    // to someone else.
    TempGuard guard(dir_fd, temp_name);
    const std::string temp = (folder / temp_name).string();

    if (check) {
        if (auto checked = check(fd.get()); !checked) {
            return std::unexpected(WriteFailure{0, checked.error()});
        }
    }
    if (auto written = write_all(fd.get(), bytes, temp); !written) return written;
    // Sets the exact mode whatever the process's umask, and comes before the fsync so that the
    // mode is flushed with the content.
    if (::fchmod(fd.get(), mode) != 0) return std::unexpected(os_failure("chmod", temp));
    if (auto synced = fsync_fd(fd.get(), temp); !synced) return synced;
    // Ownership is released first so that the destructor does not close the descriptor a second
    // time. Closing explicitly lets a late write error stop the rename.
    if (::close(fd.release()) != 0) return std::unexpected(os_failure("close", temp));
    if (testing_hooks::before_rename) {
        if (auto hook = testing_hooks::before_rename(); !hook) {
            return std::unexpected(WriteFailure{0, hook.error()});
        }
    }
    // Both names are in the same folder, so the rename stays within one directory and replaces the
    // target in one step. The name is copied because a string_view need not end in a zero byte.
    if (::renameat(dir_fd, temp_name.c_str(), dir_fd, std::string(name).c_str()) != 0) {
        return std::unexpected(os_failure("rename " + temp + " to", target));
    }
    guard.disarm();

    // The rename is durable once the folder's entry is on disk; a failure here loses nothing.
    (void)::fsync(dir_fd);
    return {};
}

// The file a write of `path` replaces: `path` itself, or the final target of a symbolic link
// when that is a regular file. A dangling link, or one to anything else, is replaced as it is.
std::filesystem::path write_target(const std::filesystem::path& path) {
    // Renaming onto a link would replace the link itself, so the caller needs the resolved path. A
    // link that cannot be resolved, such as a loop, gives `path` back through the error code
    // rather than an exception.
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (error || !std::filesystem::is_regular_file(resolved, error)) return path;
    return resolved;
}

bool is_temporary_name(std::string_view name) {
    if (name.size() < 2 || name.front() != '.') return false;
    const std::size_t mark = name.rfind(".tmp-");
    // Needs a name before the mark and at least one character after its five:
    // ".matches.json.tmp-Ab12cD" passes, while ".tmp-abc" and ".matches.json.tmp-" do not.
    if (mark == std::string_view::npos || mark == 0 || mark + 5 == name.size()) return false;
    for (const char c : name.substr(mark + 5)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

Result<void> write_atomic(const std::filesystem::path& requested, std::string_view bytes,
                          mode_t mode) {
    const std::filesystem::path path = write_target(requested);
    // A bare file name has no parent, so "." is opened; the call below then passes an empty folder
    // so that messages show the name as given.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return fail(fmt::format("create temporary file for {}: {}", path.string(),
                                errno_text(errno)));
    }
    auto written = write_in_folder(dir.get(), path.filename().string(), bytes, mode, {},
                                   path.has_parent_path() ? folder : std::filesystem::path());
    if (!written) return fail(std::move(written.error().message));
    return {};
}

// Unlike write_atomic, this does not resolve links: a link called `name` is itself replaced and
// its target is left alone.
std::expected<void, WriteFailure> write_atomic_at(int dir_fd, std::string_view name,
                                                  std::string_view bytes, mode_t mode,
                                                  const NewFileCheck& check) {
    return write_in_folder(dir_fd, name, bytes, mode, check, {});
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer for ever.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return fail(fmt::format("open {}: {}", path.string(), errno_text(errno)));
    struct stat info {};
    // Asks about the open descriptor rather than the path, so the type and size belong to the very
    // file that is read.
    if (::fstat(fd.get(), &info) != 0) {
        return fail(fmt::format("stat {}: {}", path.string(), errno_text(errno)));
    }
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("read {}: not a regular file", path.string()));
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return fail(fmt::format("read {}: file is larger than {} bytes", path.string(), max_bytes));
    }
    std::string out;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("read {}: {}", path.string(), errno_text(errno)));
        }
        if (n == 0) break;
        // Checked again while reading, because a file can grow after the fstat or report a smaller
        // size than it delivers. Exactly `max_bytes` bytes are still accepted.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            return fail(fmt::format("read {}: file is larger than {} bytes", path.string(), max_bytes));
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::chrono::seconds min_age) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return 0;
    const auto now = std::filesystem::file_time_type::clock::now();
    std::size_t removed = 0;
    // Bounded: a folder of ours holds few entries, and only the first 100,000 are looked at.
    for (std::size_t seen = 0; it != std::filesystem::directory_iterator() && seen < 100'000;
         it.increment(error), ++seen) {
        if (error) break;
        const std::filesystem::directory_entry& entry = *it;
        if (!is_temporary_name(entry.path().filename().string())) continue;
        std::error_code ignored;
        // is_regular_file follows links, so a link to a regular file has to be excluded
        // separately.
        if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
        const auto changed = entry.last_write_time(ignored);
        // A file whose time cannot be read is kept. The age limit protects the temporary file of a
        // write still in progress.
        if (ignored || now - changed < min_age) continue;
        if (std::filesystem::remove(entry.path(), ignored)) ++removed;
    }
    return removed;
}

}  // namespace tavo_base
