/*
 * Turns JSON rating lists from two places, the texts built into the program and the download files
 * of a folder, into maps keyed by card id. Both paths run through read_rating_list and then
 * ratings_map, and both silently drop a list that does not parse. The strict counterpart is
 * check_archives, which stops at the first bad row with a message naming its set. The built-in
 * maps are made once per process, while folder results are kept under the folder's path and a
 * stamp of its matching files.
 */
#include "draft/ratings/rating_archives.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <tuple>

#include "base/files.hpp"
#include "base/text.hpp"
#include "draft/ratings/folder_stamp.hpp"

namespace tavo_draft::sources {
namespace {

constexpr std::string_view k_format = "PremierDraft";
constexpr std::size_t k_max_cached_file = 16u << 20;  // the fetch never writes more than 10 MiB

bool ascii_alnum(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The set is stored in upper case and the format exactly as the file name spells it; the path
// stays with them for the later read and as the last sort key.
struct CacheName {
    std::string set;
    std::string format;
    std::filesystem::path path;
};

// "ratings_{set}_{format}.json" with both parts ASCII letters and digits.
std::optional<CacheName> cache_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    constexpr std::string_view prefix = "ratings_";
    constexpr std::string_view suffix = ".json";
    // 13 is the 8 bytes of the prefix plus the 5 of the suffix, so the length subtraction below
    // cannot wrap around.
    if (name.size() < 13 || !name.starts_with(prefix) || !name.ends_with(suffix) ||
        !tavo_base::text::is_valid_utf8(name)) {
        return std::nullopt;
    }
    const std::string_view stem =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Cutting at the last underscore leaves an earlier one in the set part, where ascii_alnum
    // refuses it: "LCI_Premier_Draft" splits into "LCI_Premier" and "Draft" and is dropped. "LCI_"
    // fails because its format part is empty.
    const std::size_t cut = stem.rfind('_');
    if (cut == std::string_view::npos) return std::nullopt;
    const std::string_view set = stem.substr(0, cut);
    const std::string_view format = stem.substr(cut + 1);
    if (!ascii_alnum(set) || !ascii_alnum(format)) return std::nullopt;
    return CacheName{ascii_upper(set), std::string(format), path};
}

}  // namespace

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // 'a' is 97 and 'A' is 65, hence 32; the bytes of multi-byte UTF-8 characters lie outside
        // the range and pass through.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

// The match is case-sensitive, so "lci" finds nothing; callers with mixed-case codes must convert
// first.
std::optional<std::string_view> archive_text(std::string_view set) {
    for (const ArchiveText& row : archive_texts()) {
        if (row.set == set) return row.text;
    }
    return std::nullopt;
}

Result<std::string> check_archives(std::span<const ArchiveText> table) {
    std::string summary;
    for (const ArchiveText& row : table) {
        auto list = read_rating_list(row.text);
        if (!list) return tavo_base::fail(fmt::format("{} archive: {}", row.set, list.error()));
        if (list->empty()) return tavo_base::fail(fmt::format("{} archive: no ratings", row.set));
        std::set<std::uint32_t> ids;
        // These views point into the strings of the parsed list, which must stay unmodified while
        // the set is in use.
        std::set<std::string_view> names;
        std::size_t rated = 0;
        for (const Rating& r : *list) {
            if (!ids.insert(r.mtga_id).second) {
                return tavo_base::fail(
                    fmt::format("{} archive: card id {} repeats", row.set, r.mtga_id));
            }
            if (!names.insert(r.name).second) {
                return tavo_base::fail(
                    fmt::format("{} archive: card name {} repeats", row.set, r.name));
            }
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused as well. A card without a win rate passes and is only left out of the rated
            // count.
            if (r.ever_drawn_win_rate &&
                !(*r.ever_drawn_win_rate > 0 && *r.ever_drawn_win_rate <= 1)) {
                return tavo_base::fail(
                    fmt::format("{} archive: {} has a win rate outside (0, 1]", row.set, r.name));
            }
            rated += r.ever_drawn_win_rate ? 1 : 0;
        }
        summary += fmt::format("{}{} {} rows ({} with win rates)", summary.empty() ? "" : ", ",
                               row.set, list->size(), rated);
    }
    return summary;
}

std::vector<BundledSource> build_bundled(std::span<const ArchiveText> table) {
    std::vector<BundledSource> out;
    for (const ArchiveText& row : table) {
        auto list = read_rating_list(row.text);
        // Only a parse failure drops the row; an empty list still yields a source with no ratings,
        // and repeated ids collapse to the last record.
        if (!list) continue;
        out.push_back({std::string(row.set), std::string(k_format), ratings_map(std::move(*list))});
    }
    return out;
}

const std::vector<BundledSource>& bundled() {
    // Never destroyed: detached worker threads may still read it while the process exits.
    static const auto& k_bundled = *new std::vector<BundledSource>(build_bundled(archive_texts()));
    return k_bundled;
}

std::string bundled_label(const BundledSource& archive) {
    const bool lci = tavo_base::text::ascii_lower(archive.set) == "lci" &&
                     tavo_base::text::ascii_lower(archive.format) == "premierdraft";
    return lci ? "17Lands LCI PremierDraft archive (Nov\u2013Dec 2023)"
               : "17Lands " + ascii_upper(archive.set) + " " + archive.format + " snapshot";
}

SourceData bundled_to_source(const BundledSource& archive, bool proxy) {
    SourceData out;
    out.label = bundled_label(archive);
    out.set = archive.set;
    // Copied, not moved: the archive is usually an element of the shared process-wide list, which
    // has to stay intact.
    out.ratings = archive.ratings;
    out.proxy = proxy;
    return out;
}

std::vector<CachedDownload> cached_sources_at(const std::filesystem::path& directory) {
    std::vector<CacheName> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) return {};
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (auto name = cache_name(it->path())) names.push_back(std::move(*name));
    }
    // Directory iteration has no specified order, so sorting makes the result repeatable. The path
    // decides when two names give the same key, as "ratings_woe_X.json" and "ratings_WOE_X.json"
    // do; both are then listed.
    std::sort(names.begin(), names.end(), [](const CacheName& a, const CacheName& b) {
        return std::tie(a.set, a.format, a.path.native()) <
               std::tie(b.set, b.format, b.path.native());
    });
    std::vector<CachedDownload> out;
    for (CacheName& name : names) {
        auto bytes = tavo_base::read_file(name.path, k_max_cached_file);
        if (!bytes || !tavo_base::text::is_valid_utf8(*bytes)) continue;
        auto list = read_rating_list(*bytes);
        if (!list) continue;
        out.push_back({std::move(name.set), std::move(name.format),
                       std::make_shared<const RatingsMap>(ratings_map(std::move(*list)))});
    }
    return out;
}

std::vector<CachedDownload> cached_sources_kept(const std::filesystem::path& directory) {
    // Never destroyed: detached threads may resolve ratings while the process exits.
    static auto& kept = *new StampedMemo<std::string, std::vector<CachedDownload>>(8);
    // The stamp uses the same name test as the read, so both consider the same files. Without a
    // stamp the result is empty and the memo is not consulted.
    const std::optional<FolderStamp> stamp = folder_stamp(
        directory, [](const std::filesystem::path& path) { return cache_name(path).has_value(); });
    if (!stamp) return {};
    return kept.get(directory.native(), *stamp, [&] { return cached_sources_at(directory); });
}

}  // namespace tavo_draft::sources
