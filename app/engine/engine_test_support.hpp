#pragma once
// Test helpers for the Engine: a support directory in a temporary folder, a catalog service over
// the fake catalog client, a card API that knows no card and a ratings loader that fails, so an
// Engine built here never reaches the network.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/engine/engine.hpp"
#include "base/testing.hpp"
#include "draft/catalog/snapshot.hpp"
#include "draft/builtin/bundled_catalog.hpp"
#include "draft/service/service_test_support.hpp"

namespace tavo_overlay_lib::testing {

// Knows no card; counts the requests.
class NoCardApi final : public CardApi {
  public:
    std::vector<tavo_cards::MinCard> arena_id_cards(std::span<const std::uint32_t>) override {
        ++requests;
        return {};
    }
    std::vector<tavo_cards::CardUpdate> name_card_updates(std::span<const std::string>) override {
        ++requests;
        return {};
    }
    std::vector<tavo_cards::CardImageUpdate> name_card_images(
        std::span<const NameAndSet>) override {
        ++requests;
        return {};
    }
    int requests = 0;
};

class EngineTest : public ::testing::Test {
  protected:
    EngineServices services() {
        return EngineServices{
            .support_dir = m_support,
            .catalog = *m_catalog,
            .card_api = std::make_unique<NoCardApi>(),
            .ratings_loader = [](std::string_view, std::string_view)
                -> tavo_base::Result<tavo_draft::RatingsMap> {
                return tavo_base::fail("no ratings in tests");
            },
        };
    }
    // A new Engine on the support directory; the test fails when it cannot be built.
    Engine make_engine() {
        auto engine = Engine::create(services());
        if (!engine) throw std::runtime_error(engine.error());
        return std::move(*engine);
    }
    std::filesystem::path file(const std::string& name) const { return m_support / name; }
    // Rebuilds the catalog service over the built-in manifest and LCI snapshot, as offline at
    // start-up, and keeps that snapshot in `m_lci`.
    void serve_builtin_lci() {
        m_catalog_state->bundled_manifest = tavo_draft::catalog::bundled_manifest();
        auto snapshot = tavo_draft::catalog::bundled_snapshot("LCI", "native");
        if (!snapshot) throw std::runtime_error(snapshot.error());
        m_lci = *snapshot;
        m_catalog_state->answer("bundled_snapshot", *snapshot);
        m_catalog = std::make_unique<tavo_draft::remote_catalog::CatalogService>(
            std::make_unique<tavo_draft::remote_catalog::testing::FakeClient>(m_catalog_state),
            m_catalog_env.hooks());
    }
    // The smallest ids of `m_lci`, in ascending order.
    std::vector<std::uint32_t> lci_ids(std::size_t count) const {
        std::vector<std::uint32_t> ids;
        for (const auto& [id, r] : m_lci.ratings) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        ids.resize(std::min(count, ids.size()));
        return ids;
    }

    tavo_base::testing::TempDir m_dir;
    std::filesystem::path m_support = m_dir / "Tavo";
    std::shared_ptr<tavo_draft::remote_catalog::testing::FakeState> m_catalog_state = [] {
        auto state = std::make_shared<tavo_draft::remote_catalog::testing::FakeState>();
        state->bundled_manifest = tavo_draft::remote_catalog::testing::manifest(1, {});
        return state;
    }();
    tavo_draft::remote_catalog::testing::FakeEnvironment m_catalog_env;
    std::unique_ptr<tavo_draft::remote_catalog::CatalogService> m_catalog =
        std::make_unique<tavo_draft::remote_catalog::CatalogService>(
            std::make_unique<tavo_draft::remote_catalog::testing::FakeClient>(m_catalog_state),
            m_catalog_env.hooks());
    tavo_draft::catalog::Snapshot m_lci;
};

}  // namespace tavo_overlay_lib::testing
