/*
 * Turns manifest text into records and back, and holds the records to the catalog's rules. Reading
 * goes from the manifest down through sets and platforms to payload references and checks only
 * shape and types, so a parsed manifest still has to go through `validate_manifest`. That walks
 * the same tree from the top and returns the first broken rule as its error. Once payload bytes
 * are at hand, `check_digest` compares them with their reference. The functions share no state;
 * results travel as return values.
 */
#include "draft/catalog/manifest.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/hash.hpp"
#include "base/time.hpp"
#include "draft/catalog/text_rules.hpp"

namespace tavo_draft::catalog {

using tavo_base::fail;
using tavo_base::Result;
using tavo_base::json::Node;
using tavo_base::json::ObjectReader;

// ---- Reading and writing ----

Result<PayloadRef> PayloadRef::read_json(const Node& node) {
    // Members outside this list make the read fail, so a new field needs its name here, a `get`
    // below and a line in `to_json`.
    const auto r = TAVO_TRY(ObjectReader::open(node, "PayloadRef", {"path", "sha256", "bytes"}));
    TAVO_TRY(r.finish());
    PayloadRef ref;
    ref.path = TAVO_TRY(r.get<std::string>("path"));
    ref.sha256 = TAVO_TRY(r.get<std::string>("sha256"));
    ref.bytes = TAVO_TRY(r.get<std::uint64_t>("bytes"));
    return ref;
}

nlohmann::ordered_json PayloadRef::to_json() const {
    // `ordered_json` keeps insertion order, so the order of these assignments is the order of the
    // keys in the written text.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = path;
    out["sha256"] = sha256;
    out["bytes"] = bytes;
    return out;
}

Result<PlatformRefs> PlatformRefs::read_json(const Node& node) {
    const auto r =
        TAVO_TRY(ObjectReader::open(node, "PlatformRefs", {"identity_count", "power", "metadata"}));
    TAVO_TRY(r.finish());
    PlatformRefs refs;
    refs.identity_count = TAVO_TRY(r.get<std::uint64_t>("identity_count"));
    // Nested records are read as strictly as the outer one: an extra member inside `power` fails
    // the whole read.
    refs.power = TAVO_TRY(r.get<PayloadRef>("power"));
    refs.metadata = TAVO_TRY(r.get<PayloadRef>("metadata"));
    return refs;
}

nlohmann::ordered_json PlatformRefs::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["identity_count"] = identity_count;
    out["power"] = power.to_json();
    out["metadata"] = metadata.to_json();
    return out;
}

Result<CatalogSet> CatalogSet::read_json(const Node& node) {
    const auto r = TAVO_TRY(ObjectReader::open(
        node, "CatalogSet",
        {"code", "name", "released", "art", "formats", "status", "recommended", "prerelease",
         "source_revision", "methodology_version", "required_capabilities", "minimum_schema",
         "card_count", "native", "browser"}));
    TAVO_TRY(r.finish());
    CatalogSet set;
    set.code = TAVO_TRY(r.get<std::string>("code"));
    set.name = TAVO_TRY(r.get<std::string>("name"));
    set.released = TAVO_TRY(r.get<std::string>("released"));
    set.art = TAVO_TRY(r.get<std::string>("art"));
    set.formats = TAVO_TRY(r.get<std::vector<std::string>>("formats"));
    set.status = TAVO_TRY(r.get<std::string>("status"));
    set.recommended = TAVO_TRY(r.get<bool>("recommended"));
    // The one member that may be absent, which reads as false. An explicit null is still refused,
    // and writing the set back adds the member.
    set.prerelease = TAVO_TRY(r.get_or<bool>("prerelease", false));
    set.source_revision = TAVO_TRY(r.get<std::string>("source_revision"));
    set.methodology_version = TAVO_TRY(r.get<std::string>("methodology_version"));
    set.required_capabilities = TAVO_TRY(r.get<std::vector<std::string>>("required_capabilities"));
    set.minimum_schema = TAVO_TRY(r.get<std::uint32_t>("minimum_schema"));
    set.card_count = TAVO_TRY(r.get<std::uint64_t>("card_count"));
    set.native = TAVO_TRY(r.get<PlatformRefs>("native"));
    set.browser = TAVO_TRY(r.get<PlatformRefs>("browser"));
    return set;
}

nlohmann::ordered_json CatalogSet::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["code"] = code;
    out["name"] = name;
    out["released"] = released;
    out["art"] = art;
    out["formats"] = formats;
    out["status"] = status;
    out["recommended"] = recommended;
    out["prerelease"] = prerelease;
    out["source_revision"] = source_revision;
    out["methodology_version"] = methodology_version;
    out["required_capabilities"] = required_capabilities;
    out["minimum_schema"] = minimum_schema;
    out["card_count"] = card_count;
    out["native"] = native.to_json();
    out["browser"] = browser.to_json();
    return out;
}

tavo_base::Result<std::string> CatalogSet::to_json_text() const {
    return tavo_base::json::dump(to_json());
}

bool CatalogSet::compatible() const {
    // `all_of` is true for an empty list, so a set that requires nothing counts as known. One
    // unfamiliar name among several is enough to make the set incompatible.
    const bool capabilities_known =
        std::all_of(required_capabilities.begin(), required_capabilities.end(),
                    [](const std::string& c) { return c == "limited-v1"; });
    // This is a separate question from validity: a set with status "retired" passes
    // `validate_manifest` and yet is not compatible.
    return minimum_schema <= 1 && capabilities_known &&
           (status == "reviewed" || status == "provisional");
}

Result<CatalogManifest> CatalogManifest::read_json(const Node& node) {
    const auto r = TAVO_TRY(ObjectReader::open(
        node, "CatalogManifest", {"schema_version", "generation", "published_at", "sets"}));
    TAVO_TRY(r.finish());
    CatalogManifest manifest;
    manifest.schema_version = TAVO_TRY(r.get<std::uint32_t>("schema_version"));
    manifest.generation = TAVO_TRY(r.get<std::uint64_t>("generation"));
    manifest.published_at = TAVO_TRY(r.get<std::string>("published_at"));
    manifest.sets = TAVO_TRY(r.get<std::vector<CatalogSet>>("sets"));
    return manifest;
}

// A success here says nothing about the values: text with schema version 2 or generation 0 parses,
// and is refused only by `validate_manifest`.
Result<CatalogManifest> CatalogManifest::parse(std::string_view text) {
    const Node node = TAVO_TRY(tavo_base::json::parse_node(text));
    return read_json(node);
}

// ---- Dates and timestamps ----

namespace {

// Reads `count` decimal digits at `pos`; -1 when any is missing.
int digits_at(std::string_view s, std::size_t pos, std::size_t count) {
    // Checked before the loop so that no index runs past the end. Values are never negative, so -1
    // cannot be mistaken for a number; "07" gives 0 and then 0 * 10 + 7 = 7.
    if (pos + count > s.size()) return -1;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

bool is_date_at(std::string_view s) {
    // Looks at the first ten characters only and ignores what follows, which lets a timestamp use
    // it for its date part. The length test must come first, as the two index reads depend on it.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
    tavo_base::time::CivilTime t;
    t.year = digits_at(s, 0, 4);
    t.month = digits_at(s, 5, 2);
    t.day = digits_at(s, 8, 2);
    // The sign tests keep a failed digit read away from the calendar check, which then refuses
    // dates such as 2026-02-30.
    return t.year >= 0 && t.month >= 0 && t.day >= 0 && tavo_base::time::is_valid_civil(t);
}

}  // namespace

bool is_calendar_date(std::string_view text) {
    // Without the exact length, a whole timestamp would pass as a date.
    return text.size() == 10 && is_date_at(text);
}

std::optional<int> rfc3339_offset_minutes(std::string_view s) {
    // full-date "T" HH:MM:SS [.fraction] ("Z" / ("+" / "-") HH:MM); T and Z in either case.
    if (s.size() < 20 || !is_date_at(s) || (s[10] != 'T' && s[10] != 't')) return std::nullopt;
    // The shortest accepted text, such as "2026-11-24T16:44:28Z", has 20 characters, so after the
    // length test above the fixed positions up to 19 can be read.
    if (s[13] != ':' || s[16] != ':') return std::nullopt;
    const int hour = digits_at(s, 11, 2);
    const int minute = digits_at(s, 14, 2);
    const int second = digits_at(s, 17, 2);
    // Second 60 is let through because RFC 3339 allows leap seconds. The tests below zero catch
    // fields that are not digits.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    if (s[pos] == '.') {
        // `start` is the first position after the point, so "28.Z" leaves `pos` equal to it and is
        // refused. The fraction's digits are checked but not kept.
        const std::size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) return std::nullopt;
    }
    const std::string_view zone = s.substr(pos);
    if (zone == "Z" || zone == "z") return 0;
    // If the digits ran to the end of the text, `zone` is empty and fails here. Anything after a
    // complete offset fails too, since the length must be exactly six.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
        return std::nullopt;
    }
    const int offset_hours = digits_at(zone, 1, 2);
    const int offset_minutes = digits_at(zone, 4, 2);
    if (offset_hours < 0 || offset_hours > 23 || offset_minutes < 0 || offset_minutes > 59) {
        return std::nullopt;
    }
    // "+01:00" gives 1 * 60 + 0 = 60 and "-05:30" gives -330. "-00:00" comes out as 0, the same as
    // "Z".
    const int offset = offset_hours * 60 + offset_minutes;
    return zone[0] == '-' ? -offset : offset;
}

// ---- Validation ----

bool is_catalog_code(std::string_view code) {
    return code.size() >= 2 && code.size() <= 8 &&
           std::all_of(code.begin(), code.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        // On the last segment `slash` is `npos`, so the count is huge and `substr` cuts it to the
        // end of the path. A leading or trailing slash yields an empty segment. The segments are
        // views into the caller's text.
        segments.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) return segments;
        start = slash + 1;
    }
}

bool is_payload_path(std::string_view path, std::string_view code, std::string_view platform,
                     std::string_view kind) {
    const auto segments = split_path(path);
    const std::string file = std::string(platform) + "-" + std::string(kind) + ".json";
    // "/catalog/v1/releases/{64 hex}/FRA/native-power.json" splits into seven segments, the first
    // empty because of the leading slash. The count is tested first, as the indexes depend on it.
    return segments.size() == 7 && segments[0].empty() && segments[1] == "catalog" &&
           segments[2] == "v1" && segments[3] == "releases" && is_hex64(segments[4]) &&
           segments[5] == code && segments[6] == file;
}

Result<void> validate_texts(const CatalogSet& set) {
    TAVO_TRY(validate_string(set.name, "catalog name", 128));
    if (!is_calendar_date(set.released)) return fail("invalid released date");
    if (!is_scryfall_image_url(set.art)) return fail(set.code + " art URL is not a Scryfall URL");
    if (set.formats.empty() || set.card_count == 0)
        return fail("invalid catalog entry " + set.code);
    // Holds views into `set.formats`, which does not change during the loop. Names are compared
    // byte by byte, so a difference in case makes a different format.
    std::unordered_set<std::string_view> formats;
    for (const auto& format : set.formats) {
        TAVO_TRY(validate_string(format, "format", 64));
        if (!formats.insert(format).second) return fail(set.code + " contains duplicate format");
    }
    // Only the form of the status is checked, so an unfamiliar value in one set does not fail the
    // whole manifest.
    return validate_string(set.status, "catalog status", 32);
}

Result<void> validate_flags_and_method(const CatalogSet& set) {
    // Together with the prerelease rule below, this means that a prerelease set can never be
    // recommended.
    if (set.status == "provisional" && set.recommended) {
        return fail(set.code + " provisional catalog cannot be recommended");
    }
    if (!is_hex64(set.source_revision)) {
        return fail(set.code + " source_revision must be 64 lowercase hex characters");
    }
    TAVO_TRY(validate_string(set.methodology_version, "methodology_version", 128));
    for (const auto& capability : set.required_capabilities) {
        TAVO_TRY(validate_string(capability, "required capability", 64));
    }
    if (set.prerelease && set.status != "provisional") {
        return fail(set.code + " prerelease catalog must be provisional");
    }
    return {};
}

Result<void> validate_set(const CatalogSet& set) {
    TAVO_TRY(validate_texts(set));
    TAVO_TRY(validate_flags_and_method(set));
    // A provisional prerelease set may have no native variant yet.
    const bool native_may_be_empty = set.prerelease && set.native.identity_count == 0;
    // The native count may exceed the card count, as 300 does for 280 cards, but the browser count
    // must equal it. Testing `prerelease` alone is enough above, because the flag checks have
    // already tied it to the provisional status.
    const bool native_ok = native_may_be_empty || set.native.identity_count >= set.card_count;
    if (!native_ok || set.browser.identity_count != set.card_count) {
        return fail(set.code + " identity count mismatch");
    }
    TAVO_TRY(validate_platform_refs(set.code, "native", set.native, native_may_be_empty));
    return validate_platform_refs(set.code, "browser", set.browser, false);
}

}  // namespace

Result<void> validate_ref(std::string_view code, std::string_view platform, std::string_view kind,
                          const PayloadRef& ref, bool allow_empty) {
    // `allow_empty` relaxes only the zero-length rule; the path and the digest must be well formed
    // even then. The size limit is inclusive: 8,388,608 bytes pass and one more fails.
    const bool ok = is_payload_path(ref.path, code, platform, kind) && is_hex64(ref.sha256) &&
                    ref.bytes <= k_max_payload_bytes && (ref.bytes != 0 || allow_empty);
    if (!ok) return fail("invalid immutable payload reference " + ref.path);
    return {};
}

Result<void> validate_platform_refs(std::string_view code, std::string_view platform,
                                    const PlatformRefs& refs, bool allow_empty) {
    // Matters to direct callers. Through `validate_set` a zero count that is not allowed has
    // already been reported as a count mismatch.
    if (!allow_empty && refs.identity_count == 0) {
        return fail(std::string(code) + " " + std::string(platform) + " identity count is zero");
    }
    TAVO_TRY(validate_ref(code, platform, "power", refs.power, allow_empty));
    return validate_ref(code, platform, "metadata", refs.metadata, allow_empty);
}

Result<void> validate_manifest(const CatalogManifest& manifest) {
    if (manifest.schema_version != 1 || manifest.generation == 0 || manifest.sets.empty()) {
        return fail("invalid manifest schema or generation");
    }
    const auto offset = rfc3339_offset_minutes(manifest.published_at);
    if (!offset) return fail("invalid published_at RFC3339 timestamp");
    // "+00:00" passes just as "Z" does, while a well-formed "+01:00" gives 60 and stops here with
    // its own message.
    if (*offset != 0) return fail("published_at must be UTC");
    std::unordered_set<std::string_view> codes;
    for (const auto& set : manifest.sets) {
        // The code is checked before `validate_set`, which builds expected paths and error texts
        // from it. `insert` reports false for a code already seen.
        if (!is_catalog_code(set.code) || !codes.insert(set.code).second) {
            return fail("invalid or duplicate catalog code");
        }
        TAVO_TRY(validate_set(set));
    }
    return {};
}

Result<void> check_digest(std::string_view bytes, const PayloadRef& ref) {
    // Comparing lengths first avoids hashing a payload that cannot match.
    if (bytes.size() != ref.bytes || tavo_base::sha256_hex(bytes) != ref.sha256) {
        return fail("payload reference mismatch: " + ref.path);
    }
    return {};
}

}  // namespace tavo_draft::catalog
