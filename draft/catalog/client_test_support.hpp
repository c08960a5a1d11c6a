#pragma once
// Test helpers for the catalog client: signed publications made at run time, a loopback HTTPS
// server that serves them, and a transport that carries the client's https addresses to it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/http.hpp"
#include "base/test_http_server.hpp"
#include "base/test_tls.hpp"
#include "base/testing.hpp"
#include "draft/catalog/client.hpp"
#include "draft/catalog/signature.hpp"
#include "draft/catalog/test_support.hpp"

namespace tavo_draft::catalog::testing {

inline constexpr std::string_view k_test_base = "https://catalog.test";

// A signed manifest and every payload file it names.
struct Publication {
    nlohmann::json manifest;
    std::string manifest_text;
    std::string signature;
    std::map<std::string, std::string> files;  // service path -> text
};

// The revision "0…0{n}" in 64 hex characters.
inline std::string revision(int n) {
    const std::string digits = std::to_string(n);
    return std::string(64 - digits.size(), '0') + digits;
}

// A two-card set whose four payloads are written into `files`.
inline nlohmann::json published_set(std::string_view code, const std::string& source_revision,
                                    std::map<std::string, std::string>& files) {
    nlohmann::json set = set_json(code, 2);
    set["source_revision"] = source_revision;
    for (const std::string platform : {"native", "browser"}) {
        nlohmann::json power = power_json(code, {11, 12});
        seal_power(power);
        nlohmann::json metadata =
            metadata_json(code, platform == "native" ? "arena" : "browser", {11, 12});
        metadata["identity"]["source_revision"] = source_revision;
        auto& refs = set[platform];
        refs["identity_count"] = 2;
        for (const auto& [kind, text] :
             {std::pair{"power", power.dump()}, std::pair{"metadata", metadata.dump()}}) {
            auto& ref = refs[kind];
            // The release revision is per publication; the source revision keeps paths apart.
            ref["path"] = "/catalog/v1/releases/" + source_revision + "/" + std::string(code) +
                          "/" + platform + "-" + kind + ".json";
            ref["sha256"] = tavo_base::sha256_hex(text);
            ref["bytes"] = text.size();
            files[ref["path"]] = text;
        }
    }
    return set;
}

// Signs a manifest of the given sets; `published_at` lets two equal generations differ.
inline Publication publish(const TestKey& key, std::uint64_t generation,
                           const std::vector<std::pair<std::string, int>>& sets,
                           std::string published_at = "2026-11-24T16:44:28Z") {
    Publication out;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [code, source] : sets)
        list.push_back(published_set(code, revision(source), out.files));
    out.manifest = {{"schema_version", 1},
                    {"generation", generation},
                    {"published_at", published_at},
                    {"sets", list}};
    out.manifest_text = out.manifest.dump() + "\n";
    out.signature = key.sign_hex(out.manifest_text) + "\n";
    return out;
}

// The publication's verified manifest, as the built-in catalog would give it.
inline catalog_client::BuiltinManifestSource builtin_of(const Publication& publication,
                                                        const TestKey& key) {
    return [text = publication.manifest_text, signature = publication.signature,
            public_key = key.public_hex()] {
        return verify_manifest_with_key(text, signature, public_key);
    };
}

// A loopback HTTPS server with a throw-away certificate that serves files set at any time.
class CatalogServer {
  public:
    // Routes other than the served files; call before `start`.
    httplib::Server& routes() { return m_server.routes(); }

    void start() {
        ASSERT_TRUE(m_identity.ok());
        // After the test's own routes, which are matched first.
        m_server.routes().Get(".*",
                              [this](const httplib::Request& request, httplib::Response& response) {
                                  std::lock_guard lock(m_mutex);
                                  const auto it = m_files.find(request.path);
                                  if (it == m_files.end()) {
                                      response.status = 404;
                                      return;
                                  }
                                  response.set_content(it->second, "application/json");
                              });
        m_server.start();
    }

    void serve(const std::string& path, std::string body) {
        std::lock_guard lock(m_mutex);
        m_files[path] = std::move(body);
    }
    void serve(const Publication& publication) {
        serve("/catalog/v1/manifest.json", publication.manifest_text);
        serve("/catalog/v1/manifest.sig", publication.signature);
        for (const auto& [path, text] : publication.files) serve(path, text);
    }

    std::string origin() const { return m_server.base_url(); }
    std::vector<std::string> paths() const { return m_server.arrived_paths(); }
    std::size_t requests() const { return paths().size(); }
    bool stopping() const { return m_server.stopping(); }

    // Sends the client's https test origin to this server, trusting its certificate only.
    catalog_client::Transport transport() const {
        return [this](const tavo_base::http::Request& request) {
            tavo_base::http::Request local = request;
            if (local.url.starts_with(k_test_base)) {
                local.url = origin() + local.url.substr(k_test_base.size());
                local.ca_file = m_identity.cert_file();
            }
            return tavo_base::http::perform(local);
        };
    }

  private:
    tavo_base::testing::TestCertificate m_identity;
    tavo_base::testing::LoopbackServer m_server{m_identity.cert_file(), m_identity.key_file()};
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
};

// A client on `cache_dir` that reaches `server` and trusts `key`.
inline catalog_client::CatalogClient test_client(std::optional<std::filesystem::path> cache_dir,
                                                 const CatalogServer& server, const TestKey& key,
                                                 catalog_client::BuiltinManifestSource builtin) {
    return catalog_client::CatalogClient(
        std::move(cache_dir), std::move(builtin),
        catalog_client::ClientSettings{std::string(k_test_base), key.public_hex()},
        server.transport());
}

// A client on a fresh folder with a built-in catalog of generation 5, and a server for it.
struct ClientFixture : ::testing::Test {
    TestKey key;
    tavo_base::testing::TempDir dir;
    CatalogServer server;
    Publication builtin = publish(key, 5, {{"FRA", 1}});

    catalog_client::CatalogClient client(std::filesystem::path cache = {}) {
        return test_client(cache.empty() ? dir.path() / "catalog" : cache, server, key,
                           builtin_of(builtin, key));
    }
    std::size_t payload_requests() const {
        std::size_t count = 0;
        for (const auto& path : server.paths()) count += path.starts_with("/catalog/v1/releases/");
        return count;
    }
    // Rewrites the cache file after changing its record.
    void edit_cache(const std::function<void(catalog_client::CacheRecord&)>& change) {
        const auto path = dir.path() / "catalog" / "catalog-cache.json";
        auto record = catalog_client::CacheRecord::parse(
                          tavo_base::read_file(path, catalog_client::k_max_cache_bytes).value())
                          .value();
        change(record);
        ASSERT_TRUE(catalog_client::persist_record(dir.path() / "catalog", record).has_value());
    }
};

}  // namespace tavo_draft::catalog::testing
