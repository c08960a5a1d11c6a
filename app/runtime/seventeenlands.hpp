#pragma once
// The 17Lands upload bridge: runs the outside 17Lands client ("seventeenlands") as a child
// process with a private home folder that holds its token file, pointed at the game log, and
// keeps the user's settings in "17lands.json". The commands `get_17lands_status` and
// `set_17lands_config` read and change it; the client is stopped when the bridge goes.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/runtime/child_process.hpp"
#include "app/runtime/command_access.hpp"
#include "app/runtime/seventeenlands_config.hpp"
#include "app/shell/command_registry.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib::seventeenlands {

class SeventeenLandsBridge {
public:
    // Reads the settings. No file: the defaults, silently. A file that cannot be read or parsed:
    // the defaults, the file set aside as "<name>.unreadable-<unix ms>" (so a later save cannot
    // overwrite what the user had) and one "[17lands] ..." line on stderr. Nothing is written.
    static SeventeenLandsBridge load(std::filesystem::path config_path);

    SeventeenLandsBridge(SeventeenLandsBridge&&) = default;
    SeventeenLandsBridge& operator=(SeventeenLandsBridge&&) = default;
    ~SeventeenLandsBridge() { stop(); }

    // (Re)starts the client on `log_path` as the settings say; problems go to the last error.
    // Call it from the main thread: the client is killed when the starting thread ends.
    void start(const std::filesystem::path& log_path);
    // Kills a running client and waits for it.
    void stop();
    // Notices a client that has ended; "error" is the last error.
    SeventeenLandsStatus status();
    // Validates, saves and applies new settings, then restarts the client. On failure nothing
    // changes. A blank `token` keeps the stored one; a missing `executable` clears it.
    tavo_base::Result<SeventeenLandsStatus> set_config(bool enabled, std::optional<std::string> token,
                                                       std::optional<std::string> executable,
                                                       const std::filesystem::path& log_path);

    const SeventeenLandsConfig& config() const { return m_config; }
    const std::optional<std::string>& last_error() const { return m_last_error; }
    // "17lands.client" beside the settings file: the client's home folder.
    std::filesystem::path client_dir() const;
    // The running client's process id, or -1.
    pid_t child_pid() const { return m_child ? m_child->pid() : -1; }

private:
    SeventeenLandsBridge(std::filesystem::path config_path, SeventeenLandsConfig config)
        : m_config_path(std::move(config_path)), m_config(std::move(config)) {}
    tavo_base::Result<void> prepare_client_dir(const std::filesystem::path& dir) const;

    std::filesystem::path m_config_path;
    SeventeenLandsConfig m_config;
    std::optional<std::string> m_last_error;
    std::optional<ChildProcess> m_child;
};

// The bridge as shared state; each command holds the mutex for its whole work.
struct SharedSeventeenLandsBridge {
    explicit SharedSeventeenLandsBridge(SeventeenLandsBridge b) : bridge(std::move(b)) {}
    std::mutex mutex;
    SeventeenLandsBridge bridge;
};

// Command `get_17lands_status` (no arguments, any window).
tavo_shell::Answer get_17lands_status(SharedSeventeenLandsBridge& shared,
                                      const tavo_shell::Invocation& call);
// Command `set_17lands_config` ("enabled", optional "token" and "executable"; "dashboard" only).
tavo_shell::Answer set_17lands_config(SharedSeventeenLandsBridge& shared,
                                      const tavo_shell::Invocation& call,
                                      const std::filesystem::path& log_path);
// Registers both commands on `registry`, bound to `shared` and the game log path.
void register_seventeenlands_commands(tavo_shell::CommandRegistry& registry,
                                      std::shared_ptr<SharedSeventeenLandsBridge> shared,
                                      std::filesystem::path log_path);

}  // namespace tavo_overlay_lib::seventeenlands
