#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/unique_fd.hpp"

namespace tavo_base {
namespace {

std::string errno_text() { return std::strerror(errno); }

Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("write {}: {}", path.string(), errno_text()));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> fsync_fd(int fd, const std::filesystem::path& path) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return fail(fmt::format("fsync {}: {}", path.string(), errno_text()));
    }
    return {};
}

// Removes the temporary file unless the rename went through.
class TempGuard {
public:
    explicit TempGuard(std::string path) : m_path(std::move(path)) {}
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;
    ~TempGuard() {
        if (m_armed) ::unlink(m_path.c_str());
    }
    void disarm() { m_armed = false; }

private:
    std::string m_path;
    bool m_armed = true;
};

Result<void> write_temp(int fd, std::string_view bytes, mode_t mode,
                        const std::filesystem::path& temp) {
    TAVO_TRY(write_all(fd, bytes, temp));
    if (::fchmod(fd, mode) != 0) {
        return fail(fmt::format("chmod {}: {}", temp.string(), errno_text()));
    }
    return fsync_fd(fd, temp);
}

}  // namespace

Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string name = ".";
    name.append(path.filename().string()).append(".tmp-XXXXXX");
    std::string temp = (folder / name).string();
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return fail(fmt::format("create temporary file for {}: {}", path.string(), errno_text()));
    TempGuard guard(temp);

    TAVO_TRY(write_temp(fd.get(), bytes, mode, temp));
    if (::close(fd.release()) != 0) {
        return fail(fmt::format("close {}: {}", temp, errno_text()));
    }
    if (testing_hooks::before_rename) TAVO_TRY(testing_hooks::before_rename());
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        return fail(fmt::format("rename {} to {}: {}", temp, path.string(), errno_text()));
    }
    guard.disarm();

    // The rename is durable once the folder's entry is on disk; a failure here loses nothing.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(fmt::format("open {}: {}", path.string(), errno_text()));
    std::string out;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("read {}: {}", path.string(), errno_text()));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            return fail(fmt::format("read {}: file is larger than {} bytes", path.string(), max_bytes));
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace tavo_base
