/*
 * Checks the built-in data as a whole and stops at the first problem, returning its text as the
 * error. For a publication, the signature is verified first; then the references of the manifest
 * are followed to their payloads, snapshots are opened for the compatible sets, and finally the
 * payloads are walked the other way to find any that no reference named. The set of referenced
 * paths, filled along the way, links the two directions. The power documents are checked
 * separately, from the copies linked into the program.
 */
#include "draft/builtin/builtin_check.hpp"

#include <fmt/format.h>

#include <set>

#include "draft/builtin/bundled_catalog.hpp"
#include "draft/builtin/bundled_power.hpp"
#include "draft/catalog/signature.hpp"

namespace tavo_draft::builtin {
using tavo_base::fail;
using tavo_base::Result;

namespace {

// Opens the snapshot of one set on one platform. A provisional prerelease set with no native
// identities is the reverse case: its native snapshot has to fail, and with exactly the expected
// text, so that a refusal for some other reason still counts as an error.
Result<void> check_platform(const catalog::BundledParts& parts,
                            const catalog::CatalogManifest& manifest,
                            const catalog::CatalogSet& set, std::string_view platform) {
    const auto snapshot = catalog::snapshot_from_parts(parts, manifest, set.code, platform);
    const bool empty_native = platform == "native" && set.prerelease &&
                              set.status == "provisional" && set.native.identity_count == 0;
    if (empty_native) {
        const std::string expected = set.code + " native catalog unavailable for prerelease";
        // The error is read only when there is no snapshot, which the order of the two conditions
        // ensures.
        if (snapshot || snapshot.error() != expected) {
            return fail(set.code + " native: expected \"" + expected + "\"");
        }
        return {};
    }
    if (!snapshot) return fail(fmt::format("{} {}: {}", set.code, platform, snapshot.error()));
    return {};
}

// Records the path only after the payload was found and its digest matched. A reference of zero
// bytes returns early, so its path is neither looked up nor recorded.
Result<void> check_ref(const catalog::BundledParts& parts, const catalog::PayloadRef& ref,
                       std::set<std::string>& referenced) {
    if (ref.bytes == 0) return {};  // the empty native payloads of a prerelease set
    const auto payload = parts.payloads.find(ref.path);
    if (payload == parts.payloads.end()) return fail("bundled payload missing: " + ref.path);
    TAVO_TRY(catalog::check_digest(payload->second, ref));
    referenced.insert(ref.path);
    return {};
}

// A document that reads well can still be the wrong one, so the set code and format inside it are
// compared too.
Result<void> check_power_bundle(const sim::bundled::LazyDocument<sim::bundled::V2Bundle>& document,
                                std::string_view code) {
    const auto& bundle = document.get();
    if (!bundle) return fail(fmt::format("{} power bundle: {}", code, bundle.error()));
    if (bundle->set != code || bundle->format != "Limited") {
        return fail(
            fmt::format("{} power bundle: bundled Tavo v2 catalog identity mismatch", code));
    }
    return {};
}

}  // namespace

Result<std::string> check_publication(std::string_view text, std::string_view public_key_text) {
    const catalog::BundledParts parts = TAVO_TRY(catalog::read_bundled_parts(text));
    const catalog::CatalogManifest manifest = TAVO_TRY(
        catalog::verify_manifest_with_key(parts.manifest_text, parts.signature, public_key_text));
    std::set<std::string> referenced;
    std::size_t snapshots = 0;
    for (const auto& set : manifest.sets) {
        // References are checked before incompatible sets are skipped; otherwise the payloads of
        // those sets would be reported as unreferenced at the end.
        for (const auto* refs : {&set.native, &set.browser}) {
            TAVO_TRY(check_ref(parts, refs->power, referenced));
            TAVO_TRY(check_ref(parts, refs->metadata, referenced));
        }
        if (!set.compatible()) continue;
        for (const std::string_view platform : {"native", "browser"}) {
            TAVO_TRY(check_platform(parts, manifest, set, platform));
            // Counts a native refusal that was expected as well, so three compatible sets give 6.
            ++snapshots;
        }
    }
    // Has to wait until all sets are done, since any of them may name a given payload.
    for (const auto& [path, text_of_payload] : parts.payloads) {
        if (!referenced.contains(path)) return fail("bundled payload not referenced: " + path);
    }
    return fmt::format("catalog generation {}: {} sets, {} payloads, {} snapshots verified",
                       manifest.generation, manifest.sets.size(), parts.payloads.size(), snapshots);
}

Result<std::string> check_power_documents() {
    TAVO_TRY(check_power_bundle(sim::bundled::FRA_V2(), "FRA"));
    TAVO_TRY(check_power_bundle(sim::bundled::HOB_V2(), "HOB"));
    const auto& facts = sim::bundled::LCI_FACTS().get();
    if (!facts) return fail("LCI facts bundle: " + facts.error());
    if (facts->set != "LCI")
        return fail("LCI facts bundle: bundled facts set does not match requested catalog");
    // Stops at the first card that fails and names it in the error.
    for (const auto& card : facts->cards) {
        const auto valid = facts::CardFacts::validate(card);
        if (!valid) return fail("LCI facts card " + card.name + ": " + valid.error());
    }
    // The bundles are dereferenced without a test here because a failed read has already returned
    // above.
    return fmt::format("power bundles FRA {} and HOB {} cards, LCI facts {} cards valid",
                       sim::bundled::FRA_V2().get()->cards.size(),
                       sim::bundled::HOB_V2().get()->cards.size(), facts->cards.size());
}

}  // namespace tavo_draft::builtin
