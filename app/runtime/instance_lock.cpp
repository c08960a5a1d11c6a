/*
 * Lets one running instance claim the support folder through an advisory file lock, and clears
 * temporary files that interrupted saves left behind. The lock belongs to the open descriptor, so
 * it lasts as long as the returned object keeps that open.
 */
#include "app/runtime/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/files.hpp"

namespace tavo_overlay_lib {

InstanceLock::Outcome InstanceLock::acquire(const std::filesystem::path& support_dir) {
    // A failure here is not reported by itself: if the folder is missing, the open below fails and
    // names the path.
    std::error_code ignored;
    std::filesystem::create_directories(support_dir, ignored);
    const std::filesystem::path path = support_dir / "tavo.lock";
    // The file stays empty: only its lock matters, so it is never written.
    tavo_base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fmt::format("open {}: {}", path.string(), std::strerror(errno));
    // LOCK_NB makes a taken lock answer at once, and only a signal leads to another try.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Held{};
        return fmt::format("lock {}: {}", path.string(), std::strerror(errno));
    }
    return InstanceLock(std::move(fd));
}

void remove_interrupted_saves(const std::vector<std::filesystem::path>& folders) {
    std::size_t removed = 0;
    for (const std::filesystem::path& folder : folders) {
        // An age of zero spares no recent file, so no save may be under way in these folders.
        removed += tavo_base::remove_stale_temporaries(folder, std::chrono::seconds(0));
    }
    if (removed > 0) {
        std::fprintf(stderr, "[startup] removed %zu temporary files left by interrupted saves\n",
                     removed);
    }
}

}  // namespace tavo_overlay_lib
