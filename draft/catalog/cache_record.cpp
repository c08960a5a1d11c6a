/*
 * Reads the catalog cache and the draft-windows document from JSON text into records, and writes
 * the cache back as a file that is replaced in one step. Reading runs from parse through read_json
 * into the nested records, and the first error ends it. Writing runs from the record to text, then
 * through the size check and folder creation to a temporary file that is synced, closed and
 * renamed. Concurrent writes share one atomic counter, which gives each its own temporary name.
 */
#include "draft/catalog/cache_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "draft/catalog/text_rules.hpp"

namespace tavo_draft::catalog_client {

using tavo_base::fail;
using tavo_base::Result;
using tavo_base::json::Node;
using tavo_base::json::ObjectReader;

namespace {

// Lenient readers skip unknown keys but keep the types of the known ones strict.
template <class T>
Result<T> required(const ObjectReader& r, std::string_view field) {
    // An absent key becomes an error that names the field and the position of the enclosing
    // object.
    const Node* node = r.raw(field);
    if (node == nullptr) {
        return fail("missing field `" + std::string(field) + "`" +
                    tavo_base::json::at(r.node().pos));
    }
    return tavo_base::json::read<T>(*node);
}

// Only absence gives the empty string; a key that is present with another type still fails.
Result<std::string> text_or_empty(const ObjectReader& r, std::string_view field) {
    const Node* node = r.raw(field);
    if (node == nullptr) return std::string();
    return tavo_base::json::read<std::string>(*node);
}

// Reads errno when called, so the message must be built before cleanup runs. As an argument of
// abandon it is evaluated before the temporary file is closed and removed.
std::string errno_text(std::string_view what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// The format check comes first because the digit arithmetic reads fixed positions without tests of
// its own. "2026-12-15" gives 2026 from position 0, 12 from position 5 and 15 from position 8.
std::optional<std::chrono::year_month_day> parse_date(std::string_view text) {
    if (!catalog::is_calendar_date(text)) return std::nullopt;
    const auto number = [&](std::size_t pos, std::size_t count) {
        int value = 0;
        for (std::size_t i = pos; i < pos + count; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    return std::chrono::year{number(0, 4)} / std::chrono::month(number(5, 2)) /
           std::chrono::day(number(8, 2));
}

}  // namespace

std::string snapshot_key(std::string_view code, std::string_view platform,
                         std::string_view source_revision) {
    std::string key;
    key.append(code).append("-").append(platform).append("-").append(source_revision);
    return key;
}

// The order of list elements counts. If an entry cannot be written the answer is false, even when
// it is compared with itself.
bool same_entry(const catalog::CatalogSet& a, const catalog::CatalogSet& b) {
    const auto left = a.to_json_text();
    const auto right = b.to_json_text();
    return left.has_value() && right.has_value() && *left == *right;
}

// ---- Cache records ----

Result<CacheSnapshot> CacheSnapshot::read_json(const Node& node) {
    const auto r = TAVO_TRY(ObjectReader::open(node, "CacheSnapshot",
                                               {"generation", "entry", "platform", "power_text",
                                                "metadata_text", "manifest_text", "signature"},
                                               tavo_base::json::Strictness::Lenient));
    CacheSnapshot out;
    out.generation = TAVO_TRY(required<std::uint64_t>(r, "generation"));
    out.entry = TAVO_TRY(required<catalog::CatalogSet>(r, "entry"));
    out.platform = TAVO_TRY(required<std::string>(r, "platform"));
    out.power_text = TAVO_TRY(required<std::string>(r, "power_text"));
    out.metadata_text = TAVO_TRY(required<std::string>(r, "metadata_text"));
    // An absent receipt is read as empty, and to_json writes it back as an empty string, so the
    // key is present from then on.
    out.manifest_text = TAVO_TRY(text_or_empty(r, "manifest_text"));
    out.signature = TAVO_TRY(text_or_empty(r, "signature"));
    return out;
}

nlohmann::ordered_json CacheSnapshot::to_json() const {
    // ordered_json keeps insertion order, so the order of these assignments is the order in the
    // file.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["generation"] = generation;
    out["entry"] = entry.to_json();
    out["platform"] = platform;
    out["power_text"] = power_text;
    out["metadata_text"] = metadata_text;
    out["manifest_text"] = manifest_text;
    out["signature"] = signature;
    return out;
}

// The generation is not part of the key: snapshots from two generations with equal code, platform
// and source revision share one.
std::string CacheSnapshot::key() const {
    return snapshot_key(entry.code, platform, entry.source_revision);
}

Result<CacheRecord> CacheRecord::read_json(const Node& node) {
    const auto r = TAVO_TRY(ObjectReader::open(node, "CacheRecord",
                                               {"manifest_text", "signature", "snapshots"},
                                               tavo_base::json::Strictness::Lenient));
    CacheRecord out;
    out.manifest_text = TAVO_TRY(required<std::string>(r, "manifest_text"));
    out.signature = TAVO_TRY(required<std::string>(r, "signature"));
    // One unreadable snapshot fails the whole record.
    out.snapshots = TAVO_TRY(required<std::vector<CacheSnapshot>>(r, "snapshots"));
    return out;
}

Result<CacheRecord> CacheRecord::parse(std::string_view text) {
    const Node node = TAVO_TRY(tavo_base::json::parse_node(text));
    return read_json(node);
}

Result<std::string> CacheRecord::to_json_text() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["manifest_text"] = manifest_text;
    out["signature"] = signature;
    // The reference stays valid because no further key is added to `out`; ordered_json stores
    // members in a vector, so another insertion could move them.
    auto& list = out["snapshots"] = nlohmann::ordered_json::array();
    for (const auto& snapshot : snapshots) list.push_back(snapshot.to_json());
    return tavo_base::json::dump(out);
}

// ---- Writing the cache file ----

std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint64_t counter) {
    std::string name = target.filename().string();
    // A target without a file name also falls back to "cache".
    if (name.empty() || !tavo_base::text::is_valid_utf8(name)) name = "cache";
    // Staying in the target's folder keeps both paths on one file system, which rename needs.
    return target.parent_path() /
           ("." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter));
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    // fetch_add gives each call in this process a different number, and the process id in the name
    // separates processes.
    const auto temporary = temporary_path(target, next_write.fetch_add(1));
    tavo_base::UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    // This returns without removing anything: with O_EXCL, a file that already has this name was
    // not created by this call.
    if (!fd) return fail(errno_text("cannot create", temporary));
    // Cleanup for every failure after the file exists. A removal error is dropped so that the
    // caller sees the original one.
    const auto abandon = [&](std::string message) -> Result<void> {
        fd.reset();
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail(std::move(message));
    };
    // write may take only part of the bytes: if 100 of 250 went out, the next round offers 150
    // from offset 100. An interrupted call is repeated unchanged, and empty input leaves an empty
    // file.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return abandon(errno_text("cannot write", temporary));
        done += static_cast<std::size_t>(written);
    }
    // The sync must precede the rename; otherwise a crash could leave the target name on a file
    // whose content never reached the disk.
    if (::fsync(fd.get()) != 0) return abandon(errno_text("cannot sync", temporary));
    // Ownership is released first, so that abandon does not close the same descriptor a second
    // time.
    if (::close(fd.release()) != 0) return abandon(errno_text("cannot close", temporary));
    // rename swaps the name in one step: whoever opens the target gets the whole old file or the
    // whole new one.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return abandon(errno_text("cannot rename over", target));
    }
    return {};
}

Result<void> persist_record(const std::filesystem::path& cache_dir, const CacheRecord& record) {
    const std::string text = TAVO_TRY(record.to_json_text());
    return write_cache_file(cache_dir, text);
}

Result<void> write_cache_file(const std::filesystem::path& cache_dir, std::string_view text) {
    // Checked before any file system call, so an oversized text creates no folder and leaves an
    // existing cache file alone. A text of exactly the limit passes.
    if (text.size() > k_max_cache_bytes) return fail("catalog cache exceeds size limit");
    std::error_code error;
    std::filesystem::create_directories(cache_dir, error);
    if (error) return fail("cannot create " + cache_dir.string() + ": " + error.message());
    return write_atomic(cache_dir / k_cache_file_name, text);
}

// ---- Draft windows ----

Result<DraftWindow> DraftWindow::read_json(const Node& node) {
    const auto r =
        TAVO_TRY(ObjectReader::open(node, "DraftWindow", {"set", "starts_on", "ends_on"}));
    DraftWindow out;
    // The code and dates are still unchecked text here; active_sets validates them, so a parsed
    // document may hold an impossible date.
    out.set = TAVO_TRY(r.get<std::string>("set"));
    out.starts_on = TAVO_TRY(r.get<std::string>("starts_on"));
    out.ends_on = TAVO_TRY(r.get<std::string>("ends_on"));
    return out;
}

Result<DraftWindows> DraftWindows::read_json(const Node& node) {
    const auto r = TAVO_TRY(ObjectReader::open(node, "DraftWindows", {"windows"}));
    return DraftWindows{TAVO_TRY(r.get<std::vector<DraftWindow>>("windows"))};
}

Result<DraftWindows> DraftWindows::parse(std::string_view text) {
    const Node node = TAVO_TRY(tavo_base::json::parse_node(text));
    return read_json(node);
}

Result<std::vector<std::string>> active_sets(const DraftWindows& document,
                                             std::chrono::year_month_day date) {
    if (document.windows.size() > k_max_draft_windows) return fail("too many draft windows");
    std::vector<std::string> codes;
    for (const auto& window : document.windows) {
        // Each window is validated before its activity is tested, so a bad window fails the
        // document on every date, not just while it is active.
        if (!catalog::is_catalog_code(window.set)) return fail("invalid catalog code");
        const auto starts = parse_date(window.starts_on);
        if (!starts) return fail("invalid draft start date");
        const auto ends = parse_date(window.ends_on);
        if (!ends) return fail("invalid draft end date");
        // Equal dates are refused too, since the end day is excluded and the window would cover no
        // day.
        if (!(*starts < *ends)) return fail("invalid draft window");
        // A window from 2026-12-15 to 2026-12-16 is active on the 15th only.
        const bool active = *starts <= date && date < *ends;
        // A linear search is enough, because the limit above keeps `codes` at 64 entries or fewer,
        // and it preserves first-seen order.
        if (active && std::find(codes.begin(), codes.end(), window.set) == codes.end()) {
            codes.push_back(window.set);
        }
    }
    return codes;
}

}  // namespace tavo_draft::catalog_client
