#pragma once
// An Engine for benchmarks that never leaves the machine: the catalog service serves only the
// built-in catalog (no cache, no network, no refresh thread), the card API knows no card and
// the ratings download fails. Its support folder is a fresh temporary one.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/engine.hpp"
#include "draft/builtin/bundled_catalog.hpp"

namespace tavo_bench {

class BuiltinAccess final : public tavo_draft::remote_catalog::CatalogAccess {
  public:
    using Manifest = tavo_draft::catalog::CatalogManifest;
    using Snapshot = tavo_draft::catalog::Snapshot;
    tavo_base::Result<Manifest> manifest() const override { return tavo_base::fail("offline"); }
    tavo_base::Result<Manifest> refresh_manifest() override { return tavo_base::fail("offline"); }
    tavo_base::Result<Snapshot> load_cached_set(std::string_view) const override {
        return tavo_base::fail("offline");
    }
    tavo_base::Result<Snapshot> load_cached_shared_set(std::string_view) const override {
        return tavo_base::fail("offline");
    }
    tavo_base::Result<Snapshot> load_shared_set(std::string_view) override {
        return tavo_base::fail("offline");
    }
    tavo_base::Result<Snapshot> load_current_native_set(std::string_view) override {
        return tavo_base::fail("offline");
    }
    tavo_base::Result<Snapshot> load_last_good_shared_set(std::string_view) const override {
        return tavo_base::fail("offline");
    }
    tavo_base::Result<std::vector<std::string>> active_draft_sets() const override {
        return std::vector<std::string>{"LCI"};
    }
    tavo_base::Result<Manifest> bundled_manifest() const override {
        return tavo_draft::catalog::bundled_manifest();
    }
    tavo_base::Result<Snapshot> bundled_snapshot(std::string_view code) const override {
        return tavo_draft::catalog::bundled_snapshot(code, "native");
    }
};

class NoCardApi final : public tavo_overlay_lib::CardApi {
  public:
    std::vector<tavo_cards::MinCard> arena_id_cards(std::span<const std::uint32_t>) override {
        return {};
    }
    std::vector<tavo_cards::CardUpdate> name_card_updates(std::span<const std::string>) override {
        return {};
    }
    std::vector<tavo_cards::CardImageUpdate> name_card_images(
        std::span<const tavo_overlay_lib::NameAndSet>) override {
        return {};
    }
};

// A temporary folder removed with the object.
class ScratchFolder {
  public:
    ScratchFolder() {
        char pattern[] = "/tmp/tavo-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr) m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool ok() const { return !m_path.empty(); }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// The offline catalog service; its refresh thread is never started.
inline std::unique_ptr<tavo_draft::remote_catalog::CatalogService> offline_catalog_service() {
    tavo_draft::remote_catalog::ServiceHooks hooks;
    hooks.start_thread = [](std::function<void()>) -> tavo_base::Result<void> { return {}; };
    return std::make_unique<tavo_draft::remote_catalog::CatalogService>(
        std::make_unique<BuiltinAccess>(), hooks);
}

// An Engine over `service` with its files under `folder`/Tavo; prints the error and answers
// nothing when it cannot be built.
inline std::optional<tavo_overlay_lib::Engine> offline_engine(
    const std::filesystem::path& folder, tavo_draft::remote_catalog::CatalogService& service) {
    auto engine = tavo_overlay_lib::Engine::create(tavo_overlay_lib::EngineServices{
        .support_dir = folder / "Tavo",
        .catalog = service,
        .card_api = std::make_unique<NoCardApi>(),
        .ratings_loader = [](std::string_view, std::string_view)
            -> tavo_base::Result<tavo_draft::RatingsMap> { return tavo_base::fail("offline"); },
        // As the program does: the journal is written by its own thread.
        .journal_in_background = true,
    });
    if (!engine) {
        std::fprintf(stderr, "engine: %s\n", engine.error().c_str());
        return std::nullopt;
    }
    return std::move(*engine);
}

inline double micros_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

// The median and the worst of a set of timings.
struct Spread {
    double median = 0;
    double worst = 0;
};
inline Spread spread(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back()};
}

}  // namespace tavo_bench
