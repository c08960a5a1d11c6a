// Card facts: the verified-facts records (one card, one face, and lists of each) with their
// validation, and the built-in facts document form with the front-face text it derives.

#include <cstdint>
#include <cstdlib>

#include "draft/ranking/facts.hpp"
#include "draft/ranking/lci_facts.hpp"
#include "fuzz/fuzz_support.hpp"

namespace facts = tavo_draft::facts;

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavo_fuzz::as_text(data, size);
    if (auto card = facts::read_card_facts(text)) (void)facts::CardFacts::validate(*card);
    (void)facts::read_card_face_facts(text);
    if (auto cards = facts::read_card_facts_list(text)) {
        for (const facts::CardFacts& card : *cards) (void)facts::CardFacts::validate(card);
    }
    (void)facts::read_card_face_facts_list(text);
    if (auto document = tavo_draft::lci::read_facts_document(text)) {
        for (const auto& [id, fact] : *document) {
            (void)fact.artifact_source();
            (void)tavo_draft::lci::front_text(fact.type_line);
        }
    }
    (void)tavo_draft::lci::front_text(text);
    return 0;
}
