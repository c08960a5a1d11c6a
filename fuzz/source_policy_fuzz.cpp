// The source policy text, then each binding it names asked for every use on dates before,
// inside and after its window, and the digest check of content against a given hex text.

#include <cstdint>
#include <cstdlib>

#include "draft/ratings/source_policy.hpp"
#include "fuzz/fuzz_support.hpp"

namespace evidence = tavo_draft::evidence;

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavo_fuzz::as_text(data, size);
    (void)evidence::verify_bytes(text.substr(0, 64), text);
    auto policy = evidence::Policy::from_json(text);
    if (!policy) return 0;
    constexpr evidence::Capability k_uses[] = {
        evidence::Capability::Ingest,          evidence::Capability::DeriveScore,
        evidence::Capability::Evaluate,        evidence::Capability::Train,
        evidence::Capability::RedistributeRaw, evidence::Capability::RedistributeDerived,
        evidence::Capability::QuoteNotes};
    for (const evidence::PolicyEntry& entry : policy->entries()) {
        const evidence::SourceBinding binding{entry.source_id, entry.snapshot, entry.content_sha256,
                                              entry.set, entry.format};
        for (const evidence::Capability use : k_uses) {
            for (const std::optional<std::string_view> date :
                 {std::optional<std::string_view>(), std::optional<std::string_view>("2000-01-01"),
                  std::optional<std::string_view>("2026-11-24"),
                  std::optional<std::string_view>(entry.valid_from),
                  std::optional<std::string_view>(entry.valid_until)}) {
                auto digest = policy->preflight(binding, use, date);
                // A granted use names the digest the entry binds.
                if (digest && !entry.content_sha256.empty() && *digest != entry.content_sha256) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
