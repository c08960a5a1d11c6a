#pragma once
// Whole checks of built-in data, run by the build (tavo_builtin_check) so that a publication that
// does not verify against the built-in key, or a document that does not read, fails the build
// instead of the program.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavo_draft::builtin {

// Verifies a publication text against `public_key_text`: the manifest's signature and rules, every
// payload reference found with its digest and length, no payload that no reference names, and a
// valid snapshot of every compatible set on both platforms (a prerelease set without native ids
// must refuse its native snapshot). Returns one summary line.
tavo_base::Result<std::string> check_publication(std::string_view text,
                                                 std::string_view public_key_text);

// The built-in power documents: FRA and HOB read as power bundles of their sets in "Limited", and
// every card of the LCI facts bundle passes `CardFacts::validate`. Returns one summary line.
tavo_base::Result<std::string> check_power_documents();

}  // namespace tavo_draft::builtin
