#include "draft/ranking/lci_facts_data.hpp"

// The document is assembled into read-only data from the file named at build time, so that no
// file is needed at run time and the compiler never sees it as a (too long) string literal.
asm(".section .rodata\n"
    ".balign 16\n"
    "tavo_lci_facts_begin:\n"
    ".incbin \"" TAVO_LCI_FACTS_PATH
    "\"\n"
    "tavo_lci_facts_end:\n"
    ".previous\n");

extern "C" const char tavo_lci_facts_begin[];
extern "C" const char tavo_lci_facts_end[];

namespace tavo_draft::lci {

std::string_view facts_document() {
    return std::string_view(tavo_lci_facts_begin,
                            static_cast<std::size_t>(tavo_lci_facts_end - tavo_lci_facts_begin));
}

}  // namespace tavo_draft::lci
