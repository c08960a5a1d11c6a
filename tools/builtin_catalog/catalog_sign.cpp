// Offline signer of the built-in catalog manifest.
//
//   tavo_catalog_sign keygen SEED_FILE          new key pair; prints the public key
//   tavo_catalog_sign public SEED_FILE          prints the public key of a seed
//   tavo_catalog_sign sign SEED_FILE MANIFEST   prints the detached signature of the file's bytes
//
// The seed file holds the 32-byte Ed25519 seed as 64 lower-case hex characters. It must live
// outside any git work tree and be readable by its owner only, so the private key cannot be
// committed by accident. Output is lower-case hex followed by a line feed.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/hash.hpp"
#include "base/result.hpp"
#include "base/text.hpp"

namespace {

namespace fs = std::filesystem;
using tavo_base::fail;
using tavo_base::Result;

using Seed = std::array<unsigned char, crypto_sign_SEEDBYTES>;

struct KeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    ~KeyPair() { sodium_memzero(secret_key.data(), secret_key.size()); }
};

std::string hex(const unsigned char* bytes, std::size_t size) {
    return tavo_base::to_hex(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

// Refuses a key path inside a git work tree (any parent holding ".git").
Result<void> outside_work_tree(const fs::path& file) {
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(fs::absolute(file), ec).parent_path();
    if (ec) return fail("cannot resolve key path " + file.string() + ": " + ec.message());
    for (; !dir.empty(); dir = dir.parent_path()) {
        if (fs::exists(dir / ".git", ec)) {
            return fail("refusing a signing key inside the work tree " + dir.string());
        }
        if (dir == dir.root_path()) break;
    }
    return {};
}

Result<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Result<KeyPair> key_pair(const Seed& seed) {
    KeyPair pair;
    if (crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed.data()) !=
        0) {
        return fail("key derivation failed");
    }
    return pair;
}

Result<KeyPair> load_key(const fs::path& file) {
    TAVO_TRY(outside_work_tree(file));
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return fail("cannot read " + file.string());
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return fail(file.string() + " must be readable by its owner only (chmod 600)");
    }
    std::string text = TAVO_TRY(read_file(file));
    const std::string_view digits = tavo_base::text::trim(text);
    Seed seed{};
    const bool ok = tavo_base::is_lower_hex(digits, 2 * seed.size()) &&
                    sodium_hex2bin(seed.data(), seed.size(), digits.data(), digits.size(), nullptr,
                                   nullptr, nullptr) == 0;
    sodium_memzero(text.data(), text.size());
    if (!ok) return fail(file.string() + " does not hold a 64-character hex seed");
    auto pair = key_pair(seed);
    sodium_memzero(seed.data(), seed.size());
    return pair;
}

Result<std::string> keygen(const fs::path& file) {
    TAVO_TRY(outside_work_tree(file));
    Seed seed{};
    randombytes_buf(seed.data(), seed.size());
    auto pair = key_pair(seed);
    std::string text = hex(seed.data(), seed.size()) + "\n";
    sodium_memzero(seed.data(), seed.size());
    if (!pair) {
        sodium_memzero(text.data(), text.size());
        return fail(pair.error());
    }
    // Created exclusively with owner-only permissions: an existing key is never overwritten.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        sodium_memzero(text.data(), text.size());
        return fail("cannot create " + file.string() + " (it must not exist yet)");
    }
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    sodium_memzero(text.data(), text.size());
    if (!written) {
        std::error_code ec;
        fs::remove(file, ec);
        return fail("cannot write " + file.string());
    }
    return hex(pair->public_key.data(), pair->public_key.size());
}

Result<std::string> sign(const fs::path& key_file, const fs::path& message_file) {
    const KeyPair keys = TAVO_TRY(load_key(key_file));
    const std::string message = TAVO_TRY(read_file(message_file));
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         keys.secret_key.data());
    return hex(signature.data(), signature.size());
}

Result<std::string> run(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 3) return keygen(argv[2]);
    if (command == "public" && argc == 3) {
        const KeyPair keys = TAVO_TRY(load_key(argv[2]));
        return hex(keys.public_key.data(), keys.public_key.size());
    }
    if (command == "sign" && argc == 4) return sign(argv[2], argv[3]);
    return fail(
        "usage: tavo_catalog_sign keygen SEED_FILE | public SEED_FILE | sign SEED_FILE MANIFEST");
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::cerr << "[catalog-sign] libsodium failed to initialise\n";
        return 1;
    }
    const auto result = run(argc, argv);
    if (!result) {
        std::cerr << "[catalog-sign] " << result.error() << "\n";
        return 1;
    }
    std::cout << *result << "\n";
    return 0;
}
