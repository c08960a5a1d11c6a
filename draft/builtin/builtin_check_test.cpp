#include "draft/builtin/builtin_check.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/testing.hpp"
#include "base/text.hpp"
#include "draft/builtin/builtin_data.hpp"
#include "draft/builtin/test_keys.hpp"
#include "draft/catalog/signature.hpp"

namespace tavo_draft::builtin {
namespace {

using testing::RunTimeKey;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs the build's check program; its exit status.
int run_check(const std::filesystem::path& publication, const std::filesystem::path& key) {
    const std::string command = std::string(TAVO_BUILTIN_CHECK) + " '" + publication.string() +
                                "' '" + key.string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BuiltinCheck, the_built_in_data_passes_every_check) {
    TAVO_ASSERT_OK(check_publication(catalog_document(), publisher_key()));
    // Every LCI facts card passes CardFacts::validate; FRA and HOB read as their sets' bundles.
    TAVO_ASSERT_OK(check_power_documents());
}

TEST(BuiltinCheck, a_publication_signed_with_another_key_fails_the_build_step) {
    const RunTimeKey other;
    auto parts = testing::builtin_parts();
    testing::resign(parts, testing::manifest_json(parts), other);
    const std::string text = testing::publication_text(parts);
    TAVO_EXPECT_ERROR_TEXT(check_publication(text, publisher_key()),
                           "manifest signature verification failed");
    TAVO_ASSERT_OK(check_publication(text, other.public_text()));

    const tavo_base::testing::TempDir dir;
    write_file(dir / "catalog.json", text);
    write_file(dir / "builtin.hex", publisher_key());
    write_file(dir / "other.hex", other.public_text());
    EXPECT_NE(run_check(dir / "catalog.json", dir / "builtin.hex"), 0);
    EXPECT_EQ(run_check(dir / "catalog.json", dir / "other.hex"), 0);
}

TEST(BuiltinCheck, refuses_a_payload_that_no_reference_names) {
    auto parts = testing::builtin_parts();
    parts.payloads["/catalog/v1/releases/stray.json"] = "{}";
    TAVO_EXPECT_ERROR_TEXT(check_publication(testing::publication_text(parts), publisher_key()),
                           "bundled payload not referenced: /catalog/v1/releases/stray.json");
}

struct Ran {
    int status = -1;
    std::string out;
};

// Runs a shell command; its exit status and standard output.
Ran run(const std::string& command) {
    Ran ran;
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return ran;
    char buffer[256];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        ran.out.append(buffer, n);
    const int status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

std::string signer(std::string_view arguments) {
    return std::string(TAVO_CATALOG_SIGN) + " " + std::string(arguments);
}

TEST(CatalogSigner, signs_what_the_verifier_accepts_and_guards_its_key) {
    const tavo_base::testing::TempDir dir;
    const std::string seed = (dir / "seed.hex").string();
    const Ran made = run(signer("keygen '" + seed + "'"));
    ASSERT_EQ(made.status, 0);
    ASSERT_EQ(made.out.size(), 65u);
    EXPECT_EQ(std::filesystem::status(seed).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(run(signer("public '" + seed + "'")).out, made.out);

    const std::string manifest = "{\"generation\":1}\n";
    write_file(dir / "manifest.json", manifest);
    const Ran signed_once =
        run(signer("sign '" + seed + "' '" + (dir / "manifest.json").string() + "'"));
    ASSERT_EQ(signed_once.status, 0);
    TAVO_ASSERT_OK(catalog::verify_manifest_signature(manifest, signed_once.out, made.out));

    // An existing key is never overwritten; a key others may read, or one inside a work tree,
    // is refused.
    EXPECT_NE(run(signer("keygen '" + seed + "'")).status, 0);
    EXPECT_EQ(run(signer("public '" + seed + "'")).out, made.out);
    std::filesystem::permissions(seed, std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    EXPECT_NE(run(signer("sign '" + seed + "' '" + (dir / "manifest.json").string() + "'")).status,
              0);
    std::filesystem::create_directories(dir / "work" / ".git");
    std::filesystem::create_directories(dir / "work" / "keys");
    EXPECT_NE(run(signer("keygen '" + (dir / "work" / "keys" / "seed.hex").string() + "'")).status,
              0);
    EXPECT_FALSE(std::filesystem::exists(dir / "work" / "keys" / "seed.hex"));
}

// No fixed test seed, nor the public key made from it, raw or in hex, may be compiled into the
// program's library or the check program: a test key there would be trusted or signed with.
TEST(BuiltinCheck, no_fixed_test_key_is_in_a_shipped_file) {
    const std::vector<std::string> traces = testing::fixed_test_key_traces();
    ASSERT_FALSE(traces.empty());
    // The built-in key itself is no test key.
    const std::string builtin_key(tavo_base::text::trim(publisher_key()));
    for (const std::string& trace : traces) EXPECT_NE(trace, builtin_key);
    for (const std::filesystem::path& file :
         {std::filesystem::path(TAVO_DRAFT_LIBRARY), std::filesystem::path(TAVO_BUILTIN_CHECK)}) {
        const std::string bytes = read_file(file);
        ASSERT_GT(bytes.size(), 1000u) << file;
        // The built-in key is found where it is compiled in, so the search does look.
        if (file == TAVO_DRAFT_LIBRARY) {
            EXPECT_NE(bytes.find(builtin_key), std::string::npos);
        }
        for (const std::string& trace : traces) {
            EXPECT_EQ(bytes.find(trace), std::string::npos)
                << file << " holds " << tavo_base::to_hex(trace);
        }
    }
}

}  // namespace
}  // namespace tavo_draft::builtin
