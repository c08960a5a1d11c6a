#pragma once
// Helpers shared by the fuzz targets: splitting one input into parts and a private scratch file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavo_fuzz {

// What each target defines: one input through its reader (the libFuzzer entry point is shared).
int one_input(const std::uint8_t* data, std::size_t size);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits at every occurrence of `separator`; always yields at least one part.
inline std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// A directory of this process under the temporary directory (tmpfs when TMPDIR points there),
// removed at a normal exit. libFuzzer ends a timed run without one, so scripts/fuzz-smoke points
// TMPDIR at a folder of its own that it removes.
inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::filesystem::path path = std::filesystem::path(base != nullptr ? base : "/tmp") /
                                     ("tavo-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_dir(), ignored);
        });
        return path;
    }();
    return dir;
}

// Replaces the file's contents with `bytes`; aborts when the scratch file cannot be written, since
// the run would then test nothing.
inline void write_file(const std::filesystem::path& path, std::string_view bytes, bool append) {
    std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (file == nullptr) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::abort();
    }
    if (std::fclose(file) != 0) std::abort();
}

}  // namespace tavo_fuzz
