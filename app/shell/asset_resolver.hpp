#pragma once
// Serving the embedded page files: how a requested address maps to a stored file, and what the
// page receives (status, headers, body).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo_shell {

// The embedded asset table, keyed by path with a leading "/" ("/index.html"); exact-key lookup.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    // The file's bytes, or nothing when the key is absent or its stored bytes cannot be read.
    virtual std::optional<std::string> load(std::string_view key) const = 0;
};

// A table held in memory (tests, and callers that build pages at run time).
class MapAssetSource final : public AssetSource {
public:
    MapAssetSource() = default;
    explicit MapAssetSource(std::map<std::string, std::string, std::less<>> files)
        : m_files(std::move(files)) {}
    void add(std::string key, std::string bytes) { m_files[std::move(key)] = std::move(bytes); }
    std::optional<std::string> load(std::string_view key) const override;

private:
    std::map<std::string, std::string, std::less<>> m_files;
};

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type first
    std::string body;
};

// Steps 1 to 5 of resolving: the path without its leading "/", "index.html" when empty.
std::string normalise_asset_path(std::string_view url);

// The content type from the file's signature, else from the requested path's extension.
std::string asset_content_type(std::string_view path, std::string_view bytes);

// The whole answer to one request on the page origin.
AssetResponse resolve_asset_request(std::string_view url, const AssetSource& assets);

}  // namespace tavo_shell
