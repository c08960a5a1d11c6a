#pragma once
// The built-in catalog publication: one signed manifest with every payload it references,
// verified with the same key and rules as a downloaded catalog. It is the floor of the rollback
// guard, the manifest of last resort and the last fallback for a set's snapshot.

#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "draft/catalog/manifest.hpp"
#include "draft/catalog/snapshot.hpp"

namespace tavo_draft::catalog {

// The three parts of a built-in publication text.
struct BundledParts {
    std::string manifest_text;                    // exactly as signed
    std::string signature;                        // 128 lower-case hex characters
    std::map<std::string, std::string> payloads;  // payload path -> payload text
};

// Reads a publication text: an object of exactly "manifest_text", "signature" and "payloads".
tavo_base::Result<BundledParts> read_bundled_parts(std::string_view text);
// The publication's snapshot of `code` on "native" or "browser", from its verified manifest.
tavo_base::Result<Snapshot> snapshot_from_parts(const BundledParts& parts,
                                                const CatalogManifest& manifest,
                                                std::string_view code, std::string_view platform);

// Over the program's own publication, read and verified against the built-in publisher key once
// per process (the data cannot change during a run); callable from any thread.
const tavo_base::Result<BundledParts>& bundled_parts();
tavo_base::Result<CatalogManifest> bundled_manifest();
tavo_base::Result<Snapshot> bundled_snapshot(std::string_view code, std::string_view platform);

}  // namespace tavo_draft::catalog
