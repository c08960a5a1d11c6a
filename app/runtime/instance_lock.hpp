#pragma once
// One running copy per support folder. Two copies on one HOME would each rewrite the histories
// and the draft journal from their own memory and lose each other's records, so the first copy
// holds an advisory lock on "tavo.lock" in the support folder for its whole life and a second
// start finds it there.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace tavo_overlay_lib {

class InstanceLock {
  public:
    // Another copy of the program holds the lock.
    struct Held {};
    // The lock, another copy's, or (a folder that cannot hold the lock file) an error.
    using Outcome = std::variant<InstanceLock, Held, std::string>;

    static Outcome acquire(const std::filesystem::path& support_dir);

    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) noexcept = default;

  private:
    explicit InstanceLock(tavo_base::UniqueFd fd) : m_fd(std::move(fd)) {}
    tavo_base::UniqueFd m_fd;  // the lock lasts while this descriptor is open
};

// Start-up clean-up under the lock: the temporary files that saves interrupted by a crash or a
// kill left in the support folders. With the lock held no other copy is writing there.
void remove_interrupted_saves(const std::vector<std::filesystem::path>& folders);

}  // namespace tavo_overlay_lib
