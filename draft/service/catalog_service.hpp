#pragma once
// The catalog service: the application's one holder of the signed power catalog while it runs.
// It keeps the adopted manifest and one loaded snapshot per set, loads sets through the catalog
// client on background refresh jobs (binding shared snapshots to the game's card ids), serves
// drafts and the simulator from what it holds, and reports each finished refresh to the pages
// with "catalog-update".
//
// Locks, always taken in this order: `client` (held for a whole refresh pass or simulator load,
// so network work never runs in parallel), then `published` (in-memory work only), then `wanted`
// and `last_refresh` (one at a time). `priority_join` is taken with at most `client` held. A
// caller holding the engine's mutex takes it before any of these; nothing here takes it.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "draft/catalog/client.hpp"
#include "draft/catalog/manifest.hpp"
#include "draft/catalog/snapshot.hpp"

namespace tavo_draft::remote_catalog {

using catalog::CatalogManifest;
using catalog::Snapshot;

// The catalog operations the service uses: the catalog client's loaders and the built-in catalog.
// `ClientAccess` is the real one; tests give their own.
class CatalogAccess {
  public:
    virtual ~CatalogAccess() = default;
    virtual tavo_base::Result<CatalogManifest> manifest() const = 0;
    virtual tavo_base::Result<CatalogManifest> refresh_manifest() = 0;
    virtual tavo_base::Result<Snapshot> load_cached_set(std::string_view code) const = 0;
    virtual tavo_base::Result<Snapshot> load_cached_shared_set(std::string_view code) const = 0;
    virtual tavo_base::Result<Snapshot> load_shared_set(std::string_view code) = 0;
    virtual tavo_base::Result<Snapshot> load_current_native_set(std::string_view code) = 0;
    virtual tavo_base::Result<Snapshot> load_last_good_shared_set(std::string_view code) const = 0;
    virtual tavo_base::Result<std::vector<std::string>> active_draft_sets() const = 0;
    virtual tavo_base::Result<CatalogManifest> bundled_manifest() const = 0;
    // The built-in catalog's native snapshot of the set.
    virtual tavo_base::Result<Snapshot> bundled_snapshot(std::string_view code) const = 0;
};

class ClientAccess final : public CatalogAccess {
  public:
    explicit ClientAccess(catalog_client::CatalogClient client) : m_client(std::move(client)) {}

    tavo_base::Result<CatalogManifest> manifest() const override;
    tavo_base::Result<CatalogManifest> refresh_manifest() override;
    tavo_base::Result<Snapshot> load_cached_set(std::string_view code) const override;
    tavo_base::Result<Snapshot> load_cached_shared_set(std::string_view code) const override;
    tavo_base::Result<Snapshot> load_shared_set(std::string_view code) override;
    tavo_base::Result<Snapshot> load_current_native_set(std::string_view code) override;
    tavo_base::Result<Snapshot> load_last_good_shared_set(std::string_view code) const override;
    tavo_base::Result<std::vector<std::string>> active_draft_sets() const override;
    tavo_base::Result<CatalogManifest> bundled_manifest() const override;
    tavo_base::Result<Snapshot> bundled_snapshot(std::string_view code) const override;

  private:
    catalog_client::CatalogClient m_client;
};

// Sends one named event with a JSON payload to every page; the application's shell handle.
using EventEmitter =
    std::function<tavo_base::Result<void>(std::string_view event, const nlohmann::json& payload)>;
// Runs a job on a new detached thread.
using ThreadStarter = std::function<tavo_base::Result<void>(std::function<void()> job)>;
// The game's card database, when there is one; asked at start, at each pass and each sim load.
using DatabaseLocator = std::function<std::optional<std::filesystem::path>()>;

// std::thread, detached; a failure to start is reported, not thrown.
tavo_base::Result<void> start_detached_thread(std::function<void()> job);

struct ServiceHooks {
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds duration) {
        std::this_thread::sleep_for(duration);
    };
    ThreadStarter start_thread = start_detached_thread;
    DatabaseLocator game_database = [] { return std::optional<std::filesystem::path>(); };
};

inline constexpr std::chrono::seconds k_refresh_interval{300};
inline constexpr std::chrono::seconds k_missing_set_interval{30};
inline constexpr std::chrono::seconds k_auto_refresh_tick{30};
inline constexpr std::size_t k_max_active_sets_per_pass = 4;

// A freshly joined draft's set and format.
struct Join {
    std::string set;
    std::string format;

    bool operator==(const Join&) const = default;
};

// What the application sees.
struct Published {
    CatalogManifest manifest;
    std::optional<std::string> last_error;
    std::map<std::string, Snapshot> snapshots;
    // For a bound shared snapshot: the game card database it was bound against.
    std::map<std::string, std::filesystem::path> bindings;

    // A set of the manifest with this code is compatible, offers `format` (when given), offers a
    // "...Draft" format (when `draft_only`), and has no current snapshot: none, one of another
    // revision, formats or payload digests, or (with `path`) one not bound against `path`.
    bool needs_load(std::string_view code, const std::optional<std::string>& format,
                    bool draft_only, const std::optional<std::filesystem::path>& path) const;
    // The join first, then the wanted codes ascending, then the active codes (draft sets only),
    // each that needs loading, without repeats.
    std::vector<std::string> preload_plan(const std::vector<std::string>& active,
                                          const std::set<std::string>& wanted,
                                          const std::optional<Join>& join,
                                          const std::optional<std::filesystem::path>& path) const;
};

// The snapshot binding against the game database, keeping the input's source label.
tavo_base::Result<Snapshot> bind_snapshot(Snapshot snapshot, const std::filesystem::path& path);

// One set through the loading chain: shared and bound (with a path), current native, last good
// shared and bound (with a path), built-in native. The flag tells whether the result is bound.
// When every step fails, the error is the current native loader's.
tavo_base::Result<std::pair<Snapshot, bool>> load_current(
    CatalogAccess& client, std::string_view code, const std::optional<std::filesystem::path>& path);

// A copy of `snapshot` usable for a draft whose identity is proven: unchanged when the entry
// offers the format, else relabelled to the format (statistics and evidence reduced to what holds
// for every format) when its catalog is "Limited" or of that format.
std::optional<Snapshot> confirmed_draft_snapshot(Snapshot snapshot, std::string_view set,
                                                 std::string_view format);

class CatalogService {
  public:
    // Loads the published catalog from the cache and the built-in catalog only (never the
    // network); ends the process when not even the built-in manifest verifies.
    CatalogService(std::unique_ptr<CatalogAccess> client, ServiceHooks hooks = {});
    CatalogService(const CatalogService&) = delete;
    CatalogService& operator=(const CatalogService&) = delete;

    // One refresh pass; its outcome is stored in the published state.
    void refresh_once(const std::optional<std::filesystem::path>& path);
    // Starts a refresh job when forced, due or a join is pending, and none is running.
    void request_refresh(std::optional<EventEmitter> handle, bool force);
    // Keeps the first handle for jobs started without one and starts the thread that asks for a
    // refresh every 30 seconds.
    void start_auto_refresh(EventEmitter handle);
    // {"generation", "last_error", "published_at", "refreshing", "sets"}; keys ascending.
    nlohmann::json view() const;

    // A copy of the loaded snapshot that fits the set and format; marks the set wanted.
    std::optional<Snapshot> lookup_snapshot(std::string_view set, std::string_view format,
                                            bool confirmed);
    // `pinned = lookup_snapshot(set, format, confirmed)`, but a pinned snapshot equal to the one
    // the lookup gives is kept as it is rather than copied again (a whole set's payloads and
    // evidence); only its catalog's stamp then stays the old one.
    void lookup_snapshot_into(std::optional<Snapshot>& pinned, std::string_view set,
                              std::string_view format, bool confirmed);
    // Makes a joined draft's set the first load of the next refresh; when it is loaded already,
    // returns the snapshot that fits instead.
    std::optional<Snapshot> prioritize_join(std::string set, std::string format);
    // Blocking: loads the set for the practice simulator and publishes it. Runs on a worker of
    // the blocking-task pool, never on the UI thread.
    tavo_base::Result<Snapshot> load_for_sim(std::string_view set, std::string_view format);

    // Read-only looks at the state, for callers that need more than the view.
    std::optional<Snapshot> published_snapshot(std::string_view code) const;
    std::optional<std::filesystem::path> binding(std::string_view code) const;
    std::set<std::string> wanted() const;
    std::optional<Join> pending_join() const;
    bool refreshing() const { return m_refreshing.load(std::memory_order_acquire); }

  private:
    // The published snapshot a lookup gives (`relabel`: to be relabelled for a confirmed draft
    // first), or null; marks the set wanted. Needs `published` held.
    const Snapshot* fitting_snapshot_locked(std::string_view set, std::string_view format,
                                            bool confirmed, bool& relabel);
    void run_refresh_job(const std::optional<EventEmitter>& handle);
    // One loading stage of a pass over the join, the wanted codes and `active`.
    void load_stage(const std::vector<std::string>& active,
                    const std::optional<std::filesystem::path>& path,
                    std::set<std::string>& attempted, std::set<std::string>& join_attempted,
                    std::optional<std::string>& error);
    // Drops snapshots of sets the manifest no longer lists as compatible, then adopts it; a lower
    // generation is refused. Needs `published` held.
    void adopt_locked(const CatalogManifest& manifest);
    // Adds the code to `wanted`; a new one makes the next refresh due. Needs `published` held.
    void want_locked(const std::string& code);
    std::set<std::string> copy_wanted() const;

    ServiceHooks m_hooks;

    mutable std::mutex m_client_mutex;
    std::unique_ptr<CatalogAccess> m_client;

    mutable std::mutex m_published_mutex;
    Published m_published;

    mutable std::mutex m_last_refresh_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_last_refresh;

    mutable std::mutex m_wanted_mutex;
    std::set<std::string> m_wanted;

    mutable std::mutex m_join_mutex;
    std::optional<Join> m_priority_join;

    std::atomic<bool> m_refreshing{false};

    // The handle of `start_auto_refresh`, set once; jobs without a handle emit through it.
    mutable std::mutex m_app_mutex;
    std::optional<EventEmitter> m_app;
};

// What the process-wide service needs from the application. Given once at start-up, before the
// first use of `service()`.
struct ServiceSettings {
    // The folder "catalog" of the support directory; absent when there is no home folder (HOME
    // unset), and then the catalog keeps no cache file.
    std::optional<std::filesystem::path> catalog_dir;
    DatabaseLocator game_database;      // where the game's card database is
    catalog_client::ClientSettings client;
};

// False when the service was already configured (the first settings stay).
bool configure_service(ServiceSettings settings);
// The process-wide service, built on first use from the configured settings; a use before
// `configure_service` ends the process.
CatalogService& service();

// The process-wide service's operations, for the application's callers.
void request_refresh(std::optional<EventEmitter> handle, bool force);
void start_auto_refresh(EventEmitter handle);
void prioritize_join(std::string set, std::string format);
tavo_base::Result<Snapshot> load_for_sim(std::string_view set, std::string_view format);

}  // namespace tavo_draft::remote_catalog
