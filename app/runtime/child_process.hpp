#pragma once
// One child program started without a shell: fork and execve with an argument array, the
// environment and the program path made before the fork, standard streams on /dev/null and no
// other descriptor of ours inherited. The kernel kills the child (SIGKILL) when the thread that
// started it ends, so start it from a thread that lives as long as the child should (the main
// thread). Dropping the handle kills the child and waits for it.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tavo_overlay_lib {

struct ChildCommand {
    // A path with a slash is run as it is; a bare name is looked up in the absolute entries of
    // PATH (empty and relative entries are skipped, so nothing runs from the working folder).
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program name
    // Set in the child's environment; the rest of ours is inherited.
    std::vector<std::pair<std::string, std::string>> environment;
};

class ChildProcess {
public:
    // Fails with the reason only ("No such file or directory"), exec failures included.
    static tavo_base::Result<ChildProcess> spawn(const ChildCommand& command);

    ChildProcess(ChildProcess&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { kill_and_wait(); }

    pid_t pid() const { return m_pid; }
    // Without waiting: nothing while it runs, else how it ended ("exit status: 3", "signal: 9").
    // Once it has ended, or was reaped by someone else (a failure), the handle is empty.
    tavo_base::Result<std::optional<std::string>> try_wait();
    // SIGKILL, then waits for it; errors of both steps are ignored.
    void kill_and_wait();

private:
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    pid_t m_pid = -1;
};

}  // namespace tavo_overlay_lib
