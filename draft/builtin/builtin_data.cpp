#include "draft/builtin/builtin_data.hpp"

#include <cstddef>

// Each document is assembled into read-only data from the file named at build time, so that no
// file is needed at run time and the compiler never sees a multi-megabyte string literal.
#define TAVO_EMBED(name, path)                           \
    asm(".section .rodata\n"                             \
        ".balign 16\n"                                   \
        "tavo_builtin_" #name                            \
        "_begin:\n"                                      \
        ".incbin \"" path                                \
        "\"\n"                                           \
        "tavo_builtin_" #name                            \
        "_end:\n"                                        \
        ".previous\n");                                  \
    extern "C" const char tavo_builtin_##name##_begin[]; \
    extern "C" const char tavo_builtin_##name##_end[];

TAVO_EMBED(catalog, TAVO_BUILTIN_DIR "/catalog.json")
TAVO_EMBED(fra_v2, TAVO_BUILTIN_DIR "/fra_v2.json")
TAVO_EMBED(hob_v2, TAVO_BUILTIN_DIR "/hob_v2.json")
TAVO_EMBED(lci_facts, TAVO_BUILTIN_DIR "/lci_facts.json")

#define TAVO_EMBEDDED(name)          \
    std::string_view(                \
        tavo_builtin_##name##_begin, \
        static_cast<std::size_t>(tavo_builtin_##name##_end - tavo_builtin_##name##_begin))

namespace tavo_draft::builtin {

std::string_view catalog_document() {
    return TAVO_EMBEDDED(catalog);
}

std::string_view fra_v2_document() {
    return TAVO_EMBEDDED(fra_v2);
}

std::string_view hob_v2_document() {
    return TAVO_EMBEDDED(hob_v2);
}

std::string_view lci_facts_document() {
    return TAVO_EMBEDDED(lci_facts);
}

std::string_view publisher_key() {
    return TAVO_CATALOG_PUBLISHER_KEY "\n";
}

}  // namespace tavo_draft::builtin
