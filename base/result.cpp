/*
 * Writes the message and flushes it first, because std::_Exit runs no destructors or atexit
 * handlers.
 */
#include "base/result.hpp"

#include <cstdio>
#include <cstdlib>

namespace tavo_base {

void panic(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace tavo_base
