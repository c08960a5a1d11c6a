// SPDX-License-Identifier: MIT
#include "app/runtime/child_process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "base/unique_fd.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace tavo_overlay_lib {
namespace {

using tavo_base::fail;
using tavo_base::Result;
using tavo_base::UniqueFd;

std::string reason(int error) { return std::generic_category().message(error); }

// The regular-file test is needed because access() with X_OK also succeeds for a folder that may
// be searched.
bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The path execve is given: as it is when it names a folder, else the first executable match in
// PATH's absolute entries (glibc's default list when PATH is unset).
Result<std::string> resolve(const std::filesystem::path& program) {
    const std::string& name = program.native();
    if (name.empty()) return fail(reason(ENOENT));
    // Returned without a check: a missing or unusable file shows up when execve fails and its
    // errno comes back through the report pipe.
    if (name.find('/') != std::string::npos) return name;
    const char* path_env = std::getenv("PATH");
    std::string_view search = path_env != nullptr ? path_env : "/bin:/usr/bin";
    // Takes one entry per round. With PATH ":bin:/opt/x/" and the name "tool", the empty entry and
    // "bin" are skipped and "/opt/x/tool" is tried.
    while (true) {
        const std::size_t colon = search.find(':');
        const std::string_view entry = search.substr(0, colon);
        if (entry.starts_with('/')) {
            std::string candidate(entry);
            if (!candidate.ends_with('/')) candidate += '/';
            candidate += name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        search.remove_prefix(colon + 1);
    }
    return fail(reason(ENOENT));
}

// Our environment with the command's variables replaced or added.
std::vector<std::string> child_environment(const ChildCommand& command) {
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // Just the part before '=' is compared, so a variable is not replaced by another whose
        // name it merely starts with.
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : command.environment) replaced = replaced || key == name;
        if (!replaced) out.emplace_back(text);
    }
    for (const auto& [key, value] : command.environment) out.push_back(key + "=" + value);
    return out;
}

// The pointers lead into `strings`, so that vector must stay alive and unchanged until the exec.
// The closing null is how execve finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// In the forked child: only async-signal-safe calls until execve. A failure writes errno to
// `report` (closed on a successful exec) and ends the child.
[[noreturn]] void exec_child(const char* path, char** argv, char** envp, int null_fd, int report,
                             pid_t parent) {
    // Holds the first failure. Each later step is skipped once it is set, so the report names the
    // step that broke.
    int error = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
    // The parent may have ended before the death signal was armed.
    if (error == 0 && ::getppid() != parent) ::_exit(127);
    // A copy made by dup2 does not carry close-on-exec, so the new standard streams outlive the
    // exec.
    for (int fd = 0; error == 0 && fd < 3; ++fd) {
        if (::dup2(null_fd, fd) < 0) error = errno;
    }
    if (error == 0) {
        // The signal mask survives both fork and exec; without this the program would start with
        // whatever the forking thread had blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // An exec resets handled signals but keeps ignored ones ignored, so an ignored SIGPIPE has
        // to be put back to its default by hand.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &action, nullptr);
        // Descriptors opened without close-on-exec elsewhere in the process stay ours.
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(path, argv, envp);
        // Reached just when execve failed, since a success does not return. The report pipe is
        // still open because the call above marks descriptors close-on-exec and does not close
        // them at once.
        error = errno;
    }
    const ssize_t ignored = ::write(report, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// Reads the child's exec report: nothing once the exec succeeded, else its errno.
int read_report(int fd) {
    int error = 0;
    std::size_t got = 0;
    while (got < sizeof error) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // End of file without a full number means no error was reported, which is how a successful
    // exec looks from here.
    return got == sizeof error ? error : 0;
}

void wait_for(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const ChildCommand& command) {
    // Everything that allocates happens before the fork. Another thread could hold the allocator's
    // lock at that moment, and the child's copy of it would never be released.
    std::string path = TAVO_TRY(resolve(command.program));
    // The program sees the name as the caller gave it, not the path found in PATH.
    std::vector<std::string> args{command.program.native()};
    args.insert(args.end(), command.args.begin(), command.args.end());
    std::vector<std::string> environment = child_environment(command);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(environment);

    UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return fail(reason(errno));
    int ends[2];
    // Close-on-exec on the write end is the success signal: the exec closes it and the parent
    // reads end of file.
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(reason(errno));
    UniqueFd report_read(ends[0]);
    UniqueFd report_write(ends[1]);

    // Taken before the fork, because getppid() in the child names a different process once the
    // parent is gone.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return fail(reason(errno));
    if (pid == 0) {
        exec_child(path.c_str(), argv.data(), envp.data(), null_fd.get(), report_write.get(), parent);
    }
    // The parent's own write end must go first; while it is open the read below would never reach
    // end of file and would hang after a successful exec.
    report_write.reset();
    if (const int error = read_report(report_read.get()); error != 0) {
        // The child is ending after its report, and it is reaped here so that no zombie remains.
        wait_for(pid);
        return fail(reason(error));
    }
    return ChildProcess(pid);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended before the other one is taken over; the self-check keeps
        // a self-assignment from killing it.
        kill_and_wait();
        m_pid = std::exchange(other.m_pid, -1);
    }
    return *this;
}

Result<std::optional<std::string>> ChildProcess::try_wait() {
    // An emptied handle answers like a running child, so the end of a child is reported once and
    // callers must remember it.
    if (m_pid <= 0) return std::optional<std::string>();
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(m_pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        const int error = errno;
        // Reaped elsewhere: the id may already belong to another process, so it is never killed.
        if (error == ECHILD) m_pid = -1;
        return fail(reason(error));
    }
    if (done == 0) return std::optional<std::string>();
    // The child is reaped now and the kernel may reuse its id, so a later kill must not find it
    // here.
    m_pid = -1;
    if (WIFSIGNALED(status)) return std::optional<std::string>("signal: " + std::to_string(WTERMSIG(status)));
    return std::optional<std::string>("exit status: " + std::to_string(WEXITSTATUS(status)));
}

void ChildProcess::kill_and_wait() {
    if (m_pid <= 0) return;
    // The id is cleared first, which turns a second call, or the destructor after an explicit
    // call, into a no-op.
    const pid_t pid = std::exchange(m_pid, -1);
    (void)::kill(pid, SIGKILL);
    wait_for(pid);
}

}  // namespace tavo_overlay_lib
