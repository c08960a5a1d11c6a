// SPDX-License-Identifier: MIT
#include "app/shell/app_context.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pthread.h>

#include <cstring>
#include <optional>

#include "app/shell/gobject_ptr.hpp"
#include "app/shell/resource_assets.hpp"

namespace tavo_shell {

namespace {
// Gathers the core context, the asset table, the window icon and the page scripts into one
// AppContext. PNG bytes go through a gdk-pixbuf loader and come out as tightly packed RGBA rows;
// decode_png and the icon step share decode_png_at for this. build_app_context works on the
// calling thread, while build_app_context_on_own_thread runs it with the default assets on a
// pthread and takes the result back through a local optional.
constexpr std::string_view k_icon_key = "/assets/tavo-icon.png";
constexpr int k_icon_side = 512;
constexpr std::size_t k_context_stack_bytes = 8 * 1024 * 1024;
}  // namespace

namespace {

// Decodes PNG bytes; a `side` above zero scales the image to side x side first.
tavo_base::Result<RgbaImage> decode_png_at(const std::string& png, int side) {
    // Naming the type makes the loader accept PNG only instead of guessing the format from the
    // data.
    auto loader =
        GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) {
        return tavo_base::fail("decode png: no PNG loader");
    }
    GError* error = nullptr;
    // Closing ends the input and reports truncated data, so the image is read only after both
    // calls succeed. A failed write skips this close.
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), &error) &&
              gdk_pixbuf_loader_close(loader.get(), &error);
    if (!ok) {
        // The message is copied first, since clearing the error frees it.
        std::string reason = error ? error->message : "unknown error";
        g_clear_error(&error);
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return tavo_base::fail("decode png: " + reason);
    }
    // The loader owns this pixbuf, so the loader has to stay alive until the pixels are copied.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // The copy below counts four bytes per pixel; an RGB image without alpha has three channels
    // and is refused.
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_n_channels(pixbuf) != 4) {
        return tavo_base::fail("decode png: not an 8-bit RGBA image");
    }
    // Declared outside the branch so that the scaled image outlives it; pixbuf may point to it
    // until the end.
    GObjectPtr<GdkPixbuf> scaled;
    // Both sides are forced to the same length, so an image that is not square gets distorted.
    if (side > 0 && (gdk_pixbuf_get_width(pixbuf) != side || gdk_pixbuf_get_height(pixbuf) != side)) {
        scaled = GObjectPtr<GdkPixbuf>::adopt(
            gdk_pixbuf_scale_simple(pixbuf, side, side, GDK_INTERP_HYPER));
        if (!scaled) {
            return tavo_base::fail(fmt::format("decode png: cannot scale to {}x{}", side, side));
        }
        pixbuf = scaled.get();
    }
    RgbaImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
    std::size_t row = static_cast<std::size_t>(image.width) * 4;
    image.pixels.resize(row * static_cast<std::size_t>(image.height));
    // Rows in the pixbuf may be padded and the last one may be shorter than the stride, so each
    // row is copied alone. At width 3, 12 bytes are taken per row, whatever the stride.
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(image.pixels.data() + row * static_cast<std::size_t>(y),
                    src + static_cast<std::ptrdiff_t>(stride) * y, row);
    }
    return image;
}

}  // namespace

tavo_base::Result<RgbaImage> decode_png(const std::string& png) { return decode_png_at(png, 0); }

tavo_base::Result<AppContext> build_app_context(const AssetSource* assets) {
    AppContext context;
    context.core = TAVO_TRY(build_core_context());
    context.assets = assets ? assets : &embedded_pages();
    // Read from the embedded pages even when the caller passes its own assets, so a test table
    // needs no icon.
    auto icon_png = embedded_pages().load(k_icon_key);
    if (!icon_png) {
        return tavo_base::fail(fmt::format("default window icon {} is not embedded", k_icon_key));
    }
    // The product icon is drawn larger; the window icon keeps its 512 x 512 form.
    context.default_icon = TAVO_TRY(decode_png_at(*icon_png, k_icon_side));
    if (context.default_icon.width != k_icon_side || context.default_icon.height != k_icon_side) {
        return tavo_base::fail(fmt::format("default window icon is {}x{}, expected {}x{}",
                                           context.default_icon.width, context.default_icon.height,
                                           k_icon_side, k_icon_side));
    }
    context.page_scripts = TAVO_TRY(page_interface_scripts());
    return context;
}

tavo_base::Result<AppContext> build_app_context_on_own_thread() {
    // std::thread cannot choose its stack size, hence pthreads.
    std::optional<tavo_base::Result<AppContext>> built;
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0) {
        return tavo_base::fail(fmt::format("start the context thread: {}", std::strerror(err)));
    }
    pthread_attr_setstacksize(&attr, k_context_stack_bytes);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer pthreads expects; built
    // therefore travels through the void pointer.
    int err = pthread_create(
        &thread, &attr,
        [](void* out) -> void* {
            static_cast<std::optional<tavo_base::Result<AppContext>>*>(out)->emplace(
                build_app_context());
            return nullptr;
        },
        &built);
    // The attributes matter only while the thread is created, so they are released here for both
    // outcomes.
    pthread_attr_destroy(&attr);
    if (err != 0) {
        return tavo_base::fail(fmt::format("start the context thread: {}", std::strerror(err)));
    }
    // The new thread writes into a local of this function, so returning before it ends would leave
    // it a dangling pointer. After the join the optional is filled.
    pthread_join(thread, nullptr);
    return std::move(*built);
}

}  // namespace tavo_shell
