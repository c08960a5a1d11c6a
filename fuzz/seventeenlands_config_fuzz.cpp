// The 17Lands settings file: whatever the reader accepts is written and read back to the same
// settings and the same text; the token test takes any text.

#include <cstdint>
#include <cstdlib>

#include "app/runtime/seventeenlands_config.hpp"
#include "fuzz/fuzz_support.hpp"

namespace lands = tavo_overlay_lib::seventeenlands;

int tavo_fuzz::one_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavo_fuzz::as_text(data, size);
    (void)lands::is_uuid_v4(text);
    auto config = lands::SeventeenLandsConfig::parse(text);
    if (!config) return 0;
    (void)lands::is_uuid_v4(config->token);
    auto written = config->to_file_text();
    if (!written) std::abort();
    auto again = lands::SeventeenLandsConfig::parse(*written);
    if (!again || !(*again == *config)) std::abort();
    auto rewritten = again->to_file_text();
    if (!rewritten || *rewritten != *written) std::abort();
    return 0;
}
