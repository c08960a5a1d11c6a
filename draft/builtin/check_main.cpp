// Build step: verifies the built-in catalog and power documents; a failure fails the build.
//
//   tavo_builtin_check                          the data linked into this build, built-in key
//   tavo_builtin_check PUBLICATION KEY_FILE     a publication file against a key file (hex)

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "draft/builtin/builtin_check.hpp"
#include "draft/builtin/builtin_data.hpp"

namespace {

bool read_file(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

int report(const tavo_base::Result<std::string>& result) {
    if (!result) {
        std::cerr << "[builtin-check] " << result.error() << "\n";
        return 1;
    }
    std::cout << "[builtin-check] " << *result << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavo_draft::builtin;
    if (argc == 3) {
        std::string publication;
        std::string key;
        if (!read_file(argv[1], publication) || !read_file(argv[2], key)) {
            std::cerr << "[builtin-check] cannot read " << argv[1] << " or " << argv[2] << "\n";
            return 1;
        }
        return report(check_publication(publication, key));
    }
    if (argc != 1) {
        std::cerr << "usage: tavo_builtin_check [PUBLICATION KEY_FILE]\n";
        return 2;
    }
    if (const int status = report(check_publication(catalog_document(), publisher_key()))) {
        return status;
    }
    return report(check_power_documents());
}
