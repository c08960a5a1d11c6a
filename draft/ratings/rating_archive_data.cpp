#include <array>

#include "draft/ratings/rating_archives.hpp"

// The archive texts are assembled into read-only data from the files named at build time, so no
// file is needed at run time and the compiler never sees them as (too long) string literals.
// clang-format off
#define TAVO_ARCHIVE(code)                                     \
    ".balign 16\n"                                             \
    "tavo_ratings_" #code "_begin:\n"                          \
    ".incbin \"" TAVO_RATING_ARCHIVE_DIR "/" #code ".json\"\n" \
    "tavo_ratings_" #code "_end:\n"

asm(".section .rodata\n"
    TAVO_ARCHIVE(BLB) TAVO_ARCHIVE(FDN) TAVO_ARCHIVE(FIN) TAVO_ARCHIVE(LCI) TAVO_ARCHIVE(MKM)
    TAVO_ARCHIVE(MSH) TAVO_ARCHIVE(OTJ) TAVO_ARCHIVE(SOS) TAVO_ARCHIVE(TDM) TAVO_ARCHIVE(TLA)
    TAVO_ARCHIVE(TMT) TAVO_ARCHIVE(WOE)
    ".previous\n");
// clang-format on

#define TAVO_ARCHIVE_SYMBOLS(code)                       \
    extern "C" const char tavo_ratings_##code##_begin[]; \
    extern "C" const char tavo_ratings_##code##_end[];

TAVO_ARCHIVE_SYMBOLS(BLB)
TAVO_ARCHIVE_SYMBOLS(FDN)
TAVO_ARCHIVE_SYMBOLS(FIN)
TAVO_ARCHIVE_SYMBOLS(LCI)
TAVO_ARCHIVE_SYMBOLS(MKM)
TAVO_ARCHIVE_SYMBOLS(MSH)
TAVO_ARCHIVE_SYMBOLS(OTJ)
TAVO_ARCHIVE_SYMBOLS(SOS)
TAVO_ARCHIVE_SYMBOLS(TDM)
TAVO_ARCHIVE_SYMBOLS(TLA)
TAVO_ARCHIVE_SYMBOLS(TMT)
TAVO_ARCHIVE_SYMBOLS(WOE)

#define TAVO_ARCHIVE_ROW(code)                                                          \
    ArchiveText {                                                                       \
#code, std::string_view(tavo_ratings_##code##_begin,                            \
                                static_cast <std::size_t>(tavo_ratings_##code##_end -   \
                                                          tavo_ratings_##code##_begin)) \
    }

namespace tavo_draft::sources {

// The fixed order of the archive table; BLB DFT DSK ECL EOE FDN FIN HOB LCI LTR MKM MSH OTJ SOS
// TDM TLA TMT WOE, of which DFT, DSK, ECL, EOE, HOB and LTR have no data to ship.
std::span<const ArchiveText> archive_texts() {
    static const std::array<ArchiveText, 12> k_table{
        TAVO_ARCHIVE_ROW(BLB), TAVO_ARCHIVE_ROW(FDN), TAVO_ARCHIVE_ROW(FIN), TAVO_ARCHIVE_ROW(LCI),
        TAVO_ARCHIVE_ROW(MKM), TAVO_ARCHIVE_ROW(MSH), TAVO_ARCHIVE_ROW(OTJ), TAVO_ARCHIVE_ROW(SOS),
        TAVO_ARCHIVE_ROW(TDM), TAVO_ARCHIVE_ROW(TLA), TAVO_ARCHIVE_ROW(TMT), TAVO_ARCHIVE_ROW(WOE),
    };
    return k_table;
}

}  // namespace tavo_draft::sources
