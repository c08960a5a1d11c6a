// Build step: every built-in rating archive must parse, with distinct card ids and names and
// win rates as fractions; a failure fails the build.

#include <iostream>

#include "draft/ratings/rating_archives.hpp"

int main() {
    const auto checked = tavo_draft::sources::check_archives(tavo_draft::sources::archive_texts());
    if (!checked) {
        std::cerr << "[rating-archives] " << checked.error() << "\n";
        return 1;
    }
    std::cout << "[rating-archives] " << *checked << "\n";
    return 0;
}
