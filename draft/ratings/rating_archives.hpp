#pragma once
// Rating tables for source resolution: the built-in 17Lands archives and the cached downloads.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "draft/ratings/rating.hpp"

namespace tavo_draft::sources {

// ASCII upper-case copy (other bytes unchanged), as set codes are compared.
std::string ascii_upper(std::string_view s);

// One row of the built-in archive table: a set code and its JSON list of ratings (PremierDraft).
struct ArchiveText {
    std::string_view set;
    std::string_view text;
};

// The built-in table in its fixed set order; sets without data are not in it.
std::span<const ArchiveText> archive_texts();
// The text of the built-in archive of exactly that set code.
std::optional<std::string_view> archive_text(std::string_view set);

// Every archive of the table parses into a non-empty list whose card ids and names are distinct
// and whose win rates are fractions; on success a summary of the sets and rows. The build runs
// this over the built-in table and fails on an error.
Result<std::string> check_archives(std::span<const ArchiveText> table);

// One built-in archive, ready for lookups.
struct BundledSource {
    std::string set;
    std::string format;  // always "PremierDraft"
    RatingsMap ratings;
};

// The process-wide archive list (built once, on first use, by any number of threads); an archive
// that does not parse is left out.
const std::vector<BundledSource>& bundled();
// The same build over any table, for tests.
std::vector<BundledSource> build_bundled(std::span<const ArchiveText> table);

// One rating source as resolution orders and searches them.
struct SourceData {
    std::string label;
    std::string set;
    RatingsMap ratings;
    bool proxy = false;
};

// "17Lands LCI PremierDraft archive (Nov–Dec 2023)" for LCI, else "17Lands {SET} {format}
// snapshot".
std::string bundled_label(const BundledSource& archive);
SourceData bundled_to_source(const BundledSource& archive, bool proxy);

// One ratings cache file: its set (upper case), format (as in the file name) and ratings.
struct CachedDownload {
    std::string set;
    std::string format;
    std::shared_ptr<const RatingsMap> ratings;
};

// The readable "ratings_{set}_{format}.json" files of a folder, sorted by set, format and path.
// Nothing is reported: an unusable folder or file is simply absent.
std::vector<CachedDownload> cached_sources_at(const std::filesystem::path& directory);
// The same, read again only when a file of those names was added, removed, replaced or written
// since the last read of the folder (a file changed in the last seconds is always read again).
std::vector<CachedDownload> cached_sources_kept(const std::filesystem::path& directory);

}  // namespace tavo_draft::sources
