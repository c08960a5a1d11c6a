// SPDX-License-Identifier: MIT
#include "app/shell/updater.hpp"

#include <sodium.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/shell/shell.hpp"
#include "base/files.hpp"
#include "base/http.hpp"

namespace tavo_shell::updater {
namespace {

using nlohmann::json;
using tavo_base::fail;
using tavo_base::Result;

// Byte limits on texts from the manifest, which a server supplies; 64u << 10 is 65536. A text of
// exactly the limit is still accepted.
constexpr std::size_t k_max_text = 64u << 10;
constexpr std::size_t k_max_url = 2048;
constexpr std::size_t k_max_signature = 4096;
constexpr std::size_t k_max_cmdline = 64u << 10;

bool has_space_or_control(std::string_view s) {
    for (char c : s) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test below as
        // control characters; the cast lets them through as ordinary bytes.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return true;
    }
    return false;
}

// An absent key and an explicit null both give an empty optional, while a wrong type or an
// oversized text is an error. Callers can thus tell "not given" from "malformed".
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(fmt::format("update manifest: `{}` is not a text", key));
    auto value = it->get<std::string>();
    if (value.size() > k_max_text) return fail(fmt::format("update manifest: `{}` is too long", key));
    return std::optional<std::string>(std::move(value));
}

// Unlike optional_text, this refuses null and the empty text too. `where` is put before the key in
// messages, so nested fields are reported with their full path.
Result<std::string> required_text(const json& object, const char* key, std::string_view where,
                                  std::size_t limit) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return fail(fmt::format("update manifest: {}`{}` is missing or not a text", where, key));
    }
    auto value = it->get<std::string>();
    if (value.empty() || value.size() > limit) {
        return fail(fmt::format("update manifest: {}`{}` is empty or longer than {} bytes", where, key, limit));
    }
    return value;
}

// Base64 (standard alphabet, padding required) to bytes; white space is not allowed.
Result<std::string> from_base64(std::string_view text, std::string_view what) {
    // Four characters decode to at most three bytes, and the extra three leave room for a partial
    // group: 8 characters give a 9-byte buffer for at most 6 bytes. The real length is set
    // afterwards.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // With no end pointer passed, libsodium fails on characters left over after the base64 text
    // instead of stopping quietly at them. No ignore set is passed either, which is why a line
    // break is refused.
    if (text.empty() ||
        sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return fail(fmt::format("{} is not valid base64", what));
    }
    out.resize(length);
    return out;
}

// The views point into `text`, so the caller must keep that buffer alive while using them. A
// carriage return before the newline is dropped and trailing empty lines are removed: "a\r\nb\n\n"
// gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // Callers expect two or four lines; stopping at eight keeps a file full of newlines from
    // growing the vector.
    while (!text.empty() && lines.size() < 8) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The empty text counts as not numeric, so compare_identifiers treats it as a word.
bool is_numeric(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Orders one dot-separated part of a pre-release the way semantic versioning does, returning -1, 0
// or 1.
int compare_identifiers(std::string_view a, std::string_view b) {
    const bool na = is_numeric(a);
    const bool nb = is_numeric(b);
    if (na && nb) {
        // Comparing lengths first gives numeric order without converting, so long digit runs
        // cannot overflow: "9" against "10" is 1 digit against 2 and gives -1, where a plain text
        // comparison would put "9" last.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    // A number ranks below a word, so "1" comes before "alpha".
    if (na != nb) return na ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Empty parts are kept: "rc." gives "rc" and an empty part. The returned views share the lifetime
// of the input.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    while (true) {
        const auto dot = s.find('.');
        out.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return out;
}

// What the commands share across threads: found updates and verified packages by handle.
struct State {
    // Filled in before the commands are registered and just read afterwards, so the worker threads
    // use it without taking the mutex.
    Settings settings;
    std::mutex mutex;
    // Updates and packages draw from one counter, so a package handle does not collide with an
    // update handle until the 32-bit counter wraps.
    std::uint32_t next_rid = 1;
    std::map<std::uint32_t, Manifest> updates;
    struct Package {
        // Ties the bytes to the update they were downloaded for; install_update refuses a
        // mismatched pair.
        std::uint32_t update_rid = 0;
        // Shared so that package() copies a pointer under the lock instead of the whole download,
        // and so that an install keeps its bytes even if a newer download clears the map.
        std::shared_ptr<const std::string> bytes;
    };
    std::map<std::uint32_t, Package> packages;

    std::uint32_t store_update(Manifest manifest) {
        std::lock_guard lock(mutex);
        const auto rid = next_rid++;
        // Handles from earlier checks stop resolving here, so a download or install that starts
        // with one of them fails as unknown.
        updates.clear();  // only the latest check's update is kept
        updates.emplace(rid, std::move(manifest));
        return rid;
    }
    std::optional<Manifest> update(std::uint32_t rid) {
        std::lock_guard lock(mutex);
        auto it = updates.find(rid);
        if (it == updates.end()) return std::nullopt;
        // A copy is returned, so the caller can go on using it after the lock is released and a
        // later check has cleared the map.
        return it->second;
    }
    std::uint32_t store_package(std::uint32_t update_rid, std::shared_ptr<const std::string> bytes) {
        std::lock_guard lock(mutex);
        const auto rid = next_rid++;
        // The previous package's handle stops resolving, even when it belonged to the same update.
        packages.clear();  // one package in memory at most
        packages.emplace(rid, Package{update_rid, std::move(bytes)});
        return rid;
    }
    std::optional<Package> package(std::uint32_t rid) {
        std::lock_guard lock(mutex);
        auto it = packages.find(rid);
        if (it == packages.end()) return std::nullopt;
        return it->second;
    }
};

// Tries the endpoints in order and lets the first one with a readable manifest decide. The answer
// is JSON null when there is nothing newer, otherwise the update's details with the `rid` that
// download and install take.
Result<json> check_for_update(State& state) {
    if (state.settings.endpoints.empty()) return fail("update check failed: no update endpoint is configured");
    std::string last_error;
    for (const auto& endpoint : state.settings.endpoints) {
        tavo_base::http::Request request;
        request.url = endpoint;
        request.https_only = true;
        request.follow_redirects = true;
        request.max_response_bytes = k_max_manifest_bytes;
        request.ca_file = state.settings.ca_file;
        request.headers = {{"Accept", "application/json"}};
        auto response = tavo_base::http::fetch(request);
        if (!response) {
            // A failed fetch or a bad manifest moves on to the next endpoint. If none works, the
            // caller sees just the last error.
            last_error = response.error();
            continue;
        }
        auto manifest = parse_manifest(response->body);
        if (!manifest) {
            last_error = manifest.error();
            continue;
        }
        // An equal or older version ends the check at once; later endpoints are not asked whether
        // they have something newer.
        if (compare_versions(manifest->version, state.settings.current) <= 0) return json(nullptr);
        json answer = {{"version", manifest->version_text},
                       {"currentVersion", state.settings.current.text()},
                       {"date", manifest->pub_date ? json(*manifest->pub_date) : json(nullptr)},
                       {"body", manifest->notes ? json(*manifest->notes) : json(nullptr)}};
        // The manifest is moved away here, so the fields read from it above must be copied into
        // the answer first.
        answer["rid"] = state.store_update(std::move(*manifest));
        return answer;
    }
    return fail(fmt::format("update check failed: {}", last_error));
}

// Fetches and checks the package; progress goes to `progress` when given.
Result<std::uint32_t> download_update(State& state, std::uint32_t rid,
                                      const std::optional<Channel>& progress) {
    // Works on its own copy of the manifest, so a check running at the same time cannot change the
    // address or signature halfway through.
    auto manifest = state.update(rid);
    if (!manifest) return fail(fmt::format("update download failed: unknown update handle {}", rid));
    // Parsed before the fetch, so an unusable key setting fails at once instead of after a long
    // download.
    const auto key = TAVO_TRY(parse_public_key(state.settings.pubkey));
    tavo_base::http::Request request;
    request.url = manifest->url;
    request.https_only = true;
    request.follow_redirects = true;
    request.max_response_bytes = state.settings.max_package_bytes;
    request.timeout = std::chrono::minutes(30);
    request.stall_timeout = std::chrono::seconds(60);
    request.ca_file = state.settings.ca_file;
    // Shared with the callback by reference: it makes "Started" go out once, with the first chunk,
    // and tells the code after the fetch whether a chunk ever came.
    bool started = false;
    if (progress) {
        request.on_chunk = [&](std::string_view chunk, const auto& headers) {
            if (!started) {
                started = true;
                // Stays null, meaning an unknown length, unless a content-length header is one
                // whole number. "1024" is taken, while "1024x" stops before the end of the value
                // and is ignored.
                json length = nullptr;
                for (const auto& [name, value] : headers) {
                    std::uint64_t n = 0;
                    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
                    if (name == "content-length" && ec == std::errc() && end == value.data() + value.size()) {
                        length = n;
                    }
                }
                progress->send({{"event", "Started"}, {"data", {{"contentLength", length}}}});
            }
            progress->send({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
        };
    }
    auto response = tavo_base::http::fetch(request);
    if (!response) return fail(fmt::format("update download failed: {}", response.error()));
    // The signature is checked before "Finished" is sent and before the bytes are stored, so a
    // package that fails gets no handle and the listener sees no "Finished".
    if (auto verified = verify_signature(key, manifest->signature, response->body); !verified) {
        return fail(fmt::format("update download failed: {}", verified.error()));
    }
    if (progress) {
        // A body without chunks never ran the callback; sending "Started" here keeps the order of
        // events the same for the listener.
        if (!started) progress->send({{"event", "Started"}, {"data", {{"contentLength", 0}}}});
        progress->send({{"event", "Finished"}});
    }
    return state.store_package(rid, std::make_shared<const std::string>(std::move(response->body)));
}

// Takes both handles and needs both to resolve still: a newer check drops the update and a newer
// download drops the package.
Result<void> install_update(State& state, std::uint32_t update_rid, std::uint32_t bytes_rid) {
    auto manifest = state.update(update_rid);
    auto package = state.package(bytes_rid);
    if (!manifest || !package || package->update_rid != update_rid) {
        return fail(fmt::format("update install failed: no downloaded package {} for update {}", bytes_rid,
                                update_rid));
    }
    // Checked again right before the write: only signed bytes ever replace the program.
    const auto key = TAVO_TRY(parse_public_key(state.settings.pubkey));
    if (auto verified = verify_signature(key, manifest->signature, *package->bytes); !verified) {
        return fail(fmt::format("update install failed: {}", verified.error()));
    }
    // The path stays empty when Settings::from_context could not read the link to the running
    // program.
    if (state.settings.executable.empty()) return fail("update install failed: the program's path is unknown");
    // Mode 0755 keeps the replaced file executable. The running process is not restarted here;
    // that is the separate `restart` command.
    if (auto written = tavo_base::write_atomic(state.settings.executable, *package->bytes, 0755); !written) {
        return fail(fmt::format("update install failed: {}", written.error()));
    }
    return {};
}

// The update handle and progress channel of a download request.
struct DownloadTarget {
    std::uint32_t rid = 0;
    std::optional<Channel> progress;
};
// Reads the arguments before any thread is started, so a bad request can be rejected directly by
// the command handler.
Result<DownloadTarget> download_target(const Invocation& call) {
    const auto rid = TAVO_TRY(call.get_u32("rid"));
    return DownloadTarget{rid, TAVO_TRY(call.get_channel("onEvent"))};
}

// Runs `work` off the main thread and settles the responder with its answer.
template <class F>
void run_detached(Responder responder, F work) {
    // The thread is detached and nothing joins it, so `work` must own or share what it uses; the
    // commands pass the State as a shared_ptr for that reason. The lambda is mutable because
    // settling needs a non-const responder.
    std::thread([responder = std::move(responder), work = std::move(work)]() mutable {
        responder.settle(work());
    }).detach();
}

}  // namespace

// Checks the fields one after another and returns the first problem found, so a Manifest that
// comes back has a parsed version, an https address and a non-empty signature. The signature's
// content is left to verify_signature.
Result<Manifest> parse_manifest(std::string_view body) {
    if (body.size() > k_max_manifest_bytes) return fail("update manifest: larger than 1 MiB");
    // The last argument turns exceptions off, so malformed JSON comes back as a discarded value
    // and is handled as an ordinary error.
    json document = json::parse(body.begin(), body.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) return fail("update manifest: not a JSON object");
    Manifest manifest;
    std::string version = TAVO_TRY(required_text(document, "version", "", 64));
    // A leading v is dropped before parsing, and version_text keeps the shortened form: "v1.4.0"
    // is reported as "1.4.0".
    if (version.starts_with('v')) version.erase(0, 1);
    auto parsed = parse_semver(version);
    if (!parsed) return fail(fmt::format("update manifest: `version`: {}", parsed.error()));
    manifest.version = std::move(*parsed);
    manifest.version_text = std::move(version);
    manifest.notes = TAVO_TRY(optional_text(document, "notes"));
    manifest.pub_date = TAVO_TRY(optional_text(document, "pub_date"));
    auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object()) {
        return fail("update manifest: `platforms` is missing or not an object");
    }
    // Entries for other platforms are not examined, so a mistake in one of them does not block
    // this update.
    auto platform = platforms->find(k_platform);
    if (platform == platforms->end() || !platform->is_object()) {
        return fail(fmt::format("update manifest: no `platforms.{}` entry", k_platform));
    }
    const std::string where = fmt::format("platforms.{}.", k_platform);
    manifest.url = TAVO_TRY(required_text(*platform, "url", where, k_max_url));
    if (!manifest.url.starts_with("https://") || manifest.url.size() <= 8 || has_space_or_control(manifest.url)) {
        return fail(fmt::format("update manifest: `{}url` is not an https address", where));
    }
    manifest.signature = TAVO_TRY(required_text(*platform, "signature", where, k_max_signature));
    return manifest;
}

int compare_versions(const SemVer& a, const SemVer& b) {
    // The first differing number decides: for 1.10.0 against 1.9.9 the majors match, then 10
    // against 9 gives 1 and the patch is not looked at.
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
        if (x != y) return x < y ? -1 : 1;
    }
    // At least one side is a full release here. Two releases with equal numbers are the same
    // version, and the split below is reached just when both sides have a pre-release part.
    if (a.pre.empty() || b.pre.empty()) {
        if (a.pre.empty() == b.pre.empty()) return 0;
        return a.pre.empty() ? 1 : -1;  // a release outranks its pre-releases
    }
    const auto left = split_dots(a.pre);
    const auto right = split_dots(b.pre);
    // Parts are compared pairwise until one differs: for rc.2 against rc.10, "rc" ties and then 2
    // is below 10, giving -1.
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (int c = compare_identifiers(left[i], right[i]); c != 0) return c;
    }
    // When the shared parts tie, the longer list ranks higher, so beta comes before beta.1.
    if (left.size() == right.size()) return 0;
    return left.size() < right.size() ? -1 : 1;
}

// The setting is base64 around a whole minisign key file, and the key on that file's second line
// is base64 again, hence two decoding steps.
Result<PublicKey> parse_public_key(std::string_view base64_key_file) {
    // sodium_init may be called repeatedly: it returns 1 when the library is already set up, and a
    // negative value alone means failure.
    if (sodium_init() < 0) return fail("update key: the signature library did not start");
    const std::string file = TAVO_TRY(from_base64(base64_key_file, "update public key setting"));
    const auto lines = lines_of(file);
    if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) {
        return fail("update public key: not a minisign public key file");
    }
    const std::string raw = TAVO_TRY(from_base64(lines[1], "update public key"));
    // The 42 bytes are a 2-byte algorithm mark, an 8-byte key id and a 32-byte Ed25519 key, which
    // gives the offsets 2 and 10 used below.
    if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) {
        return fail("update public key: not an Ed25519 minisign key");
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return key;
}

// Succeeds when two signatures hold: one over the package and one over the trusted comment. The
// data may be of any size because it is already in memory.
Result<void> verify_signature(const PublicKey& key, std::string_view base64_signature_file,
                              std::string_view data) {
    if (sodium_init() < 0) return fail("update signature: the signature library did not start");
    const std::string file = TAVO_TRY(from_base64(base64_signature_file, "update signature"));
    const auto lines = lines_of(file);
    constexpr std::string_view trusted_prefix = "trusted comment: ";
    // The four lines are a free comment, the package signature, the trusted comment and the
    // signature over that comment. The first line is covered by neither signature, so nothing is
    // read from it beyond its prefix.
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(trusted_prefix)) {
        return fail("update signature: not a minisign signature file");
    }
    const std::string signature = TAVO_TRY(from_base64(lines[1], "update signature line"));
    const std::string global = TAVO_TRY(from_base64(lines[3], "update signature's trusted comment signature"));
    // A signature line holds a 2-byte algorithm mark, the 8-byte key id and the 64-byte signature,
    // 74 in total; the last line is a bare 64-byte signature. The fixed offsets below rely on this
    // check.
    if (signature.size() != 74 || global.size() != crypto_sign_BYTES) {
        return fail("update signature: wrong signature length");
    }
    const std::string_view algorithm = std::string_view(signature).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return fail("update signature: unknown signature algorithm");
    // The key id is a label, not proof. Comparing it first gives a clearer message when the key
    // was changed than a failed signature would.
    if (std::memcmp(signature.data() + 2, key.key_id.data(), 8) != 0) {
        return fail("update signature: signed with another key");
    }
    const auto* sig = reinterpret_cast<const unsigned char*>(signature.data() + 10);
    // Declared outside the branch because `message` may point into it until the verification call.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t length = data.size();
    if (algorithm == "ED") {  // prehashed: the signature covers the BLAKE2b-512 digest
        crypto_generichash(digest.data(), digest.size(), message, length, nullptr, 0);
        message = digest.data();
        length = digest.size();
    }
    if (crypto_sign_verify_detached(sig, message, length, key.key.data()) != 0) {
        return fail("update signature: the package does not match its signature");
    }
    const std::string_view comment = lines[2].substr(trusted_prefix.size());
    // The second signature covers the 64 raw signature bytes followed by the comment text without
    // its prefix, which binds the comment to this package signature.
    std::string signed_comment(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
    signed_comment.append(comment);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0) {
        return fail("update signature: the trusted comment does not match its signature");
    }
    return {};
}

// Missing or wrongly typed settings are skipped without an error, leaving the defaults. The
// trouble surfaces later, when a command needs the value.
Settings Settings::from_context(const CoreContext& context) {
    Settings settings;
    settings.current = context.package.version;
    const auto& plugins = context.config.plugins;
    if (plugins.is_object() && plugins.contains("updater") && plugins["updater"].is_object()) {
        const auto& updater = plugins["updater"];
        if (auto it = updater.find("endpoints"); it != updater.end() && it->is_array()) {
            for (const auto& endpoint : *it) {
                // Entries that are not texts are passed over while the remaining endpoints keep
                // their order, which is the order check_for_update tries them in.
                if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
            }
        }
        if (auto it = updater.find("pubkey"); it != updater.end() && it->is_string()) {
            settings.pubkey = it->get<std::string>();
        }
    }
    std::error_code error;
    // The link is resolved once at startup, and a failure leaves the path empty so that
    // install_update can refuse.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) settings.executable = std::move(executable);
    return settings;
}

void register_updater_commands(CommandRegistry& plugin, Settings settings) {
    // The command handlers and their threads share this one State, which lives until the last of
    // them lets go of it.
    auto state = std::make_shared<State>();
    state->settings = std::move(settings);
    plugin.add_async("check", [state](Invocation, Responder responder) {
        run_detached(std::move(responder), [state] { return check_for_update(*state); });
    });
    plugin.add_async("download", [state](Invocation call, Responder responder) {
        auto target = download_target(call);
        if (!target) {
            // The responder has not been moved yet on this path, so it can still be answered here;
            // after run_detached it belongs to the thread.
            responder.reject(target.error());
            return;
        }
        run_detached(std::move(responder), [state, target = std::move(*target)]() -> Answer {
            return json(TAVO_TRY(download_update(*state, target.rid, target.progress)));
        });
    });
    plugin.add_async("install", [state](Invocation call, Responder responder) {
        auto update_rid = call.get_u32("updateRid");
        auto bytes_rid = call.get_u32("bytesRid");
        if (!update_rid || !bytes_rid) {
            // When both handles are bad, the error for updateRid is the one reported.
            responder.reject(!update_rid ? update_rid.error() : bytes_rid.error());
            return;
        }
        run_detached(std::move(responder), [state, u = *update_rid, b = *bytes_rid]() -> Answer {
            TAVO_TRY(install_update(*state, u, b));
            return json(nullptr);
        });
    });
    plugin.add_async("download_and_install", [state](Invocation call, Responder responder) {
        auto target = download_target(call);
        if (!target) {
            responder.reject(target.error());
            return;
        }
        run_detached(std::move(responder), [state, target = std::move(*target)]() -> Answer {
            // The fresh package handle goes straight to the install step. If another download
            // replaces the package in between, the install fails rather than writing the other
            // one.
            const auto bytes = TAVO_TRY(download_update(*state, target.rid, target.progress));
            TAVO_TRY(install_update(*state, target.rid, bytes));
            return json(nullptr);
        });
    });
}

// How to exit and restart is passed in, so these commands work without knowing the Shell.
void register_process_commands(CommandRegistry& plugin, std::function<void(int)> exit,
                               std::function<Result<void>()> restart) {
    plugin.add_sync("exit", [exit](const Invocation& call) -> Answer {
        auto it = call.args().find("code");
        int code = 0;
        // A missing or null code means 0, a normal exit; 256 or a text is rejected before `exit`
        // is called.
        if (it != call.args().end() && !it->is_null()) {
            if (!it->is_number_integer() || it->get<std::int64_t>() < -255 || it->get<std::int64_t>() > 255) {
                return fail(call.invalid_args("code", "expected an exit code from -255 to 255"));
            }
            code = static_cast<int>(it->get<std::int64_t>());
        }
        // This calls the function passed as a parameter, which hides the C library's exit.
        exit(code);
        return nullptr;
    });
    plugin.add_sync("restart", [restart](const Invocation&) -> Answer {
        TAVO_TRY(restart());
        return nullptr;
    });
}

void register_shell_plugins(Shell& shell) {
    register_updater_commands(shell.plugin("updater"), Settings::from_context(shell.context()));
    // The lambda keeps a reference to the shell, so the shell must outlive the registered
    // commands.
    register_process_commands(
        shell.plugin("process"), [&shell](int code) { shell.exit(code); }, restart_current_process);
}

// Replaces the process image with the same arguments, so it returns to the caller just when
// something failed.
Result<void> restart_current_process() {
    auto cmdline = tavo_base::read_file("/proc/self/cmdline", k_max_cmdline);
    if (!cmdline) return fail(fmt::format("restart failed: {}", cmdline.error()));
    std::vector<std::string> arguments;
    std::string_view rest = *cmdline;
    // The kernel separates arguments with zero bytes, and empty ones are kept: "a", zero, zero,
    // "b", zero gives "a", an empty argument and "b".
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        arguments.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // Guarantees an argv[0] when the command line reads as empty.
    if (arguments.empty()) arguments.emplace_back("tavo");
    std::vector<char*> argv;
    // The pointers refer to the strings' own buffers, so they are taken once `arguments` has
    // stopped growing; a reallocation would leave them dangling.
    for (auto& argument : arguments) argv.push_back(argument.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    // Reaching this line means execv failed, since on success it does not return; errno holds the
    // reason.
    return fail(fmt::format("restart failed: {}", std::strerror(errno)));
}

}  // namespace tavo_shell::updater
