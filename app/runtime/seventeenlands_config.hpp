#pragma once
// The 17Lands upload settings ("17lands.json"), the token format test and the status the pages
// see. The token is never part of the status nor of any error text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tavo_overlay_lib::seventeenlands {

// The bare program name, looked up in HOME/.local/bin and then on the search path.
inline constexpr std::string_view k_default_program = "seventeenlands";
// The answer to a client program that is neither the bare name nor an absolute executable path.
inline constexpr std::string_view k_bad_executable =
    "The 17Lands client must be seventeenlands or the absolute path of an executable file.";
// "17lands.json" is a few hundred bytes; anything past this is not a settings file.
inline constexpr std::size_t k_max_config_bytes = 64 * 1024;

struct SeventeenLandsStatus {
    bool enabled = false;
    bool configured = false;
    bool running = false;
    std::string executable;
    std::optional<std::string> error;

    // {"enabled", "configured", "running", "executable", "error"}; the shell's answer value
    // keeps its keys sorted by name.
    nlohmann::json to_json() const;
    bool operator==(const SeventeenLandsStatus&) const = default;
};

struct SeventeenLandsConfig {
    bool enabled = false;
    std::string token;
    std::optional<std::string> executable;

    // An object with "enabled", "token", "executable" in any order (other keys ignored), or an
    // array of those values in that order. A repeated key, a value of the wrong type (a null
    // token included) or text that is not JSON fails; the message never quotes a value.
    static tavo_base::Result<SeventeenLandsConfig> parse(std::string_view text);
    // The file's text: two-space indented, keys in the order above, a final newline.
    tavo_base::Result<std::string> to_file_text() const;

    // The client program that is or would be run: a custom executable unchanged, else
    // HOME/.local/bin/seventeenlands when that file exists, else the bare name.
    std::filesystem::path program() const;
    // The status of this config with `running`, without error text.
    SeventeenLandsStatus status(bool running) const;

    bool operator==(const SeventeenLandsConfig&) const = default;
};

// The token format: "urn:" and "uuid:" removed everywhere, braces trimmed from the ends, hyphens
// removed; then exactly 32 ASCII hexadecimal digits. Version and variant digits are not tested.
bool is_uuid_v4(std::string_view token);

// True for the bare program name or an absolute path to an existing regular executable file.
bool is_valid_client_executable(std::string_view executable);

// A path as text, each byte that is not part of valid UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tavo_overlay_lib::seventeenlands
