// SPDX-License-Identifier: MIT
#include "app/runtime/seventeenlands_config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "base/json.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib::seventeenlands {
namespace {

namespace json = tavo_base::json;
using tavo_base::fail;
using tavo_base::Result;

// The order carries meaning: it gives the case numbers in `read_field` and the positions in the
// array form. A new or moved field must be changed in each of them.
constexpr std::array<std::string_view, 3> k_fields = {"enabled", "token", "executable"};

std::string position(const json::Node& node) { return json::at(node.pos); }

// Type errors name the field and the expected type, never the value found: a token typed into
// the wrong field must not reach a log line.
Result<void> read_field(std::size_t index, const json::Node& value, SeventeenLandsConfig& out) {
    const std::string_view field = k_fields[index];
    // A `break` means the wrong type and leads to the error below; accepted values return at once.
    switch (index) {
        case 0:
            if (value.kind != json::Kind::Bool) break;
            out.enabled = value.boolean;
            return {};
        case 1:
            if (value.kind != json::Kind::String) break;
            out.token = value.string;
            return {};
        default:
            // Null is allowed for this field alone and clears the executable.
            if (value.kind == json::Kind::Null) {
                out.executable.reset();
                return {};
            }
            if (value.kind != json::Kind::String) break;
            out.executable = value.string;
            return {};
    }
    const std::string_view expected = index == 0 ? "a boolean" : index == 1 ? "a string" : "a string or null";
    return fail("invalid type for `" + std::string(field) + "`, expected " + std::string(expected) +
                position(value));
}

// Fields absent from the object keep the defaults of `SeventeenLandsConfig`, so an empty object is
// valid.
Result<SeventeenLandsConfig> read_object(const json::Node& node) {
    SeventeenLandsConfig out;
    for (const json::Node::Member& member : node.members) {
        std::size_t index = 0;
        while (index < k_fields.size() && k_fields[index] != member.key) ++index;
        if (index == k_fields.size()) continue;  // other keys are ignored
        TAVO_TRY(read_field(index, member.value, out));
    }
    return out;
}

// Takes values by position: [true, "abc"] sets `enabled` and `token` and leaves the executable at
// its default. A shorter array is accepted, but four elements are an error.
Result<SeventeenLandsConfig> read_array(const json::Node& node) {
    if (node.items.size() > k_fields.size()) {
        return fail("invalid length " + std::to_string(node.items.size()) +
                    ", expected at most 3 elements" + position(node));
    }
    SeventeenLandsConfig out;
    for (std::size_t i = 0; i < node.items.size(); ++i) TAVO_TRY(read_field(i, node.items[i], out));
    return out;
}

// Every occurrence of `pattern`, left to right and without looking again at what the removal
// joins, in one pass.
std::string remove_all(std::string_view text, std::string_view pattern) {
    std::string out;
    out.reserve(text.size());
    // `from` is the end of the last match. Removing "uuid:" from "uuuid:uid:" cuts characters 1 to
    // 5 and leaves "uuid:", which stays. The pattern must not be empty, or `from` would never move
    // on.
    std::size_t from = 0;
    for (std::size_t at = text.find(pattern); at != std::string_view::npos;
         at = text.find(pattern, from)) {
        out.append(text.substr(from, at - from));
        from = at + pattern.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

nlohmann::json SeventeenLandsStatus::to_json() const {
    nlohmann::json out;
    out["enabled"] = enabled;
    out["configured"] = configured;
    out["running"] = running;
    out["executable"] = executable;
    // Written as null when there is no error, so the key is present in every answer.
    out["error"] = error ? nlohmann::json(*error) : nlohmann::json(nullptr);
    return out;
}

Result<SeventeenLandsConfig> SeventeenLandsConfig::parse(std::string_view text) {
    // The parser refuses a key given twice, anywhere in the text.
    json::ParseOptions options;
    options.max_depth = 32;
    const json::Node node = TAVO_TRY(json::parse_node(text, options));
    if (node.kind == json::Kind::Object) return read_object(node);
    if (node.kind == json::Kind::Array) return read_array(node);
    return fail("invalid type, expected an object or an array" + position(node));
}

// Assembled by hand to fix the layout and key order. The strings go through the JSON writer, which
// escapes quotes and backslashes and whose failure is passed on before anything is saved.
Result<std::string> SeventeenLandsConfig::to_file_text() const {
    const std::string token_text = TAVO_TRY(json::dump(nlohmann::json(token)));
    const std::string executable_text =
        executable ? TAVO_TRY(json::dump(nlohmann::json(*executable))) : std::string("null");
    return std::string("{\n  \"enabled\": ") + (enabled ? "true" : "false") + ",\n  \"token\": " +
           token_text + ",\n  \"executable\": " + executable_text + "\n}\n";
}

// A custom executable wins, then a file in the user's own ".local/bin", then the bare default
// name. Storing the default name counts as having chosen none.
std::filesystem::path SeventeenLandsConfig::program() const {
    if (executable && *executable != k_default_program) return *executable;
    if (const char* home = std::getenv("HOME"); home != nullptr) {
        std::filesystem::path local = std::filesystem::path(home) / ".local" / "bin" / k_default_program;
        std::error_code ignored;
        // An unreadable or missing path gives false here, and the bare name is used instead.
        if (std::filesystem::is_regular_file(local, ignored)) return local;
    }
    return std::filesystem::path(k_default_program);
}

SeventeenLandsStatus SeventeenLandsConfig::status(bool running) const {
    SeventeenLandsStatus out;
    out.enabled = enabled;
    // Tells only that a token is present, not that it has the right form; `error` is left for the
    // bridge to fill.
    out.configured = !tavo_base::text::trim(token).empty();
    out.running = running;
    out.executable = path_text(program());
    return out;
}

// Accepts 32 hex digits in either case, once the prefixes and outer braces are gone.
// "urn:uuid:{...}" around groups of 8, 4, 4, 4 and 12 digits passes, since these add up to 32.
bool is_uuid_v4(std::string_view token) {
    const std::string text = remove_all(remove_all(token, "urn:"), "uuid:");
    std::string_view rest = text;
    while (!rest.empty() && (rest.front() == '{' || rest.front() == '}')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '{' || rest.back() == '}')) rest.remove_suffix(1);
    std::size_t digits = 0;
    for (char c : rest) {
        // Hyphens are skipped wherever they stand, so the undivided form passes too.
        if (c == '-') continue;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
        ++digits;
    }
    return digits == 32;
}

bool is_valid_client_executable(std::string_view executable) {
    // The default name passes without a look at the disk; whether it can be run shows only at the
    // start.
    if (executable == k_default_program) return true;
    const std::string path(executable);
    // The system calls below stop at a zero byte, so they would examine a shorter path than the
    // one stored.
    if (!path.starts_with('/') || path.find('\0') != std::string::npos) return false;
    struct stat info {};
    // Follows links, so a link to an executable file passes, while a folder fails despite its
    // execute bit.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// For messages and JSON only: replaced bytes cannot be turned back into the path. Valid UTF-8 is
// returned unchanged.
std::string path_text(const std::filesystem::path& path) {
    const std::string_view raw = path.native();
    if (tavo_base::text::is_valid_utf8(raw)) return std::string(raw);
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        // The shortest valid slice starting here is exactly one whole character.
        std::size_t length = 1;
        // Tries 1 to 4 bytes, the longest a UTF-8 character can be, without reading past the end.
        while (length <= 4 && i + length <= raw.size() &&
               !tavo_base::text::is_valid_utf8(raw.substr(i, length))) {
            ++length;
        }
        // No length fitted, so this one byte becomes U+FFFD and the scan resumes at the next: "a",
        // 0xFF, "b" gives "a", U+FFFD, "b".
        if (length > 4 || i + length > raw.size()) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(raw.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace tavo_overlay_lib::seventeenlands
