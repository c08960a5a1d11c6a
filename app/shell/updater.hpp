#pragma once
// The shell's self-updater and process services ("plugin:updater|..." and "plugin:process|...").
//
// check reads the update manifest from the configured endpoint (https only) and answers the
// update when its version is newer than the running one; download fetches the package (https
// only, at most 256 MiB), streams "Started"/"Progress"/"Finished" to the page's channel and checks
// the package's minisign signature against the built-in public key before it keeps the bytes;
// install checks them once more and replaces the running executable atomically (mode 0755);
// restart re-executes /proc/self/exe with the process's own arguments.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "app/shell/app_config.hpp"
#include "app/shell/command_registry.hpp"

namespace tavo_shell {

struct CoreContext;
class Shell;

namespace updater {

inline constexpr std::size_t k_max_manifest_bytes = 1u << 20;
inline constexpr std::size_t k_max_package_bytes = 256u << 20;
inline constexpr std::string_view k_platform = "linux-x86_64";

// The update manifest: {version, notes, pub_date, platforms: {linux-x86_64: {url, signature}}}.
struct Manifest {
    SemVer version;
    std::string version_text;  // as written, without a leading "v"
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;        // https address of the package
    std::string signature;  // base64 of the minisign signature file
};

// Reads a manifest; the error names the offending member.
tavo_base::Result<Manifest> parse_manifest(std::string_view body);

// Semantic-version precedence: negative, zero or positive.
int compare_versions(const SemVer& a, const SemVer& b);

// A minisign Ed25519 public key, from the base64 of its two-line key file.
struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};
tavo_base::Result<PublicKey> parse_public_key(std::string_view base64_key_file);

// Checks `data` against the base64 of a minisign signature file (signature and trusted comment).
tavo_base::Result<void> verify_signature(const PublicKey& key, std::string_view base64_signature_file,
                                         std::string_view data);

struct Settings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of the minisign public key file
    SemVer current;
    std::filesystem::path executable;  // the file install replaces
    std::string ca_file;               // empty: the system's authorities
    std::size_t max_package_bytes = k_max_package_bytes;

    // The configuration's "updater" settings, the running version and /proc/self/exe.
    static Settings from_context(const CoreContext& context);
};

// check, download, install and download_and_install; a later call replaces earlier ones.
void register_updater_commands(CommandRegistry& plugin, Settings settings);

// exit {code} and restart.
void register_process_commands(CommandRegistry& plugin, std::function<void(int)> exit,
                               std::function<tavo_base::Result<void>()> restart);

// The program's "updater" (configured endpoint and key, /proc/self/exe) and "process" services.
void register_shell_plugins(Shell& shell);

// Re-executes /proc/self/exe with the arguments of /proc/self/cmdline; returns only on failure.
tavo_base::Result<void> restart_current_process();

}  // namespace updater
}  // namespace tavo_shell
