// SPDX-License-Identifier: MIT
#include "app/shell/resource_assets.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

// Serves the page files and page scripts out of two GLib resource bundles linked into the program.
// Each bundle gets one static ResourceAssetSource, built on first use right after its bundle is
// registered. Reads go through load, which joins prefix and key and hands back a copy of the
// bytes.
extern "C" GResource* tavo_ui_get_resource(void);
extern "C" void tavo_ui_register_resource(void);
extern "C" GResource* tavo_shell_js_get_resource(void);
extern "C" void tavo_shell_js_register_resource(void);

namespace tavo_shell {

std::optional<std::string> ResourceAssetSource::load(std::string_view key) const {
    // No separator is added, so the key must bring its own slash: "index.html" would become
    // "/tavo/uiindex.html" and find nothing.
    std::string path = m_prefix + std::string(key);
    GBytes* bytes =
        g_resource_lookup_data(m_resource, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
        return std::nullopt;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data ? data : "", size);
    // The lookup returned a reference of our own; it is dropped only after the copy, because data
    // points into bytes.
    g_bytes_unref(bytes);
    return out;
}

const AssetSource& embedded_pages() {
    static const ResourceAssetSource pages(
        [] {
            tavo_ui_register_resource();
            return tavo_ui_get_resource();
        }(),
        "/tavo/ui");
    return pages;
}

tavo_base::Result<std::vector<std::string>> page_interface_scripts() {
    static const ResourceAssetSource scripts(
        [] {
            tavo_shell_js_register_resource();
            return tavo_shell_js_get_resource();
        }(),
        "/tavo/shell");
    std::vector<std::string> out;
    for (const char* name : {"/page-interface.js", "/dialog.js", "/process.js", "/updater.js"}) {
        auto text = scripts.load(name);
        // One missing script fails the whole list, so a successful result can be indexed by
        // position.
        if (!text) {
            return tavo_base::fail(fmt::format("embedded page script {} is missing", name));
        }
        out.push_back(std::move(*text));
    }
    return out;
}

}  // namespace tavo_shell
