/*
 * Turns a folder of JSON pack files into a map from normalized card name to labelled ratings. The
 * loading functions form a chain that fills in the support folder, then the built-in policy, and
 * ends in the one that lists the folder and hands each path to PackFile::load. There a pack must
 * pass the policy, the digest check and a fresh derivation from its payload before its rows are
 * merged. A refused file leaves a notice and the others still load. load_supplemental_ratings
 * keeps only the ratings and remembers them for as long as the folder's stamp stays the same.
 */
#include "draft/ratings/supplemental_loader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <tuple>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "draft/ratings/consensus.hpp"
#include "draft/ratings/folder_stamp.hpp"
#include "draft/ratings/provider_parsers.hpp"
#include "draft/ratings/ratings_fetch.hpp"
#include "draft/ratings/tier_parsers.hpp"

namespace tavo_draft {
namespace fs = std::filesystem;
namespace json = tavo_base::json;
using tavo_base::text::ascii_lower;

namespace {

// A path as text, each byte that is not part of valid UTF-8 shown as U+FFFD.
std::string display_path(const fs::path& path) {
    const std::string& raw = path.native();
    if (tavo_base::text::is_valid_utf8(raw)) return raw;
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        const auto b = static_cast<unsigned char>(raw[i]);
        // The lead byte gives the length of the sequence; 0 marks a byte that cannot start one.
        const std::size_t len = b < 0x80             ? 1
                                : (b & 0xE0) == 0xC0 ? 2
                                : (b & 0xF0) == 0xE0 ? 3
                                : (b & 0xF8) == 0xF0 ? 4
                                                     : 0;
        // A length of 0 must be excluded, or `i` would not advance. The size test catches a
        // sequence cut off at the end of the path.
        if (len != 0 && i + len <= raw.size() &&
            tavo_base::text::is_valid_utf8(std::string_view(raw).substr(i, len))) {
            out.append(raw, i, len);
            i += len;
        } else {
            // Only one byte is skipped, so reading resumes at the very next one. The bytes 61 E2
            // 82 62 give "a", two replacement characters and "b": E2 promises three bytes that are
            // not valid together, and 82 cannot start a sequence.
            out += "\uFFFD";
            ++i;
        }
    }
    return out;
}

// "json" after the last dot of a name that does not begin with that dot.
bool json_extension(const fs::path& path) {
    const std::string name = path.filename().native();
    // "a.b.json" passes; ".json" and "a.JSON" do not. The same test picks the files for the folder
    // stamp, so the stamp and the load look at the same names.
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 &&
           name.compare(dot + 1, std::string::npos, "json") == 0;
}

bool usable(const SupplementalRating& r) {
    // A score outside the range does not rule a rating out: with a score of 7 it still counts if
    // grade_score accepts its grade.
    if (r.score && *r.score >= 0 && *r.score <= 5) return true;  // NaN fails both comparisons
    return r.grade && grade_score(*r.grade);
}

// One file, treated in full; a notice when it is refused.
class PackFile {
  public:
    // Keeps views and references, not copies, so the object must not outlive the arguments it was
    // built from.
    PackFile(std::string_view set, std::string_view format, std::optional<std::string_view> today,
             const evidence::Policy& policy, const SupplementalSettings& settings)
        : m_set(set), m_format(format), m_today(today), m_policy(policy), m_settings(settings) {}

    // Merges the file's ratings into `out`; the notice when the file is refused.
    std::optional<std::string> load(const fs::path& path, SupplementalMap& out) const {
        const std::string shown = display_path(path);
        const auto notice = [&shown](std::string_view text) {
            return fmt::format("{}: {}", shown, text);
        };
        auto bytes = tavo_base::read_file(path, k_max_supplemental_file_bytes);
        if (!bytes) return notice("unreadable: " + bytes.error());
        const auto node = json::parse_node(*bytes);
        if (!node) return notice("malformed JSON: " + node.error());
        // Looks at the set before the full read, so a file for another set is passed over without
        // a notice even if the rest of it is malformed.
        if (node->kind == json::Kind::Object) {
            const json::Node* set = node->find("set");
            if (set != nullptr && set->kind == json::Kind::String &&
                ascii_lower(set->string) != ascii_lower(m_set)) {
                return std::nullopt;
            }
        }
        // A file holds one pack. A list of packs, which supplemental_ratings_from_json accepts, is
        // refused here as malformed.
        const auto pack = SupplementalRatingPack::read_json(*node);
        if (!pack) return notice("malformed pack: " + pack.error());
        // Both values are dereferenced for the binding below.
        if (!pack->snapshot || !pack->content_sha256) {
            return notice(
                fmt::format("supplemental source '{}' denied: immutable snapshot metadata required",
                            pack->source));
        }
        const std::string format = pack->format.value_or("PremierDraft");
        // Another format is no refusal, so no notice is given.
        if (ascii_lower(format) != ascii_lower(m_format)) return std::nullopt;
        const evidence::SourceBinding binding{pack->label(), *pack->snapshot, *pack->content_sha256,
                                              pack->set, format};
        // Two capabilities are needed, to take the pack in and to derive scores from it. The
        // digest from this first call is not used.
        if (auto ingest = m_policy.preflight(binding, evidence::Capability::Ingest, m_today);
            !ingest) {
            return notice(ingest.error().message());
        }
        const auto expected =
            m_policy.preflight(binding, evidence::Capability::DeriveScore, m_today);
        if (!expected) return notice(expected.error().message());
        if (!pack->provider_payload) return notice("verified provider payload required");
        // The payload is checked against the digest preflight returned. For a source with a policy
        // entry that is the entry's digest, not merely the one the pack claims.
        if (auto verified = evidence::verify_bytes(*expected, *pack->provider_payload); !verified) {
            return notice(verified.error().message());
        }
        // Parses the payload again to see what the ratings ought to be. No value means that no
        // parser serves this pair of label and source.
        const auto derived = supplemental_ratings_from_provider_payload(
            pack->label(), pack->source, *pack->provider_payload, m_settings);
        if (!derived) return notice("source metadata does not match canonical source id");
        // Compares whole lists, so the pack must hold the same ratings in the same order as the
        // parser gives them, notes included.
        if (*derived != pack->ratings)
            return notice("derived ratings do not match verified provider payload");
        // Being denied this capability does not refuse the file; it only removes the notes from
        // its rows.
        const bool quote_notes =
            m_policy.preflight(binding, evidence::Capability::QuoteNotes, m_today).has_value();
        // Reads the bytes once more to drop unusable ratings and normalize the names. The rows go
        // into a separate map first, so a failure here leaves `out` untouched.
        auto map =
            supplemental_ratings_from_json(*bytes);  // the bytes read as JSON are valid UTF-8
        if (!map) return notice("malformed ratings: " + map.error());
        for (auto& [key, rows] : *map) {
            // Rows of earlier files for the same card stay, and the new ones are added after them.
            auto& target = out[key];
            for (auto& [label, rating] : rows) {
                if (!quote_notes) rating.note.reset();
                target.emplace_back(std::move(label), std::move(rating));
            }
        }
        return std::nullopt;
    }

  private:
    std::string_view m_set;
    std::string_view m_format;
    std::optional<std::string_view> m_today;
    const evidence::Policy& m_policy;
    const SupplementalSettings& m_settings;
};

// "AetherHub Pro (" + a reviewer's name + ")", 30 characters in all.
bool is_aetherhub_pro_label(const std::optional<std::string>& label) {
    // The opening text takes 15 bytes and the closing bracket 1, which leaves exactly 14 for the
    // name. An unset label gives false.
    return label && label->size() == 30 && ascii_lower(*label).starts_with("aetherhub pro (") &&
           label->ends_with(')');
}

}  // namespace

Result<SupplementalMap> supplemental_ratings_from_json(std::string_view text) {
    auto packs = read_supplemental_input(text);
    if (!packs) return tavo_base::fail(packs.error());
    SupplementalMap out;
    for (SupplementalRatingPack& pack : *packs) {
        // A pack with a blank source or set is skipped silently; the others in the list still
        // count.
        if (tavo_base::text::trim(pack.source).empty() || tavo_base::text::trim(pack.set).empty())
            continue;
        const std::string label = pack.label();
        for (SupplementalRating& rating : pack.ratings) {
            if (!usable(rating)) continue;
            // The key is computed before the rating is moved from. Names that normalize alike
            // share one list of rows.
            out[normalize_card_name(rating.name)].emplace_back(label, std::move(rating));
        }
    }
    return out;
}

std::optional<std::vector<SupplementalRating>> supplemental_ratings_from_provider_payload(
    std::string_view source_id, std::string_view source, std::string_view payload,
    const SupplementalSettings& settings) {
    // Both texts must match, since one id can stand for several lists: "aetherhub" gives the AI or
    // the pro list depending on the source text.
    const std::string id = ascii_lower(source_id);
    const std::string name = ascii_lower(source);
    if (id == "draftsim" && name == "draftsim") return parse_draftsim_ratings(payload);
    if (id == "aetherhub" && name == "aetherhub ai (mtga assistant)") {
        return parse_aetherhub_ratings(payload).ai;
    }
    // The label test comes first because it also rules out an unset setting, which the next line
    // dereferences.
    if (id == "aetherhub" && is_aetherhub_pro_label(settings.aetherhub_pro_source) &&
        name == ascii_lower(*settings.aetherhub_pro_source)) {
        return parse_aetherhub_ratings(payload).pro;
    }
    if (id == "card-game-base" && name == "card game base")
        return parse_cardgamebase_tier_list(payload);
    if (id == "community-sheet" && name == "community-sheet")
        return parse_community_tier_sheet(payload);
    if (id == "limited-level-ups" && name == "limited level-ups") {
        return parse_limitedlevelups_tier_list(payload);
    }
    return std::nullopt;
}

SupplementalLoad load_supplemental_ratings_checked_from_dir_with_policy(
    std::string_view set, std::string_view format, std::optional<std::string_view> today,
    const fs::path& dir, const evidence::Policy& policy, const SupplementalSettings& settings) {
    SupplementalLoad out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that does not exist is an ordinary case and gives an empty result without a notice.
    if (ec == std::errc::no_such_file_or_directory) return out;
    if (ec) {
        out.notices.push_back("cannot read supplemental directory: " + ec.message());
        return out;
    }
    // The listing reads names only: an entry that cannot be opened is refused on its own below.
    // A failing read of the folder itself ends the listing with the names gathered so far.
    std::vector<fs::path> paths;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (json_extension(it->path())) paths.push_back(it->path());
    }
    // Directory order is unspecified. Sorting fixes the order of a card's rows and decides which
    // files fall within the limit.
    std::sort(paths.begin(), paths.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    const PackFile file(set, format, today, policy, settings);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Counts every .json file, including those for other sets. Indexes 0 to 255 are loaded;
        // the 257th file and each one after it gets its own notice.
        if (i >= k_max_supplemental_files) {
            out.notices.push_back(
                fmt::format("{}: refused: the folder holds more than {} rating files",
                            display_path(paths[i]), k_max_supplemental_files));
            continue;
        }
        if (auto notice = file.load(paths[i], out.ratings))
            out.notices.push_back(std::move(*notice));
    }
    return out;
}

SupplementalLoad load_supplemental_ratings_checked_from_dir(std::string_view set,
                                                            std::string_view format,
                                                            std::optional<std::string_view> today,
                                                            const fs::path& dir,
                                                            const SupplementalSettings& settings) {
    const auto policy = evidence::Policy::from_json(evidence::builtin_policy_text());
    // Without a policy no file can be judged, so the parse error is the only notice and the map
    // stays empty.
    if (!policy) return {{policy.error().message()}, {}};
    return load_supplemental_ratings_checked_from_dir_with_policy(set, format, today, dir, *policy,
                                                                  settings);
}

SupplementalLoad load_supplemental_ratings_checked(std::string_view set, std::string_view format,
                                                   std::optional<std::string_view> today,
                                                   const SupplementalSettings& settings) {
    const auto support = support_dir();
    // No support folder is not an error, so there is no notice either.
    if (!support) return {};
    return load_supplemental_ratings_checked_from_dir(set, format, today,
                                                      *support / "draft-ratings", settings);
}

namespace {

// A load's set, format, day and pro list, and the folder.
using KeptKey = std::tuple<std::string, std::string, std::string, std::string,
                           std::optional<std::string>>;

}  // namespace

SupplementalMap load_supplemental_ratings(std::string_view set, std::string_view format,
                                          const SupplementalSettings& settings) {
    // Held in a named string because the loader takes the day as a view. It is also part of the
    // key, so a new day brings a new load and dated entries are judged afresh.
    const std::string today = evidence::trusted_today();
    const auto support = support_dir();
    if (!support) return {};
    const fs::path dir = *support / "draft-ratings";
    // The packs are read and verified again only when a pack file was added, removed, replaced
    // or written since the last load of the same set, format, day and pro list.
    const auto load = [&] {
        return load_supplemental_ratings_checked_from_dir(set, format, today, dir, settings)
            .ratings;
    };
    // A folder that cannot be listed gives no ratings, only a notice, which is dropped here.
    const std::optional<FolderStamp> stamp = folder_stamp(dir, json_extension);
    if (!stamp) return {};
    // Never destroyed: detached threads may resolve ratings while the process exits.
    static auto& kept = *new StampedMemo<KeptKey, SupplementalMap>(16);
    // Four of the five parts are strings, so two swapped by mistake would still compile. Set and
    // format go in as written: "lci" and "LCI" are kept apart, although the loader compares them
    // ignoring case.
    const KeptKey key(dir.native(), std::string(set), std::string(format), today,
                      settings.aetherhub_pro_source);
    return kept.get(key, *stamp, load);
}

}  // namespace tavo_draft
