#include "draft/builtin/bundled_catalog.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "draft/builtin/builtin_data.hpp"
#include "draft/catalog/signature.hpp"

namespace tavo_draft::catalog {
namespace json = tavo_base::json;
using tavo_base::fail;
using tavo_base::Result;

namespace {

constexpr std::string_view k_parts[] = {"manifest_text", "payloads", "signature"};

bool known_part(std::string_view key) {
    for (const std::string_view part : k_parts) {
        if (key == part) return true;
    }
    return false;
}

// The smallest key (byte order) that is not one of the three parts.
std::optional<std::string> unknown_part(const json::Node& root) {
    std::optional<std::string> smallest;
    for (const auto& member : root.members) {
        if (!known_part(member.key) && (!smallest || member.key < *smallest)) {
            smallest = member.key;
        }
    }
    return smallest;
}

const Result<CatalogManifest>& verified_manifest() {
    // Never destroyed: detached worker threads may still read it while the process exits.
    static const auto& k_manifest = *new Result<CatalogManifest>([]() -> Result<CatalogManifest> {
        const Result<BundledParts>& parts = bundled_parts();
        if (!parts) return fail(parts.error());
        return verify_manifest_with_key(parts->manifest_text, parts->signature,
                                        builtin::publisher_key());
    }());
    return k_manifest;
}

}  // namespace

Result<BundledParts> read_bundled_parts(std::string_view text) {
    const json::Node root = TAVO_TRY(json::parse_node(text));
    if (root.kind != json::Kind::Object) return fail("bundled catalog must be object");
    if (const auto key = unknown_part(root)) return fail("unknown bundled catalog field: " + *key);
    const json::Node* manifest = root.find("manifest_text");
    if (manifest == nullptr || manifest->kind != json::Kind::String) {
        return fail("bundled manifest_text missing");
    }
    const json::Node* signature = root.find("signature");
    if (signature == nullptr || signature->kind != json::Kind::String) {
        return fail("bundled signature missing");
    }
    const json::Node* payloads = root.find("payloads");
    if (payloads == nullptr) return fail("bundled payloads missing");
    BundledParts parts;
    parts.payloads = TAVO_TRY((json::read<std::map<std::string, std::string>>(*payloads)));
    parts.manifest_text = manifest->string;
    parts.signature = signature->string;
    return parts;
}

Result<Snapshot> snapshot_from_parts(const BundledParts& parts, const CatalogManifest& manifest,
                                     std::string_view code, std::string_view platform) {
    const CatalogSet* set = nullptr;
    for (const auto& entry : manifest.sets) {
        if (entry.code == code) {
            set = &entry;
            break;
        }
    }
    if (set == nullptr) return fail("catalog set not bundled");
    if (platform != "native" && platform != "browser") {
        return fail("platform must be native or browser");
    }
    if (!set->compatible())
        return fail("catalog set " + set->code + " is unavailable for this client");
    const PlatformRefs& refs = platform == "native" ? set->native : set->browser;
    const auto power = parts.payloads.find(refs.power.path);
    if (power == parts.payloads.end()) return fail("bundled power payload missing");
    const auto metadata = parts.payloads.find(refs.metadata.path);
    if (metadata == parts.payloads.end()) return fail("bundled metadata payload missing");
    Snapshot snapshot =
        TAVO_TRY(validate_snapshot(*set, platform, power->second, metadata->second));
    snapshot.source = "bundled";
    return snapshot;
}

const Result<BundledParts>& bundled_parts() {
    // Never destroyed: detached worker threads may still read it while the process exits.
    static const auto& k_parts_of_build =
        *new Result<BundledParts>(read_bundled_parts(builtin::catalog_document()));
    return k_parts_of_build;
}

Result<CatalogManifest> bundled_manifest() {
    return verified_manifest();
}

Result<Snapshot> bundled_snapshot(std::string_view code, std::string_view platform) {
    const Result<CatalogManifest>& manifest = verified_manifest();
    if (!manifest) return fail(manifest.error());
    // The built-in data cannot change during a run: the snapshot last opened is kept and copied
    // while the drafts read ask for the same set, as each draft's lookup does. Only one is kept
    // (a few MiB), and only one that opened; a refusal is cheap.
    // Never destroyed: detached worker threads may still read it while the process exits.
    struct Opened {
        std::string code;
        std::string platform;
        Snapshot snapshot;
    };
    static std::mutex& guard = *new std::mutex();
    static auto& last = *new std::optional<Opened>();
    const std::lock_guard lock(guard);
    if (last && last->code == code && last->platform == platform) return last->snapshot;
    // The manifest verified, so the parts were read.
    Snapshot snapshot = TAVO_TRY(snapshot_from_parts(*bundled_parts(), *manifest, code, platform));
    last = Opened{.code = std::string(code), .platform = std::string(platform),
                  .snapshot = std::move(snapshot)};
    return last->snapshot;
}

}  // namespace tavo_draft::catalog
