// "card-review-facts.json": what the reader accepts is written back as an object of facts in
// their object form and read back to the same facts; the name key of every fact is computed.

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/engine/review_facts.hpp"
#include "base/json.hpp"
#include "fuzz/fuzz_support.hpp"

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const auto facts = tavo_overlay_lib::read_review_facts(tavo_fuzz::as_text(data, size));
    if (!facts) return 0;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, fact] : *facts) {
        // A mana value past the single-precision range reads as an infinity, which JSON cannot
        // hold: such a fact is only keyed.
        (void)tavo_overlay_lib::review_fact_key(fact.name);
        if (!std::isfinite(fact.mana_value)) continue;
        out[key] = {{"name", fact.name},
                    {"schema_version", fact.schema_version},
                    {"mana_cost", fact.mana_cost},
                    {"mana_value", tavo_base::json::widen_f32(fact.mana_value)},
                    {"oracle_text", fact.oracle_text},
                    {"keywords", fact.keywords}};
    }
    const auto text = tavo_base::json::dump(out);
    if (!text) std::abort();  // every text member was read as valid UTF-8
    const auto back = tavo_overlay_lib::read_review_facts(*text);
    if (!back) std::abort();
    for (const auto& [key, fact] : *facts) {
        if (!std::isfinite(fact.mana_value)) continue;
        const auto found = back->find(key);
        if (found == back->end() || found->second != fact) std::abort();
    }
    return 0;
}
