#include "base/uuid.hpp"

#include <uuid/uuid.h>

namespace tavo_base {

std::string uuid_v4() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text);
}

}  // namespace tavo_base
