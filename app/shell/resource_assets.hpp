#pragma once
// The embedded page files and page-interface scripts, compiled in as GLib resource bundles.

#include <string>
#include <vector>

#include "app/shell/asset_resolver.hpp"
#include "base/result.hpp"

typedef struct _GResource GResource;

namespace tavo_shell {

// An asset table over one resource bundle; key "/index.html" is the resource prefix + key.
class ResourceAssetSource final : public AssetSource {
  public:
    ResourceAssetSource(GResource* resource, std::string prefix)
        : m_resource(resource), m_prefix(std::move(prefix)) {}
    std::optional<std::string> load(std::string_view key) const override;

  private:
    GResource* m_resource;  // static, owned by the generated bundle code
    std::string m_prefix;
};

// The pages below app/ui/ (the embedded asset table).
const AssetSource& embedded_pages();

// The four page scripts, in injection order: page interface, dialog, process, updater.
tavo_base::Result<std::vector<std::string>> page_interface_scripts();

}  // namespace tavo_shell
