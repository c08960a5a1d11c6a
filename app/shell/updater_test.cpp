// SPDX-License-Identifier: MIT
// The updater and process services: manifest reading, version order, minisign signatures made
// with keys of the test, and check, download and install against a loopback HTTPS service.
#include "app/shell/updater.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/test_http_server.hpp"
#include "base/test_tls.hpp"

namespace tavo_shell::updater {
namespace {

using nlohmann::json;

// Encodes with libsodium's standard alphabet and padding. The encoded length counts a closing NUL,
// so three bytes give a five-character buffer that is cut back to four before it is returned.
std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// An Ed25519 key pair in minisign's forms: the key file and signature files, as base64 settings.
struct SigningKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // Eight raw bytes that both the key file and the signature files carry. Tests overwrite this
    // field after construction to pair one key's id with another key's signatures, so a
    // replacement must also be eight bytes long to keep the layout.
    std::string key_id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

    SigningKey() {
        // sodium_init answers 0 on the first call and 1 when the library is already set up, so
        // several keys in one process all pass; a negative value means failure.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
    }
    // Encodes twice: the inner base64 holds 2 tag bytes, 8 id bytes and 32 key bytes, 42 in all,
    // and the outer one wraps the whole two-line file into a single setting string.
    std::string public_setting() const {
        const std::string raw = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
        return base64("untrusted comment: minisign public key\n" + base64(raw) + "\n");
    }
    // Builds a four-line signature file: an untrusted comment, the signature line, the trusted
    // comment and a second signature over the first signature plus that comment. The result is
    // base64 of the whole text, the form the manifest's signature member takes.
    std::string sign(std::string_view data, bool prehashed = false, std::string comment = "timestamp:1") const {
        std::string message(data);
        // In prehashed mode the key signs the 64-byte BLAKE2b digest of the data instead of the
        // data itself. The tag on the signature line then changes from "Ed" to "ED", which tells
        // the verifier which of the two messages to rebuild.
        if (prehashed) {
            unsigned char digest[64];
            crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                               data.size(), nullptr, 0);
            message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
        }
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
        const std::string sig_text(reinterpret_cast<const char*>(sig), sizeof sig);
        const std::string line = std::string(prehashed ? "ED" : "Ed") + key_id + sig_text;
        // Binds the comment to this one signature, so neither can be swapped alone. The text
        // "trusted comment: " is left out of the signed bytes; a verifier has to strip it first.
        const std::string global_message = sig_text + comment;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                             global_message.size(), sk);
        return base64("untrusted comment: signature from minisign secret key\n" + base64(line) +
                      "\ntrusted comment: " + comment + "\n" +
                      base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
    }
};

json manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return {{"version", version}, {"notes", "Fixes."}, {"pub_date", "2026-01-15T12:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
}

TEST(UpdateManifest, reads_the_members_and_names_what_is_wrong) {
    auto good = parse_manifest(manifest("v0.6.14", "https://example.test/tavo", "c2ln").dump());
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->version_text, "0.6.14");
    EXPECT_EQ(good->url, "https://example.test/tavo");
    EXPECT_EQ(good->notes, "Fixes.");
    EXPECT_EQ(good->pub_date, "2026-01-15T12:00:00Z");

    json no_platform = manifest("0.6.14", "https://example.test/tavo", "c2ln");
    // The right-hand side copies the linux entry before the assignment replaces the object, so the
    // result holds a well-formed entry under another platform's name and nothing for linux-x86_64.
    no_platform["platforms"] = {{"darwin-aarch64", no_platform["platforms"]["linux-x86_64"]}};
    json bad_notes = manifest("0.6.14", "https://example.test/tavo", "c2ln");
    bad_notes["notes"] = 3;
    const struct {
        std::string body;
        std::string error;
    } cases[] = {
        {"[", "not a JSON object"},
        {"[]", "not a JSON object"},
        {manifest("0.6", "https://example.test/tavo", "c2ln").dump(), "`version`"},
        {manifest("", "https://example.test/tavo", "c2ln").dump(), "`version`"},
        {manifest("0.6.14", "http://example.test/tavo", "c2ln").dump(), "not an https address"},
        {manifest("0.6.14", "https://example.test/ta vo", "c2ln").dump(), "not an https address"},
        {manifest("0.6.14", "https://example.test/tavo", "").dump(), "`signature`"},
        {no_platform.dump(), "no `platforms.linux-x86_64` entry"},
        {bad_notes.dump(), "`notes` is not a text"},
        {R"({"version":"0.6.14"})", "`platforms` is missing"},
    };
    // Each expected text is matched as a substring, so the parser may word the rest of its message
    // freely as long as it names the offending member or the reason.
    for (const auto& c : cases) {
        auto parsed = parse_manifest(c.body);
        ASSERT_FALSE(parsed) << c.body;
        EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
}

TEST(UpdateManifest, versions_follow_semantic_precedence) {
    // Each pair isolates one rule: a higher patch, minor or major number wins, a pre-release sorts
    // below its release, a longer identifier list beats its own prefix, numeric identifiers
    // compare as numbers (2 before 10), and numeric ones sort below words.
    const std::pair<const char*, const char*> ascending[] = {
        {"0.6.13", "0.6.14"}, {"0.6.14", "0.7.0"}, {"0.9.9", "1.0.0"}, {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.2", "1.0.0-alpha.10"}, {"1.0.0-2", "1.0.0-beta"},
    };
    for (const auto& [low, high] : ascending) {
        auto a = parse_semver(low);
        auto b = parse_semver(high);
        ASSERT_TRUE(a && b);
        // Comparing in both directions catches an implementation that answers the right sign for
        // one argument order and a wrong or zero one for the other.
        EXPECT_LT(compare_versions(*a, *b), 0) << low << " < " << high;
        EXPECT_GT(compare_versions(*b, *a), 0) << high << " > " << low;
    }
    // Build metadata takes no part in precedence, so a rebuild of the same version does not count
    // as newer.
    EXPECT_EQ(compare_versions(*parse_semver("1.2.3+build.7"), *parse_semver("1.2.3")), 0);
}

TEST(UpdateSignature, accepts_only_the_signed_bytes_and_comment) {
    SigningKey key;
    SigningKey other;
    auto public_key = parse_public_key(key.public_setting());
    ASSERT_TRUE(public_key) << public_key.error();
    const std::string data = "package bytes";
    EXPECT_TRUE(verify_signature(*public_key, key.sign(data), data));
    EXPECT_TRUE(verify_signature(*public_key, key.sign(data, true), data));

    other.key_id = key.key_id;  // same id, other key: the signature itself must fail
    std::string tampered_comment = key.sign(data);
    {
        auto text = std::string();
        std::size_t n = 0;
        // Decoded bytes are fewer than the base64 characters, so the encoded size is a sufficient
        // buffer; n then gives the real length to cut it to.
        text.resize(tampered_comment.size());
        ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(),
                                    tampered_comment.data(), tampered_comment.size(), nullptr, &n, nullptr,
                                    sodium_base64_VARIANT_ORIGINAL), 0);
        text.resize(n);
        // Changes one character of the trusted comment and leaves both signatures as they were.
        // The signature over the data still holds, so the failure has to come from the second
        // signature, which covers "timestamp:1".
        text.replace(text.find("timestamp:1"), 11, "timestamp:2");
        tampered_comment = base64(text);
    }
    SigningKey stranger;
    stranger.key_id = "zzzzzzzz";
    // The last byte of the data, the signing key, the key id, the comment, the file layout and the
    // encoding are each broken separately. Distinct error texts show which check stopped the
    // signature, not merely that one did.
    const struct {
        std::string signature;
        std::string data;
        std::string error;
    } cases[] = {
        {key.sign(data), "package byteS", "does not match its signature"},
        {key.sign(data, true), "package byteS", "does not match its signature"},
        {other.sign(data), data, "does not match its signature"},
        {stranger.sign(data), data, "signed with another key"},
        {tampered_comment, data, "trusted comment does not match"},
        {base64("untrusted comment: x\nAAAA\n"), data, "not a minisign signature file"},
        {"not base64!", data, "not valid base64"},
    };
    for (const auto& c : cases) {
        auto verified = verify_signature(*public_key, c.signature, c.data);
        ASSERT_FALSE(verified) << c.error;
        EXPECT_NE(verified.error().find(c.error), std::string::npos) << verified.error();
    }
    // The decoded key line is 5 bytes long, where a tag, id and key need 42.
    EXPECT_FALSE(parse_public_key(base64("untrusted comment: k\n" + base64("Ed123") + "\n")));
    EXPECT_FALSE(parse_public_key(""));
}

// Check, download and install against a loopback HTTPS service.
class UpdateService : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(identity.ok());
        // The handlers run on the server's threads and read the bodies at request time, so a test
        // can call serve between commands to change what the next request gets.
        server.routes().Get("/latest.json", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex);
            response.set_content(manifest_body, "application/json");
        });
        server.routes().Get("/tavo-0.6.14", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex);
            response.set_content(package_body, "application/octet-stream");
        });
        server.start();
        executable = dir.path() / "tavo";
        ASSERT_TRUE(tavo_base::write_atomic(executable, "old program", 0755));
        Settings settings;
        settings.endpoints = {server.url("/latest.json")};
        settings.pubkey = key.public_setting();
        settings.current = *parse_semver("0.6.13");
        settings.executable = executable;
        // The loopback server presents the test's own certificate, which the system's authorities
        // do not vouch for, so the updater is told to accept that certificate as its authority.
        settings.ca_file = identity.cert_file();
        register_updater_commands(plugin, settings);
        package = std::string(200, 'p');
        serve(manifest("0.6.14", server.url("/tavo-0.6.14"), key.sign(package)), package);
    }
    // Swaps manifest and package under one lock. The two need not match: tests pass a signature of
    // one package with the bytes of another.
    void serve(const json& document, std::string bytes) {
        std::lock_guard lock(mutex);
        manifest_body = document.dump();
        package_body = std::move(bytes);
    }
    // Turns the callback-style command into a blocking call by waiting up to 60 seconds on a
    // promise that the responder fulfils. Do not hold the mutex while calling: the route handlers
    // and the channel sender take it too, and a download could not finish.
    Answer call(const std::string& command, json args) {
        std::promise<Answer> answer;
        auto future = answer.get_future();
        Channel::Sender sender = [this](std::uint32_t id, json message) {
            std::lock_guard lock(mutex);
            messages.emplace_back(id, std::move(message));
        };
        plugin.call(Invocation(command, std::move(args), "main", {}, sender),
                    Responder(command, [&answer](Answer a) { answer.set_value(std::move(a)); }), command);
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not answer";
            return tavo_base::fail("no answer");
        }
        return future.get();
    }
    // A read error is returned as text, so a failed comparison in a test prints the reason instead
    // of an empty value.
    std::string program() {
        auto bytes = tavo_base::read_file(executable, 1 << 20);
        return bytes ? *bytes : bytes.error();
    }

    // Guards the two served bodies and the message list, which other threads may touch while a
    // command runs. The unmodified package and the key are used from the test's own thread and
    // need no lock.
    std::mutex mutex;
    std::string manifest_body;
    std::string package_body;
    std::string package;
    std::vector<std::pair<std::uint32_t, json>> messages;
    SigningKey key;
    tavo_base::testing::TempDir dir;
    std::filesystem::path executable;
    CommandRegistry plugin;
    tavo_base::testing::TestCertificate identity;
    // Has to stay below identity, whose files its initializer reads. As the last member it is also
    // destroyed first, before the mutex and bodies that its handlers use.
    tavo_base::testing::LoopbackServer server{identity.cert_file(), identity.key_file()};
};

TEST_F(UpdateService, a_newer_signed_package_replaces_the_program) {
    auto found = call("check", json::object());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["version"], "0.6.14");
    EXPECT_EQ((*found)["currentVersion"], "0.6.13");
    const auto rid = (*found)["rid"].get<std::uint32_t>();

    auto bytes = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(bytes) << bytes.error();
    {
        std::lock_guard lock(mutex);
        // The number of Progress messages depends on how the transfer is split, so the test asks
        // for at least one between Started and Finished and sums their chunk lengths to the 200
        // bytes of the package.
        ASSERT_GE(messages.size(), 3u);
        EXPECT_EQ(messages.front().first, 7u);
        EXPECT_EQ(messages.front().second, (json{{"event", "Started"}, {"data", {{"contentLength", 200}}}}));
        EXPECT_EQ(messages.back().second, (json{{"event", "Finished"}}));
        std::size_t received = 0;
        for (const auto& [id, m] : messages) {
            if (m["event"] == "Progress") received += m["data"]["chunkLength"].get<std::size_t>();
        }
        EXPECT_EQ(received, 200u);
    }
    EXPECT_EQ(program(), "old program");  // nothing is written before the install

    // A package handle of another update is refused.
    EXPECT_FALSE(call("install", {{"updateRid", rid + 100}, {"bytesRid", *bytes}}));
    // Reuses the bytes handle from the refused attempt above, which shows that a mismatched update
    // id does not use up the downloaded package.
    auto installed = call("install", {{"updateRid", rid}, {"bytesRid", *bytes}});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(program(), package);
    struct stat info{};
    ASSERT_EQ(::stat(executable.c_str(), &info), 0);
    // The mask drops the file-type bits but keeps setuid, setgid and sticky, so none of those may
    // appear on the new program.
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    // The running version is not an update.
    serve(manifest("0.6.13", server.url("/tavo-0.6.14"), key.sign(package)), package);
    // The settings still say 0.6.13 after the install, so the manifest's version equals the
    // current one. That is answered as a success holding null, not as an error.
    auto none = call("check", json::object());
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->is_null());
}

TEST_F(UpdateService, a_changed_package_or_an_unwritable_program_is_refused) {
    std::string flipped = package;
    // Flips a single bit, turning one 'p' (0x70) into 'q' (0x71). The length stays 200, so a size
    // check alone would not notice the change.
    flipped[57] ^= 0x01;
    serve(manifest("0.6.14", server.url("/tavo-0.6.14"), key.sign(package)), flipped);
    auto found = call("check", json::object());
    ASSERT_TRUE(found) << found.error();
    const auto rid = (*found)["rid"].get<std::uint32_t>();
    auto bytes = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:1"}});
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().find("does not match its signature"), std::string::npos) << bytes.error();
    EXPECT_EQ(program(), "old program");

    // A package address that is not https is refused before anything is fetched.
    serve(manifest("0.6.14", "http://127.0.0.1:1/tavo", key.sign(package)), package);
    auto refused = call("check", json::object());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not an https address"), std::string::npos) << refused.error();

    // Where the program's folder is not writable the install fails and the program stays.
    serve(manifest("0.6.14", server.url("/tavo-0.6.14"), key.sign(package)), package);
    found = call("check", json::object());
    ASSERT_TRUE(found) << found.error();
    const auto second = (*found)["rid"].get<std::uint32_t>();
    bytes = call("download", {{"rid", second}, {"onEvent", "__CHANNEL__:2"}});
    ASSERT_TRUE(bytes) << bytes.error();
    // An atomic replacement creates and renames entries in the folder, so it is the folder's write
    // permission that blocks it, not the mode of the program file.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    auto installed = call("install", {{"updateRid", second}, {"bytesRid", *bytes}});
    // Restored before the result is examined, because a failing assertion returns at once and
    // would leave the temporary folder read-only for its cleanup.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    if (::geteuid() != 0) {  // root writes anyway
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().find("update install failed"), std::string::npos) << installed.error();
        EXPECT_EQ(program(), "old program");
    }
    EXPECT_FALSE(call("download", {{"rid", second}}));  // no channel
}

TEST(ProcessPlugin, exit_passes_its_code_and_restart_reports_a_failure) {
    CommandRegistry plugin;
    std::vector<int> codes;
    register_process_commands(plugin, [&codes](int code) { codes.push_back(code); },
                              [] { return tavo_base::Result<void>(tavo_base::fail("restart failed: test")); });
    auto run = [&plugin](const std::string& command, json args) {
        // Starts as a failure so that a command that gives no answer reads as failed. Unlike the
        // fixture's call, this helper does not wait: it relies on the process commands answering
        // before plugin.call returns.
        Answer out = tavo_base::fail("no answer");
        plugin.call(Invocation(command, std::move(args), "main"), Responder(command, [&out](Answer a) { out = a; }),
                    command);
        return out;
    };
    EXPECT_TRUE(run("exit", {{"code", 3}}));
    EXPECT_TRUE(run("exit", json::object()));
    EXPECT_FALSE(run("exit", {{"code", "x"}}));
    // A missing code counts as 0, while a code that is not a number is refused before the exit
    // callback runs, so three calls leave two entries.
    EXPECT_EQ(codes, (std::vector<int>{3, 0}));
    auto restarted = run("restart", json::object());
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error(), "restart failed: test");
}

}  // namespace
}  // namespace tavo_shell::updater
