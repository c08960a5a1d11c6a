#pragma once
#include <string>

namespace tavo_base {
// A random version 4 UUID in lower-case text ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string uuid_v4();
}  // namespace tavo_base
