// Import of a generated card list into a fresh card store: seconds and rows per second.
// Usage: tavo_bench_cards [lines] (default 100000, about 33 MB uncompressed).
#include <fmt/format.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.hpp"
#include "cards/card_db.hpp"

namespace {

std::string card_line(int i) {
    const std::string host = "https://cards.scryfall.io/";
    const std::string id = fmt::format("{:08x}-5b1c-4a6e-9d2f-{:012x}", i, i * 7919);
    std::string faces;
    std::string layout = "normal";
    if (i % 10 == 0) {
        layout = "transform";
        faces = fmt::format(
            R"(,"card_faces":[{{"name":"Front {0}","image_uris":{{"normal":"{1}normal/front/{2}.jpg"}}}},)"
            R"({{"name":"Back {0}","image_uris":{{"normal":"{1}normal/back/{2}.jpg"}}}}])",
            i, host, id);
    }
    return fmt::format(
        R"({{"arena_id":{0},"name":"Generated Card {0}","mana_cost":"{{2}}{{W}}","cmc":3.0,)"
        R"("colors":["W"],"type_line":"Creature — Human Soldier","rarity":"common","set":"lci",)"
        R"("image":"{1}normal/front/{2}.jpg?1699","art_crop":"{1}art_crop/front/{2}.jpg?1699",)"
        R"("layout":"{3}","games":["arena","paper"]{4}}})",
        i, host, id, layout, faces);
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    const auto dir = std::filesystem::temp_directory_path() /
                     fmt::format("tavo-bench-cards-{}", static_cast<long>(::getpid()));
    std::filesystem::create_directories(dir);
    const auto list = dir / "scryfall_arena.jsonl.gz";

    gzFile out = gzopen(list.c_str(), "wb");
    std::size_t bytes = 0;
    for (int i = 1; i <= lines; ++i) {
        const std::string line = card_line(i) + "\n";
        bytes += line.size();
        gzwrite(out, line.data(), static_cast<unsigned>(line.size()));
    }
    gzclose(out);

    auto db = tavo_cards::CardDb::open(dir / "cards.sqlite");
    if (!db) {
        std::fprintf(stderr, "[bench] %s\n", db.error().c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto rows = db->build_from_jsonl_gz(list);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove_all(dir);
    if (!rows) {
        std::fprintf(stderr, "[bench] %s\n", rows.error().c_str());
        return 1;
    }
    std::printf("card import: %llu rows from %.1f MB in %.3f s, %.0f rows/s\n",
                static_cast<unsigned long long>(*rows), static_cast<double>(bytes) / 1e6, seconds,
                static_cast<double>(*rows) / seconds);
    return 0;
}
