// SPDX-License-Identifier: MIT
#include "app/runtime/seventeenlands.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/runtime/runtime_test_support.hpp"
#include "base/testing.hpp"

namespace tavo_overlay_lib::seventeenlands::seventeenlands_tests {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavo_base::testing::ScopedEnv;
using tavo_base::testing::TempDir;
using tavo_overlay_lib::testing::call_command;
using tavo_overlay_lib::testing::wait_until;

constexpr const char* k_token = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Also passes the format test, with its braces and a version digit of 1. The last test expects the
// braces in the client's ini, so the token is stored as given and not normalized.
constexpr const char* k_other_token = "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}";

// A file that cannot be opened gives an empty string, which process_gone relies on. Binary mode
// keeps the bytes unchanged for the exact comparisons.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// lstat looks at the path itself, so a symlink is not followed to its target. The mask drops the
// file type and keeps the permission bits, ready to compare with values such as 0600.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Ended, or left as a zombie of a parent that does not reap.
bool process_gone(pid_t pid) {
    // An empty text means the /proc entry is gone. Otherwise the state letter is two characters
    // after the last ")"; searching from the end matters because the process name in the
    // parentheses may itself contain one. In "123 (sh) Z 1" the ")" is at index 7 and the "Z" at
    // index 9.
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

// Gives each test its own HOME and a PATH that holds just `bin`, so the bridge can find no client
// but the fakes a test writes. The scripts must therefore name programs such as /bin/sleep by
// absolute path.
class Bridge : public ::testing::Test {
protected:
    // client_dir is deliberately absent from this list: the bridge has to create it, and the first
    // test checks the mode it gets.
    Bridge() {
        fs::create_directories(home);
        fs::create_directories(bin);
        fs::create_directories(config_path.parent_path());
        std::ofstream(log) << "log\n";
    }

    // A fake client: records its pid, HOME, USERPROFILE and arguments in run-<name>, then runs
    // `tail` (by default it becomes a sleeper with the same pid).
    void write_client(const fs::path& path, const std::string& name,
                      const std::string& tail = "exec /bin/sleep 300") {
        // The shell writes "$$" as its pid, and exec keeps that pid, so the recorded number stays
        // that of the running client. The .done file is made after the record is closed, so a
        // reader that waits for it does not see half a record.
        fs::create_directories(path.parent_path());
        const fs::path out = root / ("run-" + name);
        std::ofstream(path) << "#!/bin/sh\n{ printf '%s\\n' \"$$\" \"$HOME\" \"$USERPROFILE\"; "
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
                            << out.string() << "'\n: > '" << out.string() << ".done'\n"
                            << tail << "\n";
        ::chmod(path.c_str(), 0755);
    }
    // The fake's record once it has run: pid, HOME, USERPROFILE, arguments.
    std::vector<std::string> record_of(const std::string& name) {
        // Waits for the .done file and not for the record, which exists, still empty, as soon as
        // the shell opens it.
        const fs::path done = root / ("run-" + name + ".done");
        EXPECT_TRUE(wait_until([&] { return fs::exists(done); })) << name << " never ran";
        return lines_of(read_text(root / ("run-" + name)));
    }
    void write_config(const std::string& text) { std::ofstream(config_path) << text; }
    // `executable` goes in as raw JSON: pass null, or a path already quoted and escaped, as
    // json(path).dump() gives it.
    std::string enabled_config(const std::string& executable = "null") {
        return std::string(R"({"enabled":true,"token":")") + k_token + R"(","executable":)" + executable + "}";
    }

    // The order of these members matters. The paths are built from `root`, and the two environment
    // members read `home` and `bin` when they are constructed. Destruction runs in reverse, so
    // HOME and PATH are put back before the folder goes.
    TempDir root;
    fs::path home = root / "home";
    fs::path bin = root / "bin";
    fs::path config_path = home / "AppData" / "Roaming" / "Tavo" / "17lands.json";
    fs::path client_dir = home / "AppData" / "Roaming" / "Tavo" / "17lands.client";
    fs::path log = root / "Player.log";
    ScopedEnv home_env{"HOME", home.c_str()};
    ScopedEnv path_env{"PATH", bin.c_str()};
};

// Both places hold a client, and the one under HOME must win: run-path is checked to be absent at
// the end.
TEST_F(Bridge, runs_the_home_client_privately_on_the_log_and_stops_it) {
    write_client(home / ".local" / "bin" / "seventeenlands", "local");
    write_client(bin / "seventeenlands", "path");
    write_config(enabled_config());
    // The log path reaches the client byte for byte, also when it is not UTF-8.
    const fs::path odd_log = root / "Player\xFF.log";
    std::ofstream(odd_log) << "log\n";
    auto bridge = SeventeenLandsBridge::load(config_path);
    bridge.start(odd_log);

    const auto record = record_of("local");
    // Five lines are the pid, HOME, USERPROFILE and two arguments. The ASSERT stops the test
    // before the indexing below could run past a short record.
    ASSERT_EQ(record.size(), 5u);
    const pid_t pid = bridge.child_pid();
    // Equal pids show that the bridge tracks the client itself and not a process in between.
    EXPECT_EQ(record[0], std::to_string(pid));
    // The client's HOME and USERPROFILE are its private folder, the same folder where the bridge
    // writes .mtga_follower.ini. The user's real home is not passed on.
    EXPECT_EQ(record[1], client_dir.string());
    EXPECT_EQ(record[2], client_dir.string());
    EXPECT_EQ(record[3], "--log_file");
    EXPECT_EQ(record[4], odd_log.string());
    EXPECT_FALSE(fs::exists(root / "run-path"));

    EXPECT_EQ(read_text(client_dir / ".mtga_follower.ini"), std::string("[client]\ntoken = ") + k_token + "\n");
    EXPECT_EQ(mode_of(client_dir / ".mtga_follower.ini"), 0600u);
    EXPECT_EQ(mode_of(client_dir), 0700u);
    // Standard streams on /dev/null and nothing else of ours open in the child (the sleeper may
    // hold a descriptor of its own briefly while it starts).
    const std::vector<std::string> expected_fds{"0=/dev/null", "1=/dev/null", "2=/dev/null"};
    std::vector<std::string> fds;
    // Each try starts from an empty list, because an earlier one may have caught a passing
    // descriptor. The error code keeps read_symlink from throwing when a descriptor closes between
    // the listing and the read, and the sort is needed because a directory has no fixed order.
    EXPECT_TRUE(wait_until([&] {
        fds.clear();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            fds.push_back(entry.path().filename().string() + "=" + fs::read_symlink(entry.path(), ec).string());
        }
        std::sort(fds.begin(), fds.end());
        return fds == expected_fds;
    })) << ::testing::PrintToString(fds);

    const SeventeenLandsStatus status = bridge.status();
    EXPECT_EQ(status, (SeventeenLandsStatus{true, true, true,
                                            (home / ".local" / "bin" / "seventeenlands").string(),
                                            std::nullopt}));
    bridge.stop();
    // Checked without waiting, so stop() may not return before the client has ended.
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(bridge.status().running);
}

TEST_F(Bridge, finds_the_client_on_the_search_path_and_stops_it_when_dropped) {
    write_client(bin / "seventeenlands", "path");
    write_config(enabled_config());
    // Declared outside the block, since the bridge is gone when the pid is checked. No stop() is
    // called: leaving the block alone must end the client.
    pid_t pid = -1;
    {
        auto bridge = SeventeenLandsBridge::load(config_path);
        bridge.start(log);
        EXPECT_EQ(record_of("path").at(0), std::to_string(bridge.child_pid()));
        // A client found through the search path is shown by its bare name, where one under HOME
        // is shown with its full path.
        EXPECT_EQ(bridge.status().executable, "seventeenlands");
        pid = bridge.child_pid();
    }
    EXPECT_TRUE(process_gone(pid));
}

TEST_F(Bridge, a_client_that_exits_is_reported_with_its_status) {
    write_client(bin / "seventeenlands", "exit", "exit 3");
    write_config(enabled_config());
    auto bridge = SeventeenLandsBridge::load(config_path);
    bridge.start(log);
    record_of("exit");
    SeventeenLandsStatus status;
    // Waits because the script exits a moment after making its .done file. The predicate keeps the
    // last status it read, so the message checked next comes from the very look that first saw the
    // client stopped.
    ASSERT_TRUE(wait_until([&] { return !(status = bridge.status()).running; }));
    EXPECT_EQ(status.error, "17Lands client exited (exit status: 3). Check the client log in " +
                                client_dir.string() + ".");
    // The pid is dropped once the exit is seen, as the system may give the number to another
    // process.
    EXPECT_EQ(bridge.child_pid(), -1);
    // Not restarted on its own; the message stays until the settings are saved again.
    EXPECT_EQ(bridge.status().error, status.error);
}

TEST_F(Bridge, a_client_reaped_elsewhere_is_reported_and_never_signalled) {
    write_client(bin / "seventeenlands", "reaped", "exit 0");
    write_config(enabled_config());
    auto bridge = SeventeenLandsBridge::load(config_path);
    bridge.start(log);
    const pid_t pid = bridge.child_pid();
    // The client is a direct child of the test process, so the test can collect it behind the
    // bridge's back. The bridge's own wait then has no child to find, which is the "No child
    // processes" in the message.
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    // The first and every later look: not running, with the same message.
    for (int look = 1; look <= 3; ++look) {
        const SeventeenLandsStatus status = bridge.status();
        EXPECT_FALSE(status.running) << "look " << look;
        EXPECT_EQ(status.error, "Could not check 17Lands client: No child processes") << "look " << look;
        EXPECT_EQ(bridge.child_pid(), -1);
    }
}

// SIGKILL lets no destructor run, so neither stop() nor the end of the bridge's scope can take the
// client down here. Its end has to be arranged when it is started.
TEST_F(Bridge, the_client_dies_with_a_killed_parent) {
    write_client(bin / "seventeenlands", "orphan");
    write_config(enabled_config());
    // The bridge runs in a forked copy, which makes the client a grandchild of the test and lets
    // the copy be killed without ending the test run.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // Only the bridge runs here; no test assertions in the forked copy.
        auto bridge = SeventeenLandsBridge::load(config_path);
        bridge.start(log);
        while (!fs::exists(root / "run-orphan.done")) ::usleep(5000);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int wait_status = 0;
    ASSERT_EQ(::waitpid(parent, &wait_status, 0), parent);
    // Makes sure the copy died by the signal and did not end some other way, in which case the
    // check below would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL);
    // The bridge that knew the pid died with the copy, so the pid comes from the fake's record.
    const pid_t client = std::stoi(record_of("orphan").at(0));
    // The client ends shortly after its parent, hence the wait. A zombie counts as gone, since
    // whatever process adopts the client may not collect it.
    EXPECT_TRUE(wait_until([&] { return process_gone(client); })) << "client " << client << " outlived its parent";
}

TEST_F(Bridge, start_refuses_links_bad_tokens_and_bad_programs) {
    // A working client is on the search path in every case, so a start that ignored a refusal, or
    // fell back to the default program, would leave a run-never file.
    write_client(bin / "seventeenlands", "never");
    fs::create_directories(root / "elsewhere");
    const struct {
        std::string name;
        std::string config;
        // Runs after client_dir has been removed and before the bridge is loaded, so each case
        // meets exactly the links it makes.
        std::function<void()> prepare;
        std::string error;
    } cases[] = {
        {"linked ini", enabled_config(),
         [&] {
             fs::create_directories(client_dir);
             // The target does not exist. Opening the link for writing would create it, which is
             // why its absence is checked after the loop.
             fs::create_symlink(root / "elsewhere" / "target.ini", client_dir / ".mtga_follower.ini");
         },
         "Could not prepare 17Lands client: Client config must not be a symlink"},
        {"linked folder", enabled_config(),
         [&] { fs::create_directory_symlink(root / "elsewhere", client_dir); },
         "Could not prepare 17Lands client: Client directory must not be a symlink"},
        {"bad token", R"({"enabled":true,"token":"1234"})", [] {}, "Enter a valid 17Lands client token."},
        {"stored bare name", enabled_config(R"("bash")"), [] {}, std::string(k_bad_executable)},
        {"stored relative path", enabled_config(R"("./x")"), [] {}, std::string(k_bad_executable)},
    };
    for (const auto& c : cases) {
        // remove_all deletes a symlink itself and does not follow it, so `elsewhere` survives the
        // linked-folder case and can still be inspected.
        fs::remove_all(client_dir);
        c.prepare();
        write_config(c.config);
        auto bridge = SeventeenLandsBridge::load(config_path);
        bridge.start(log);
        const SeventeenLandsStatus status = bridge.status();
        EXPECT_EQ(status.error, c.error) << c.name;
        EXPECT_FALSE(status.running) << c.name;
        EXPECT_EQ(bridge.child_pid(), -1) << c.name;
    }
    EXPECT_FALSE(fs::exists(root / "elsewhere" / "target.ini"));
    // Would appear if the linked folder had been used and the token written into it.
    EXPECT_FALSE(fs::exists(root / "elsewhere" / ".mtga_follower.ini"));
    EXPECT_FALSE(fs::exists(root / "run-never"));
}

TEST_F(Bridge, start_reports_a_client_that_cannot_be_run) {
    fs::create_directories(root / "progs");
    const fs::path garbage = root / "progs" / "garbage";
    // Executable but with no "#!" line, so the system refuses it with "Exec format error". The
    // execvp function would hand such a file to /bin/sh instead; the expected text rules that out.
    std::ofstream(garbage) << "not a program\n";
    ::chmod(garbage.c_str(), 0755);
    const struct {
        std::string executable;
        std::string error;
    } cases[] = {
        {"null", "Could not start seventeenlands: No such file or directory"},
        {json(garbage.string()).dump(), "Could not start " + garbage.string() + ": Exec format error"},
    };
    // In the "null" case neither HOME nor the search path holds a client, so the bare name fails
    // when it is started and the message names it.
    for (const auto& c : cases) {
        write_config(enabled_config(c.executable));
        auto bridge = SeventeenLandsBridge::load(config_path);
        bridge.start(log);
        EXPECT_EQ(bridge.status().error, c.error);
        EXPECT_EQ(bridge.child_pid(), -1);
    }
}

TEST_F(Bridge, unusable_settings_give_the_defaults_and_are_set_aside) {
    // The first text holds a real token, which gives the check on the error output something to
    // find if the token leaked.
    const std::string bad[] = {
        std::string(R"({"enabled":true,"enabled":false,"token":")") + k_token + "\"}",
        R"({"enabled":true,"token":null})",
        "not json",
    };
    for (const std::string& text : bad) {
        // Starts from an empty folder, so the file set aside from the text before does not spoil
        // the count of one.
        fs::remove_all(config_path.parent_path());
        fs::create_directories(config_path.parent_path());
        write_config(text);
        ::testing::internal::CaptureStderr();
        auto bridge = SeventeenLandsBridge::load(config_path);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(bridge.config(), SeventeenLandsConfig{}) << text;
        EXPECT_FALSE(fs::exists(config_path)) << text;
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(config_path.parent_path())) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u) << text;
        EXPECT_TRUE(aside[0].filename().string().starts_with("17lands.json.unreadable-")) << aside[0];
        // The refused file is moved with its content unchanged, so settings typed by hand can
        // still be recovered from it.
        EXPECT_EQ(read_text(aside[0]), text);
        EXPECT_TRUE(err.starts_with("[17lands] ")) << err;
        // One newline means one line of output for each refused file, even when the reason comes
        // from the JSON parser.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.find("0f8fad5b"), std::string::npos) << err;
    }
    // No file at all: the defaults, silently, and nothing is written.
    fs::remove_all(config_path.parent_path());
    ::testing::internal::CaptureStderr();
    auto bridge = SeventeenLandsBridge::load(config_path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(bridge.config(), SeventeenLandsConfig{});
    EXPECT_FALSE(fs::exists(config_path.parent_path()));
}

// Adds the command registry to the fixture. Tests go through the commands as a page would, and
// look into shared->bridge for the pid and config that the answers do not carry.
class BridgeCommands : public Bridge {
protected:
    BridgeCommands() {
        write_client(root / "progs" / "client", "custom");
        // No settings file exists at this point, so the bridge starts from the defaults and runs
        // no client until a test saves settings.
        shared = std::make_shared<SharedSeventeenLandsBridge>(SeventeenLandsBridge::load(config_path));
        register_seventeenlands_commands(registry, shared, log);
    }
    // The dashboard is the default window because set_17lands_config is refused from others such
    // as "main".
    tavo_shell::Answer set(json args, const std::string& window = "dashboard") {
        return call_command(registry, "set_17lands_config", std::move(args), window);
    }
    std::string custom() const { return (root / "progs" / "client").string(); }

    tavo_shell::CommandRegistry registry;
    std::shared_ptr<SharedSeventeenLandsBridge> shared;
};

TEST_F(BridgeCommands, saving_settings_writes_the_file_and_restarts_the_client) {
    // The token is sent with a space at each end; the file and the config below hold it without
    // them.
    TAVO_ASSERT_OK_AND_ASSIGN(const json status,
                              set({{"enabled", true}, {"token", std::string(" ") + k_token + " "},
                                   {"executable", custom()}}));
    EXPECT_EQ(status, (json{{"enabled", true}, {"configured", true}, {"running", true},
                            {"executable", custom()}, {"error", nullptr}}));
    EXPECT_EQ(status.dump().find("0f8fad5b"), std::string::npos);
    EXPECT_EQ(read_text(config_path), std::string("{\n  \"enabled\": true,\n  \"token\": \"") + k_token +
                                          "\",\n  \"executable\": " + json(custom()).dump() + "\n}\n");
    EXPECT_EQ(mode_of(config_path), 0600u);
    const pid_t first = shared->bridge.child_pid();
    EXPECT_EQ(record_of("custom").at(0), std::to_string(first));

    // A blank token keeps the stored one; no executable clears the custom one.
    write_client(bin / "seventeenlands", "default");
    // The default client was written just before this call, so a running answer with the bare name
    // shows that the custom path was dropped and the search path used.
    TAVO_ASSERT_OK_AND_ASSIGN(const json again, set({{"enabled", true}, {"token", "   "}}));
    EXPECT_EQ(again["executable"], "seventeenlands");
    EXPECT_EQ(again["running"], true);
    // Checked straight after the answer: the old client must be gone by then, or two clients would
    // upload the same log.
    EXPECT_TRUE(process_gone(first));
    EXPECT_EQ(shared->bridge.config(), (SeventeenLandsConfig{true, k_token, std::nullopt}));
    record_of("default");

    // Reading the status is allowed from the "main" window, unlike changing the settings.
    TAVO_ASSERT_OK_AND_ASSIGN(const json read, call_command(registry, "get_17lands_status", json::object(), "main"));
    EXPECT_EQ(read, again);

    // Switching off stops the client and clears the error.
    const pid_t second = shared->bridge.child_pid();
    // A null token acts like a blank one: the stored token stays, and with it `configured`.
    TAVO_ASSERT_OK_AND_ASSIGN(const json off, set({{"enabled", false}, {"token", nullptr}}));
    EXPECT_EQ(off, (json{{"enabled", false}, {"configured", true}, {"running", false},
                         {"executable", "seventeenlands"}, {"error", nullptr}}));
    EXPECT_TRUE(process_gone(second));
    EXPECT_EQ(shared->bridge.config().token, k_token);
}

TEST_F(BridgeCommands, refused_settings_change_nothing) {
    // Saves a state that differs from what the refused calls send, both in the token and in
    // `enabled`, so even a partly applied change would show up.
    TAVO_ASSERT_OK(set({{"enabled", false}, {"token", k_other_token}}));
    const std::string saved = read_text(config_path);
    const struct {
        json args;
        std::string window;
        std::string error;
    } cases[] = {
        {{{"enabled", true}, {"token", "not-a-token"}}, "dashboard",
         "A valid 17Lands client token is required when upload is enabled."},
        {{{"enabled", true}, {"token", k_token}, {"executable", "bash"}}, "dashboard", std::string(k_bad_executable)},
        {{{"enabled", false}, {"executable", "./x"}}, "dashboard", std::string(k_bad_executable)},
        {{{"enabled", true}, {"token", k_token}}, "main", "17Lands settings are reserved for the companion dashboard"},
        {{{"token", k_token}}, "dashboard",
         "invalid args `enabled` for command `set_17lands_config`: command set_17lands_config missing required key enabled"},
    };
    // Compares the file, the config in memory and the child after each refusal, so the checks have
    // to come before any of the three is touched. The "./x" row shows that the executable is
    // tested even when upload is off.
    for (const auto& c : cases) {
        TAVO_EXPECT_ERROR_TEXT(set(c.args, c.window), c.error);
        EXPECT_EQ(read_text(config_path), saved) << c.args.dump();
        EXPECT_EQ(shared->bridge.config(), (SeventeenLandsConfig{false, k_other_token, std::nullopt}));
        EXPECT_EQ(shared->bridge.child_pid(), -1);
    }
    // With a valid stored token, enabling needs no new one.
    TAVO_ASSERT_OK_AND_ASSIGN(const json on, set({{"enabled", true}, {"executable", custom()}}));
    EXPECT_EQ(on["running"], true);
    // The client gets the token kept from the first call, since this call sent none.
    EXPECT_EQ(read_text(client_dir / ".mtga_follower.ini"), std::string("[client]\ntoken = ") + k_other_token + "\n");
}

}  // namespace
}  // namespace tavo_overlay_lib::seventeenlands::seventeenlands_tests
