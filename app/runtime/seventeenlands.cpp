// SPDX-License-Identifier: MIT
#include "app/runtime/seventeenlands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/unique_fd.hpp"

namespace tavo_overlay_lib::seventeenlands {
namespace {

namespace fs = std::filesystem;
using tavo_base::fail;
using tavo_base::Result;

// This text becomes the last error when a start finds a bad token; the next one is returned to the
// caller when new settings are refused.
constexpr std::string_view k_enter_valid_token = "Enter a valid 17Lands client token.";
constexpr std::string_view k_token_required =
    "A valid 17Lands client token is required when upload is enabled.";

std::string reason(int error) { return std::generic_category().message(error); }

// Moves an unusable settings file out of the way, so that the user's text survives a later save.
void set_aside(const fs::path& path, std::string_view why) {
    // `+=` appends to the file name, where `/=` would make a path below it. "17lands.json" at
    // 1700000000000 ms becomes "17lands.json.unreadable-1700000000000" in the same folder, so the
    // rename stays on one file system.
    fs::path aside = path;
    aside += ".unreadable-" + std::to_string(tavo_base::time::now_ms());
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        std::fprintf(stderr, "[17lands] unusable settings %s (%s), set aside as %s\n",
                     path_text(path).c_str(), std::string(why).c_str(), path_text(aside).c_str());
    } else {
        std::fprintf(stderr, "[17lands] unusable settings %s (%s), could not set it aside: %s\n",
                     path_text(path).c_str(), std::string(why).c_str(), reason(errno).c_str());
    }
}

// Creates each missing folder of `dir` with `mode` (before the umask).
Result<void> create_folders(const fs::path& dir, mode_t mode) {
    // Grows the path part by part: "/a/b" is tried as "/", "/a" and "/a/b", and the root is
    // skipped.
    fs::path partial;
    for (const fs::path& part : dir) {
        partial /= part;
        if (partial == partial.root_path()) continue;
        // An existing entry is accepted whatever its kind or mode. A caller that needs a real
        // folder with exact permissions must check that itself, as `prepare_client_dir` does.
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return fail(fmt::format("create folder {}: {}", path_text(partial), reason(errno)));
        }
    }
    return {};
}

// Looks at the entry itself, so a link whose target is gone still counts. A path that cannot be
// examined gives false.
bool is_link(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

SeventeenLandsBridge SeventeenLandsBridge::load(fs::path config_path) {
    SeventeenLandsConfig config;
    std::error_code ec;
    // Only a path that is surely absent is passed over silently. A dangling link or a failed
    // lookup goes on to the read, whose error sets the file aside.
    if (fs::symlink_status(config_path, ec).type() != fs::file_type::not_found) {
        // The lambda gives TAVO_TRY a function to return from, since `load` itself returns no
        // Result. Read and parse errors thus meet in one branch.
        auto parsed = [&]() -> Result<SeventeenLandsConfig> {
            const std::string text = TAVO_TRY(tavo_base::read_file(config_path, k_max_config_bytes));
            return SeventeenLandsConfig::parse(text);
        }();
        if (parsed) {
            config = std::move(*parsed);
        } else {
            set_aside(config_path, parsed.error());
        }
    }
    return SeventeenLandsBridge(std::move(config_path), std::move(config));
}

fs::path SeventeenLandsBridge::client_dir() const {
    // The client gets this folder as HOME, so it must not depend on the working folder.
    std::error_code ec;
    fs::path dir = fs::absolute(m_config_path, ec);
    if (ec) dir = m_config_path;
    // Replaces the extension: "/a/17lands.json" gives "/a/17lands.client".
    return dir.replace_extension("client");
}

// The folder is made, opened and narrowed before the token is written, so the token never lies in
// a folder that others can enter. Any failure stops before the later steps.
Result<void> SeventeenLandsBridge::prepare_client_dir(const fs::path& dir) const {
    TAVO_TRY(create_folders(dir, 0700));
    if (is_link(dir)) return fail("Client directory must not be a symlink");
    // Opened without following links, so the mode change cannot land elsewhere.
    tavo_base::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        if (errno == ELOOP) return fail("Client directory must not be a symlink");
        return fail(fmt::format("open {}: {}", path_text(dir), reason(errno)));
    }
    // Needed even after the creation with 0700, because a folder that already existed kept its old
    // mode. It acts on the opened folder, not on the name.
    if (::fchmod(folder.get(), 0700) != 0) {
        return fail(fmt::format("chmod {}: {}", path_text(dir), reason(errno)));
    }
    const fs::path ini = dir / ".mtga_follower.ini";
    if (is_link(ini)) return fail("Client config must not be a symlink");
    // A new file renamed into place: private from its first byte, and a link put there meanwhile
    // is replaced, never written through.
    return tavo_base::write_atomic(ini, fmt::format("[client]\ntoken = {}\n", m_config.token), 0600);
}

// Leaves either a running client and no error, or no client. In the second case the last error
// gives the reason, or is empty when upload is disabled.
void SeventeenLandsBridge::start(const fs::path& log_path) {
    stop();
    m_last_error.reset();
    if (!m_config.enabled) return;
    // `load` takes token and executable from the file unchecked, so both are checked here although
    // `set_config` also does so.
    if (!is_uuid_v4(m_config.token)) {
        m_last_error = std::string(k_enter_valid_token);
        return;
    }
    if (m_config.executable && !is_valid_client_executable(*m_config.executable)) {
        m_last_error = std::string(k_bad_executable);
        return;
    }
    const fs::path dir = client_dir();
    if (auto prepared = prepare_client_dir(dir); !prepared) {
        m_last_error = "Could not prepare 17Lands client: " + prepared.error();
        return;
    }
    ChildCommand command;
    command.program = m_config.program();
    // The raw path is passed on, since `path_text` may replace bytes and then name another file.
    command.args = {"--log_file", log_path.native()};
    // Points the client at the folder holding the token file just written. `program()` above still
    // used this process's own HOME.
    command.environment = {{"HOME", dir.native()}, {"USERPROFILE", dir.native()}};
    auto child = ChildProcess::spawn(command);
    if (!child) {
        m_last_error = fmt::format("Could not start {}: {}", path_text(command.program), child.error());
        return;
    }
    m_child = std::move(*child);
}

void SeventeenLandsBridge::stop() {
    if (!m_child) return;
    // The member is emptied before the wait, so a second `stop` finds nothing to do.
    ChildProcess child = std::move(*m_child);
    m_child.reset();
    child.kill_and_wait();
}

// Changes state as well as reporting it: an ended client is dropped here and is not restarted. Its
// message stays for later calls until the next `start` clears it.
SeventeenLandsStatus SeventeenLandsBridge::status() {
    bool running = false;
    if (m_child) {
        // Three outcomes: an error, an exit description, or an empty optional while the client
        // still runs.
        auto ended = m_child->try_wait();
        if (!ended) {
            m_last_error = "Could not check 17Lands client: " + ended.error();
            // Reaped elsewhere: the handle is empty now, and an empty handle's next look would
            // read as a client still running.
            if (m_child->pid() <= 0) m_child.reset();
        } else if (*ended) {
            m_child.reset();
            m_last_error = fmt::format("17Lands client exited ({}). Check the client log in {}.",
                                       **ended, path_text(client_dir()));
        } else {
            running = true;
        }
    }
    SeventeenLandsStatus out = m_config.status(running);
    out.error = m_last_error;
    return out;
}

Result<SeventeenLandsStatus> SeventeenLandsBridge::set_config(bool enabled,
                                                              std::optional<std::string> token,
                                                              std::optional<std::string> executable,
                                                              const fs::path& log_path) {
    // All checks and the save work on a copy. If any fails, the stored settings and the running
    // client stay as they were.
    SeventeenLandsConfig next = m_config;
    next.enabled = enabled;
    if (token) {
        const std::string_view trimmed = tavo_base::text::trim(*token);
        if (!trimmed.empty()) next.token = std::string(trimmed);
    }
    if (executable && !tavo_base::text::trim(*executable).empty()) {
        next.executable = std::move(executable);
    } else {
        next.executable.reset();
    }
    if (next.executable && !is_valid_client_executable(*next.executable)) {
        return fail(std::string(k_bad_executable));
    }
    // The token is checked only when upload is on, so a user can switch it off without a valid
    // one. The executable is checked either way.
    if (enabled && !is_uuid_v4(next.token)) return fail(std::string(k_token_required));

    // A bare file name has no parent, and creating an empty path would fail.
    if (m_config_path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(m_config_path.parent_path(), ec);
        if (ec) {
            return fail(fmt::format("create folder {}: {}", path_text(m_config_path.parent_path()),
                                    ec.message()));
        }
    }
    const std::string text = TAVO_TRY(next.to_file_text());
    // Mode 0600 because the text contains the token.
    TAVO_TRY(tavo_base::write_atomic(m_config_path, text, 0600));
    m_config = std::move(next);
    // `start` reads `m_config`, so it must follow the assignment. If the client fails to start,
    // the save still stands and the problem appears in the returned status.
    start(log_path);
    return status();
}

tavo_shell::Answer get_17lands_status(SharedSeventeenLandsBridge& shared, const tavo_shell::Invocation&) {
    // Even this query needs the lock, since `status` may drop the child and set the last error.
    const std::lock_guard lock(shared.mutex);
    return shared.bridge.status().to_json();
}

tavo_shell::Answer set_17lands_config(SharedSeventeenLandsBridge& shared,
                                      const tavo_shell::Invocation& call, const fs::path& log_path) {
    // Refused before any argument is read or the lock taken.
    if (auto refusal = access_refusal(CommandAccess::SeventeenLandsSettings, call.window_label())) {
        return fail(std::move(*refusal));
    }
    const bool enabled = TAVO_TRY(call.get_bool("enabled"));
    std::optional<std::string> token = TAVO_TRY(call.get_optional_string("token"));
    std::optional<std::string> executable = TAVO_TRY(call.get_optional_string("executable"));
    const std::lock_guard lock(shared.mutex);
    const SeventeenLandsStatus status = TAVO_TRY(
        shared.bridge.set_config(enabled, std::move(token), std::move(executable), log_path));
    return status.to_json();
}

void register_seventeenlands_commands(tavo_shell::CommandRegistry& registry,
                                      std::shared_ptr<SharedSeventeenLandsBridge> shared,
                                      fs::path log_path) {
    registry.add_sync("get_17lands_status", [shared](const tavo_shell::Invocation& call) {
        return get_17lands_status(*shared, call);
    });
    // This handler ends in `start`, so it has to run on the main thread: the client dies with the
    // thread that started it.
    registry.add_sync("set_17lands_config",
                      [shared, log_path = std::move(log_path)](const tavo_shell::Invocation& call) {
                          return set_17lands_config(*shared, call, log_path);
                      });
}

}  // namespace tavo_overlay_lib::seventeenlands
