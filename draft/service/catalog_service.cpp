/*
 * Keeps the card catalog for drafts: a manifest of sets, at most one snapshot per set, and the
 * game database path a snapshot was bound to. The constructor fills it from cached and built-in
 * data; later `request_refresh` starts a background job that loads what `preload_plan` names and
 * then emits the new view. Lookups copy from the published state and mark sets as wanted, which
 * steers the next pass. Locks are taken in the order client, published, then wanted or last
 * refresh. Client loads run without the published mutex, so lookups do not wait for them.
 */
#include "draft/service/catalog_service.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "draft/builtin/bundled_catalog.hpp"
#include "draft/catalog/text_rules.hpp"
#include "draft/service/arena_binding.hpp"
#include "draft/service/limited_event.hpp"

namespace tavo_draft::remote_catalog {

using catalog::CatalogSet;
using nlohmann::json;
using tavo_base::fail;
using tavo_base::Result;
namespace fs = std::filesystem;

// ---- The real catalog client ----

Result<CatalogManifest> ClientAccess::manifest() const {
    return m_client.manifest();
}
Result<CatalogManifest> ClientAccess::refresh_manifest() {
    return m_client.refresh_manifest();
}
Result<Snapshot> ClientAccess::load_cached_set(std::string_view code) const {
    return m_client.load_cached_set(code);
}
Result<Snapshot> ClientAccess::load_cached_shared_set(std::string_view code) const {
    return m_client.load_cached_shared_set(code);
}
Result<Snapshot> ClientAccess::load_shared_set(std::string_view code) {
    return m_client.load_shared_set(code);
}
Result<Snapshot> ClientAccess::load_current_native_set(std::string_view code) {
    return m_client.load_current_native_set(code);
}
Result<Snapshot> ClientAccess::load_last_good_shared_set(std::string_view code) const {
    return m_client.load_last_good_shared_set(code);
}
Result<std::vector<std::string>> ClientAccess::active_draft_sets() const {
    return m_client.active_draft_sets();
}
Result<CatalogManifest> ClientAccess::bundled_manifest() const {
    return catalog::bundled_manifest();
}
Result<Snapshot> ClientAccess::bundled_snapshot(std::string_view code) const {
    return catalog::bundled_snapshot(code, "native");
}

// `std::thread` throws when no thread can be started; this turns that into an error result. Nobody
// joins the thread, so whatever the job captures by pointer must outlive it, and an exception that
// escapes the job ends the process.
Result<void> start_detached_thread(std::function<void()> job) {
    try {
        std::thread(std::move(job)).detach();
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
    return {};
}

namespace {

bool holds(const std::vector<std::string>& formats, std::string_view format) {
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// `PremierDraft` and the bare `Draft` pass; `draft` and `Sealed` do not, since the ending is
// compared with its case.
bool is_draft_format(std::string_view format) {
    return format.size() >= 5 && format.ends_with("Draft");
}

// The snapshot is of the manifest set as it stands now.
bool same_content(const CatalogSet& loaded, const CatalogSet& listed) {
    // The hashes are compared besides the revision, so a manifest that names other files under an
    // unchanged revision still leads to a new load.
    return loaded.source_revision == listed.source_revision && loaded.formats == listed.formats &&
           loaded.native.power.sha256 == listed.native.power.sha256 &&
           loaded.native.metadata.sha256 == listed.native.metadata.sha256 &&
           loaded.browser.power.sha256 == listed.browser.power.sha256 &&
           loaded.browser.metadata.sha256 == listed.browser.metadata.sha256;
}

// The result points into `manifest` and is null for an unlisted code. For the published manifest
// it holds just as long as the caller keeps the published mutex.
const CatalogSet* find_set(const CatalogManifest& manifest, std::string_view code) {
    const auto it = std::find_if(manifest.sets.begin(), manifest.sets.end(),
                                 [&](const CatalogSet& set) { return set.code == code; });
    return it == manifest.sets.end() ? nullptr : &*it;
}

// The first-use chain: only cached and built-in data, never the network.
Result<Snapshot> startup_snapshot(const CatalogAccess& client, const std::string& code,
                                  const std::optional<fs::path>& path) {
    // Shared data has to be bound to the game database, so without a path both shared steps are
    // skipped. A failed load or bind falls through to the next source; the bundled snapshot comes
    // last, and its error is the one the caller gets.
    if (path) {
        if (auto shared = client.load_cached_shared_set(code)) {
            if (auto bound = bind_snapshot(std::move(*shared), *path)) return bound;
        }
    }
    if (auto native = client.load_cached_set(code)) return native;
    if (path) {
        if (auto shared = client.load_last_good_shared_set(code)) {
            if (auto bound = bind_snapshot(std::move(*shared), *path)) return bound;
        }
    }
    return client.bundled_snapshot(code);
}

json nullable(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

json view_row(const CatalogSet& set, const Snapshot* snapshot) {
    // Whatever is read through `snapshot` below depends on this flag, because the pointer is null
    // for a set without one. An incompatible set shows as unavailable even when a snapshot exists.
    const bool available = set.compatible() && snapshot != nullptr;
    json row = json::object();
    row["code"] = set.code;
    row["name"] = set.name;
    row["released"] = set.released;
    row["status"] = set.status;
    row["formats"] = set.formats;
    row["required_capabilities"] = set.required_capabilities;
    row["recommended"] = set.recommended;
    row["card_count"] = set.card_count;
    row["minimum_schema"] = set.minimum_schema;
    row["compatible"] = set.compatible();
    row["available"] = available;
    row["source"] = available ? json(snapshot->source) : json(nullptr);
    row["source_revision"] = available ? json(snapshot->set.source_revision) : json(nullptr);
    row["catalog_revision"] = available ? json(snapshot->catalog.catalog_revision) : json(nullptr);
    row["update_pending"] = available && snapshot->set.source_revision != set.source_revision;
    return row;
}

// Statistics that describe one format's games; a relabelled snapshot must not claim them.
void drop_statistics(Rating& rating) {
    rating.avg_seen.reset();
    rating.avg_pick.reset();
    rating.seen_count.reset();
    rating.game_count.reset();
    rating.ever_drawn_game_count.reset();
    rating.play_rate.reset();
    rating.ever_drawn_win_rate.reset();
    rating.drawn_improvement_win_rate.reset();
}

}  // namespace

// ---- Loading chain ----

Result<Snapshot> bind_snapshot(Snapshot snapshot, const fs::path& path) {
    Snapshot bound = TAVO_TRY(arena_catalog::bind_arena_snapshot(snapshot, path));
    bound.source = std::move(snapshot.source);
    return bound;
}

Result<std::pair<Snapshot, bool>> load_current(CatalogAccess& client, std::string_view code,
                                               const std::optional<fs::path>& path) {
    // With a game database the shared data is tried first. The flag in the result is true just for
    // a snapshot bound to `path`, and `load_stage` records the binding from it. If the shared data
    // cannot be bound and the native load succeeds, the result is the native snapshot with false.
    if (path) {
        auto shared = client.load_cached_shared_set(code);
        if (!shared) shared = client.load_shared_set(code);
        if (shared) {
            if (auto bound = bind_snapshot(std::move(*shared), *path)) {
                return std::pair{std::move(*bound), true};
            }
        }
    }
    auto native = client.load_current_native_set(code);
    if (native) return std::pair{std::move(*native), false};
    if (path) {
        if (auto shared = client.load_last_good_shared_set(code)) {
            if (auto bound = bind_snapshot(std::move(*shared), *path)) {
                return std::pair{std::move(*bound), true};
            }
        }
    }
    if (auto bundled = client.bundled_snapshot(code)) return std::pair{std::move(*bundled), false};
    // The native load's error is reported, not that of the fallbacks tried after it.
    return fail(std::move(native.error()));
}

// ---- Published state ----

bool Published::needs_load(std::string_view code, const std::optional<std::string>& format,
                           bool draft_only, const std::optional<fs::path>& path) const {
    const auto snapshot = snapshots.find(std::string(code));
    const auto binding = bindings.find(std::string(code));
    // A code the manifest does not list matches nothing and needs no load, so a wanted but
    // unlisted set waits until a manifest lists it.
    return std::any_of(manifest.sets.begin(), manifest.sets.end(), [&](const CatalogSet& set) {
        if (set.code != code || !set.compatible()) return false;
        if (format && !holds(set.formats, *format)) return false;
        if (draft_only && std::none_of(set.formats.begin(), set.formats.end(), is_draft_format)) {
            return false;
        }
        if (snapshot == snapshots.end() || !same_content(snapshot->second.set, set)) return true;
        // With a game database even a current snapshot is loaded again unless it is bound to that
        // very path. So a set that fell back to native data is planned again in later passes until
        // binding succeeds. Without a path, old bindings are ignored.
        return path && (binding == bindings.end() || binding->second != *path);
    });
}

std::vector<std::string> Published::preload_plan(const std::vector<std::string>& active,
                                                 const std::set<std::string>& wanted,
                                                 const std::optional<Join>& join,
                                                 const std::optional<fs::path>& path) const {
    // The order of the plan is the order of loading, each code once. With a join for DSK, wanted
    // BLB and DSK, and active MKM and BLB, all needing a load, it is DSK, BLB, MKM. Callers hold
    // the published mutex.
    std::vector<std::string> plan;
    const auto add = [&](const std::string& code) {
        if (std::find(plan.begin(), plan.end(), code) == plan.end()) plan.push_back(code);
    };
    if (join && needs_load(join->set, join->format, false, path)) add(join->set);
    for (const std::string& code : wanted) {  // std::set: ascending byte order
        if (needs_load(code, std::nullopt, false, path)) add(code);
    }
    for (const std::string& code : active) {
        if (needs_load(code, std::nullopt, true, path)) add(code);
    }
    return plan;
}

// ---- The service ----

CatalogService::CatalogService(std::unique_ptr<CatalogAccess> client, ServiceHooks hooks)
    : m_hooks(std::move(hooks)), m_client(std::move(client)) {
    // No locks are taken, as no other thread knows the object yet. The client's manifest is
    // preferred; the built-in one has to work, so failing both ends the program.
    auto manifest = m_client->manifest();
    if (!manifest) manifest = m_client->bundled_manifest();
    if (!manifest) tavo_base::panic("signed fallback catalog must be valid");
    const std::optional<fs::path> path = m_hooks.game_database();
    for (const CatalogSet& set : manifest->sets) {
        if (!set.compatible()) continue;
        // A set for which every source fails simply has no snapshot.
        if (auto snapshot = startup_snapshot(*m_client, set.code, path)) {
            m_published.snapshots.insert_or_assign(set.code, std::move(*snapshot));
        }
    }
    // No binding path is recorded, so with a game database the first pass binds again.
    m_published.manifest = std::move(*manifest);
}

// Expects the published mutex to be held. An equal generation is adopted too, a lower one is
// ignored. Snapshots of sets that are no longer listed or compatible go together with the old
// manifest.
void CatalogService::adopt_locked(const CatalogManifest& manifest) {
    if (manifest.generation < m_published.manifest.generation) return;
    std::erase_if(m_published.snapshots, [&](const auto& entry) {
        return std::none_of(manifest.sets.begin(), manifest.sets.end(), [&](const CatalogSet& set) {
            return set.code == entry.first && set.compatible();
        });
    });
    m_published.manifest = manifest;
}

// The caller holds the published mutex; the two locks here are taken one after the other, not
// nested. Just the first mark of a code clears the refresh time and makes the next request due. If
// each lookup cleared it, repeated lookups would defeat the interval.
void CatalogService::want_locked(const std::string& code) {
    bool added = false;
    {
        std::lock_guard lock(m_wanted_mutex);
        added = m_wanted.insert(code).second;
    }
    if (added) {
        std::lock_guard lock(m_last_refresh_mutex);
        m_last_refresh.reset();
    }
}

std::set<std::string> CatalogService::copy_wanted() const {
    std::lock_guard lock(m_wanted_mutex);
    return m_wanted;
}

void CatalogService::load_stage(const std::vector<std::string>& active,
                                const std::optional<fs::path>& path,
                                std::set<std::string>& attempted,
                                std::set<std::string>& join_attempted,
                                std::optional<std::string>& error) {
    std::optional<Join> join;
    {
        std::lock_guard lock(m_join_mutex);
        // Takes the join out of its slot, so this stage owns it. One that arrives later stays in
        // the slot for the next stage or the next pass.
        join = std::exchange(m_priority_join, std::nullopt);
    }
    const std::set<std::string> wanted = copy_wanted();
    std::vector<std::string> plan;
    {
        // The lock covers the planning and not the loads below, so lookups and the view go on
        // during a download. The manifest cannot change in between, because it is adopted under
        // the client mutex, which the caller of this method holds.
        std::lock_guard lock(m_published_mutex);
        plan = m_published.preload_plan(active, wanted, join, path);
    }
    for (const std::string& code : plan) {
        const bool is_join = join && join->set == code;
        // A code is tried once per pass, with one more try if it turns up as a join. If BLB fails
        // as a wanted set in the first stage and a join for it arrives before the second,
        // `attempted` has it but `join_attempted` does not, so it is loaded again. A failed join
        // is not repeated as a wanted set.
        const bool seen = is_join ? join_attempted.contains(code) : attempted.contains(code);
        attempted.insert(code);
        if (is_join) join_attempted.insert(code);
        if (seen) continue;
        auto loaded = load_current(*m_client, code, path);
        if (!loaded) {
            // A failing active set stays silent; of several failures among the join and the wanted
            // sets the last one is kept.
            if (is_join || wanted.contains(code)) error = std::move(loaded.error());
            continue;
        }
        std::lock_guard lock(m_published_mutex);
        // The binding changes under the same lock as its snapshot. An unbound snapshot must erase
        // an old entry, or `needs_load` would take it for bound.
        if (path && loaded->second) {
            m_published.bindings.insert_or_assign(code, *path);
        } else {
            m_published.bindings.erase(code);
        }
        m_published.snapshots.insert_or_assign(code, std::move(loaded->first));
    }
}

void CatalogService::refresh_once(const std::optional<fs::path>& path) {
    std::lock_guard client_lock(m_client_mutex);
    std::optional<std::string> error;
    bool last_stage = false;
    auto manifest = m_client->refresh_manifest();
    if (!manifest) {
        error = std::move(manifest.error());
        manifest = m_client->manifest();
        if (!manifest) {
            {
                // The join is dropped when there is no manifest at all. If it stayed,
                // `run_refresh_job` would find it pending and start the next pass at once, over
                // and over while the manifests keep failing.
                std::lock_guard lock(m_join_mutex);
                m_priority_join.reset();
            }
            std::lock_guard lock(m_published_mutex);
            m_published.last_error = error;
            return;
        }
        // Without a fresh manifest the pass runs one stage and asks for no draft windows.
        last_stage = true;
    }
    {
        std::lock_guard lock(m_published_mutex);
        adopt_locked(*manifest);
    }

    std::set<std::string> attempted;
    std::set<std::string> join_attempted;
    std::vector<std::string> active;
    // At most two stages run: the first with the join and the wanted sets, as `active` is still
    // empty, the second with the draft windows' sets added. The second also picks up a join or a
    // wanted set that arrived meanwhile.
    for (;;) {
        load_stage(active, path, attempted, join_attempted, error);
        if (last_stage) break;
        // A failed draft-windows request counts as no active sets.
        const auto windows = m_client->active_draft_sets();
        const std::vector<std::string> codes = windows ? *windows : std::vector<std::string>{};
        {
            std::lock_guard lock(m_published_mutex);
            // Sets that need no load are filtered out before the list is cut to its limit, so they
            // do not use up its places.
            active = m_published.preload_plan(codes, {}, std::nullopt, path);
        }
        if (active.size() > k_max_active_sets_per_pass) active.resize(k_max_active_sets_per_pass);
        last_stage = true;
    }
    std::lock_guard lock(m_published_mutex);
    m_published.last_error = std::move(error);
}

void CatalogService::request_refresh(std::optional<EventEmitter> handle, bool force) {
    const std::set<std::string> wanted = copy_wanted();
    std::chrono::seconds interval = k_refresh_interval;
    {
        std::lock_guard lock(m_published_mutex);
        const bool missing = std::any_of(
            wanted.begin(), wanted.end(),
            [&](const std::string& code) { return !m_published.snapshots.contains(code); });
        if (missing) interval = k_missing_set_interval;
    }
    bool due = false;
    {
        std::lock_guard lock(m_last_refresh_mutex);
        // A missing time counts as due. The elapsed time is cut to whole seconds, so 59.9 seconds
        // count as 59 and would not reach an interval of 60.
        due = !m_last_refresh || std::chrono::duration_cast<std::chrono::seconds>(
                                     m_hooks.now() - *m_last_refresh) >= interval;
    }
    bool join_pending = false;
    {
        std::lock_guard lock(m_join_mutex);
        join_pending = m_priority_join.has_value();
    }
    if (!force && !due && !join_pending) return;
    bool idle = false;
    // One job runs at a time, and even a forced request gives up here while one is running. A join
    // is not lost by that, because the running job looks for it when it ends.
    if (!m_refreshing.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return;
    {
        std::lock_guard lock(m_last_refresh_mutex);
        // Stamped at the start, so a pass that fails also waits for the interval, unless a join, a
        // newly wanted set or `force` comes first.
        m_last_refresh = m_hooks.now();
    }
    auto started =
        m_hooks.start_thread([this, handle = std::move(handle)] { run_refresh_job(handle); });
    if (!started) tavo_base::panic("cannot start the catalog refresh job: " + started.error());
}

void CatalogService::run_refresh_job(const std::optional<EventEmitter>& handle) {
    refresh_once(m_hooks.game_database());
    // Cleared before the view is built, so the event does not report this finished pass as
    // running, and before the request at the end, which this flag would otherwise turn away.
    m_refreshing.store(false, std::memory_order_release);

    std::optional<EventEmitter> emitter = handle;
    if (!emitter) {
        std::lock_guard lock(m_app_mutex);
        emitter = m_app;
    }
    if (emitter && *emitter) {
        (void)(*emitter)("catalog-update", view());  // a failed emit changes nothing
    }
    // A join that arrived during the last stage gets its own pass at once.
    if (pending_join()) request_refresh(handle, false);
}

void CatalogService::start_auto_refresh(EventEmitter handle) {
    {
        std::lock_guard lock(m_app_mutex);
        if (!m_app) m_app = handle;
    }
    auto started = m_hooks.start_thread([this, handle = std::move(handle)] {
        // The loop has no end and uses `this`, so the service must live as long as the process.
        // The tick just sets how often the question is asked; `request_refresh` decides whether a
        // job starts.
        for (;;) {
            request_refresh(handle, false);
            m_hooks.sleep(k_auto_refresh_tick);
        }
    });
    if (!started) tavo_base::panic("cannot start the catalog refresh thread: " + started.error());
}

json CatalogService::view() const {
    std::lock_guard lock(m_published_mutex);
    const CatalogManifest& manifest = m_published.manifest;
    json rows = json::array();
    for (const CatalogSet& set : manifest.sets) {
        const auto it = m_published.snapshots.find(set.code);
        rows.push_back(view_row(set, it == m_published.snapshots.end() ? nullptr : &it->second));
    }
    json out = json::object();
    out["generation"] = manifest.generation;
    out["published_at"] = manifest.published_at;
    out["sets"] = std::move(rows);
    out["refreshing"] = m_refreshing.load(std::memory_order_acquire);
    out["last_error"] = nullable(m_published.last_error);
    return out;
}

// ---- Lookups for drafts ----

std::optional<Snapshot> confirmed_draft_snapshot(Snapshot snapshot, std::string_view set,
                                                 std::string_view format) {
    // The argument is a copy, so the edits below leave the published snapshot alone. Entry and
    // catalog must both name the set and the entry must be compatible; otherwise the result is
    // none.
    if (snapshot.set.code != set || snapshot.catalog.set != set || !snapshot.set.compatible()) {
        return std::nullopt;
    }
    if (holds(snapshot.set.formats, format)) {
        if (sim::catalog_matches_limited_event(snapshot.catalog, set, format)) return snapshot;
        return std::nullopt;
    }
    if (format.empty() ||
        (snapshot.catalog.format != "Limited" && snapshot.catalog.format != format)) {
        return std::nullopt;
    }
    snapshot.catalog.format = std::string(format);
    for (auto& entry : snapshot.ratings) drop_statistics(entry.second);
    for (auto& entry : snapshot.catalog.raw_evidence) {
        json& raw = entry.second;
        if (!raw.is_object()) continue;
        // Of an object just `source_scores` is kept, so {"grade": "C"} becomes an empty object.
        // The iterator `scores` points into `raw`, so its value has to be moved out before `raw`
        // is overwritten.
        json kept = json::object();
        if (const auto scores = raw.find("source_scores"); scores != raw.end()) {
            kept["source_scores"] = std::move(*scores);
        }
        raw = std::move(kept);
    }
    return snapshot;
}

namespace {

// Equal in every field but the catalog's stamp, which only tells copies apart. The bindings
// name every field, so a field added to either type stops this from compiling until it is
// compared here.
bool same_snapshot(const Snapshot& a, const Snapshot& b) {
    const auto& [set, power_text, metadata_text, catalog, source, ratings, attrs] = a;
    const auto& [catalog_set, format, revision, power, raw_evidence, evidence, stamp] = catalog;
    static_cast<void>(stamp);
    return set == b.set && source == b.source && catalog_set == b.catalog.set &&
           format == b.catalog.format && revision == b.catalog.catalog_revision &&
           power_text == b.power_text && metadata_text == b.metadata_text &&
           power == b.catalog.power && evidence == b.catalog.evidence && ratings == b.ratings &&
           attrs == b.attrs && raw_evidence == b.catalog.raw_evidence;
}

}  // namespace

const Snapshot* CatalogService::fitting_snapshot_locked(std::string_view set,
                                                        std::string_view format, bool confirmed,
                                                        bool& relabel) {
    // The caller holds the published mutex, and the returned pointer is valid just as long.
    // `relabel` tells the caller that the snapshot must go through `confirmed_draft_snapshot`
    // before use.
    relabel = false;
    const CatalogSet* listed = find_set(m_published.manifest, set);
    if (listed == nullptr) {
        const bool limited = format.find("Draft") != std::string_view::npos ||
                             format.find("Sealed") != std::string_view::npos;
        // The manifest may list the set later. Until then it is remembered if the code is well
        // formed and the draft is confirmed or the format names a draft or sealed event.
        if (catalog::is_catalog_code(set) && (confirmed || limited)) want_locked(std::string(set));
        return nullptr;
    }
    const bool offers = holds(listed->formats, format);
    if (!(confirmed || offers) || !listed->compatible()) return nullptr;
    want_locked(listed->code);
    const auto it = m_published.snapshots.find(listed->code);
    if (it == m_published.snapshots.end()) return nullptr;
    const Snapshot& snapshot = it->second;
    if (holds(snapshot.set.formats, format)) {
        // Manifest and snapshot both have to offer the format. If just the snapshot does, the
        // request is refused here; if just the manifest does, the snapshot is outdated and the
        // code below gives none as well, even for a confirmed draft.
        if (offers && sim::catalog_matches_limited_event(snapshot.catalog, set, format)) {
            return &snapshot;
        }
        return nullptr;
    }
    if (confirmed && !offers) {
        relabel = true;
        return &snapshot;
    }
    return nullptr;
}

std::optional<Snapshot> CatalogService::lookup_snapshot(std::string_view set,
                                                        std::string_view format, bool confirmed) {
    std::lock_guard lock(m_published_mutex);
    bool relabel = false;
    const Snapshot* found = fitting_snapshot_locked(set, format, confirmed, relabel);
    if (found == nullptr) return std::nullopt;
    if (relabel) return confirmed_draft_snapshot(*found, set, format);
    return *found;
}

void CatalogService::lookup_snapshot_into(std::optional<Snapshot>& pinned, std::string_view set,
                                          std::string_view format, bool confirmed) {
    std::lock_guard lock(m_published_mutex);
    bool relabel = false;
    const Snapshot* found = fitting_snapshot_locked(set, format, confirmed, relabel);
    if (found == nullptr) {
        pinned.reset();
    } else if (relabel) {
        pinned = confirmed_draft_snapshot(*found, set, format);
    } else if (!pinned || !same_snapshot(*pinned, *found)) {
        // Reached when nothing is pinned or a field differs. An equal snapshot is left alone,
        // which saves the copy and keeps its stamp; a relabelled one is built anew on each call.
        pinned = *found;
    }
}

std::optional<Snapshot> CatalogService::prioritize_join(std::string set, std::string format) {
    if (!catalog::is_catalog_code(set) || !is_draft_format(format)) return std::nullopt;
    if (std::optional<Snapshot> loaded = lookup_snapshot(set, format, false)) return loaded;
    {
        std::lock_guard lock(m_join_mutex);
        // There is one slot, so a newer join replaces one not yet taken. The lock ends before the
        // request below, which takes the same mutex again.
        m_priority_join = Join{std::move(set), std::move(format)};
    }
    request_refresh(std::nullopt, false);
    return std::nullopt;
}

// ---- The simulator's load ----

Result<Snapshot> CatalogService::load_for_sim(std::string_view set, std::string_view format) {
    std::lock_guard client_lock(m_client_mutex);
    auto manifest = m_client->refresh_manifest();
    if (!manifest) manifest = m_client->manifest();
    if (!manifest) return fail(std::move(manifest.error()));
    const auto listed = std::find_if(manifest->sets.begin(), manifest->sets.end(),
                                     [&](const CatalogSet& candidate) {
                                         return candidate.code == set && candidate.compatible() &&
                                                holds(candidate.formats, format);
                                     });
    if (listed == manifest->sets.end()) {
        return fail("This set or draft format is not available yet.");
    }
    auto [snapshot, bound] =
        TAVO_TRY(load_current(*m_client, listed->code, m_hooks.game_database()));
    (void)bound;  // the simulator's copy records no binding
    // The manifest offers the format, but a fallback source may have given an older snapshot
    // without it. This check comes before anything is published, so a refusal leaves the live
    // catalog as it was.
    if (!holds(snapshot.set.formats, format)) {
        return fail("Card data for this draft format is not available yet.");
    }
    std::lock_guard lock(m_published_mutex);
    // An older manifest (say, a cache behind what a refresh adopted) never rolls the catalog back:
    // the simulator gets its snapshot, and the live catalog keeps its manifest and snapshots.
    if (manifest->generation >= m_published.manifest.generation) {
        adopt_locked(*manifest);
        m_published.snapshots.insert_or_assign(listed->code, snapshot);
    }
    {
        std::lock_guard wanted_lock(m_wanted_mutex);
        // Inserted directly and not through `want_locked`: the refresh time is left alone, as the
        // set has just been loaded.
        m_wanted.insert(listed->code);
    }
    return snapshot;
}

// ---- Looks at the state ----

std::optional<Snapshot> CatalogService::published_snapshot(std::string_view code) const {
    std::lock_guard lock(m_published_mutex);
    const auto it = m_published.snapshots.find(std::string(code));
    if (it == m_published.snapshots.end()) return std::nullopt;
    return it->second;
}

std::optional<fs::path> CatalogService::binding(std::string_view code) const {
    std::lock_guard lock(m_published_mutex);
    const auto it = m_published.bindings.find(std::string(code));
    if (it == m_published.bindings.end()) return std::nullopt;
    return it->second;
}

std::set<std::string> CatalogService::wanted() const {
    return copy_wanted();
}

std::optional<Join> CatalogService::pending_join() const {
    std::lock_guard lock(m_join_mutex);
    return m_priority_join;
}

// ---- The process-wide service ----

namespace {

std::mutex g_settings_mutex;
std::optional<ServiceSettings> g_settings;

}  // namespace

bool configure_service(ServiceSettings settings) {
    std::lock_guard lock(g_settings_mutex);
    // The first settings win; a second call changes nothing and returns false.
    if (g_settings) return false;
    g_settings = std::move(settings);
    return true;
}

CatalogService& service() {
    // Built once, by whichever thread comes first; the others wait. Never destroyed, since
    // detached refresh threads may still be using it at exit.
    static CatalogService* const instance = [] {
        std::optional<ServiceSettings> settings;
        {
            std::lock_guard lock(g_settings_mutex);
            // Copied out so that the settings lock is released before the service is built, which
            // loads a snapshot for each compatible set.
            settings = g_settings;
        }
        if (!settings) tavo_base::panic("catalog service used before it was configured");
        auto client = std::make_unique<ClientAccess>(catalog_client::CatalogClient(
            settings->catalog_dir, catalog::bundled_manifest, settings->client));
        ServiceHooks hooks;
        if (settings->game_database) hooks.game_database = settings->game_database;
        return new CatalogService(std::move(client), std::move(hooks));
    }();
    return *instance;
}

void request_refresh(std::optional<EventEmitter> handle, bool force) {
    service().request_refresh(std::move(handle), force);
}

void start_auto_refresh(EventEmitter handle) {
    service().start_auto_refresh(std::move(handle));
}

void prioritize_join(std::string set, std::string format) {
    // The snapshot the method may return is discarded; this function serves just to get the set
    // loaded.
    service().prioritize_join(std::move(set), std::move(format));
}

Result<Snapshot> load_for_sim(std::string_view set, std::string_view format) {
    return service().load_for_sim(set, format);
}

}  // namespace tavo_draft::remote_catalog
