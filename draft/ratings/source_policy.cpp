/*
 * Reads a source policy from JSON, validates it as a whole, and then answers whether a binding may
 * be used for one capability on one date. Policy::from_json does the strict reading in two steps,
 * shape first and meaning second, so a Policy built by it has unique bindings and well-formed
 * windows. Policy::preflight looks for the entry that matches the binding, falls back to the
 * default decision if there is none, and returns a digest; the caller then passes that digest with
 * the content to verify_bytes. Dates travel as text and are compared as day numbers. Failures come
 * back as PolicyError values.
 */
#include "draft/ratings/source_policy.hpp"

#include <fmt/format.h>

#include <array>
#include <set>
#include <tuple>
#include <utility>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace tavo_draft::evidence {
namespace json = tavo_base::json;
using Kind = PolicyError::Kind;

namespace {

// The position in this table is the numeric value of the Capability: read_capability casts an
// index to the enum and display_name casts back. A new capability must therefore take the same
// place in both. The first string is the JSON spelling, the second the one used in error messages.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> k_capabilities{{
    {"ingest", "Ingest"},
    {"derive_score", "DeriveScore"},
    {"evaluate", "Evaluate"},
    {"train", "Train"},
    {"redistribute_raw", "RedistributeRaw"},
    {"redistribute_derived", "RedistributeDerived"},
    {"quote_notes", "QuoteNotes"},
}};

// The LCI entry's digest is the SHA-256 of the built-in LCI archive that carries the snapshot
// (a test keeps the two together). No HOB snapshot ships yet, so its entry pins the digest of the
// snapshot's own name: no real content matches it until that snapshot is supplied.
constexpr std::string_view k_builtin_policy = R"({
  "version": 1,
  "default": "public_rankings",
  "entries": [
    {
      "source": "17lands",
      "source_id": "17lands",
      "snapshot": "public-datasets-lci-premierdraft-2023-12-27",
      "content_sha256": "2c8da06735337e0feb451918011376bc650e4ef621db031af49729912310fc18",
      "set": "LCI",
      "format": "PremierDraft",
      "capabilities": ["ingest", "derive_score", "evaluate", "redistribute_derived", "quote_notes"]
    },
    {
      "source": "17lands",
      "source_id": "17lands",
      "snapshot": "public-datasets-hob-premierdraft-2026-09-03",
      "content_sha256": "eea6cc38937c4f5f96fd359ccc8e4289370b81febd8f6afd2fe37069f800a706",
      "set": "HOB",
      "format": "PremierDraft",
      "valid_from": "2026-09-03",
      "capabilities": ["ingest", "derive_score", "evaluate", "redistribute_derived",
                       "redistribute_raw", "quote_notes"]
    }
  ]
}
)";

// Text made of whitespace alone counts as blank, so a field can't pass the required checks with
// spaces.
bool blank(std::string_view s) {
    return tavo_base::text::trim(s).empty();
}

// A calendar date written YYYY-MM-DD; absent for any other text.
std::optional<std::int64_t> parse_date(std::string_view text) {
    // The length is tested first, which keeps the fixed positions used below in range. "2026-9-3"
    // fails here because it has just 8 characters.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    // Start and length of year, month and day within the ten characters; "2026-09-03" gives 2026,
    // 9 and 3.
    const std::pair<std::size_t, std::size_t> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
    for (int i = 0; i < 3; ++i) {
        for (std::size_t k = 0; k < spans[i].second; ++k) {
            const char c = text[spans[i].first + k];
            // Digits only, so signs and blanks inside a part are refused. With at most four digits
            // the sum can't overflow an int.
            if (c < '0' || c > '9') return std::nullopt;
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    tavo_base::time::CivilTime t;
    t.year = parts[0];
    t.month = parts[1];
    t.day = parts[2];
    // Three well-formed numbers need not name a day, for instance month 13, so this check comes
    // before the conversion.
    if (!tavo_base::time::is_valid_civil(t)) return std::nullopt;
    // A day number makes the window checks plain integer comparisons.
    return tavo_base::time::days_from_civil(t.year, t.month, t.day);
}

// The inverse of parse_date: the day number times the milliseconds of a day is midnight UTC of
// that day, so day 1 is 1970-01-02. The zero padding keeps the text in the form parse_date
// accepts.
std::string format_date(std::int64_t days) {
    const auto t = tavo_base::time::unix_ms_to_utc(days * 86'400'000);
    return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

// The match is exact and case-sensitive: "train" is accepted, "Train" is not.
tavo_base::Result<Capability> read_capability(const json::Node& node) {
    if (node.kind != json::Kind::String)
        return tavo_base::fail(json::invalid_type(node, "a capability"));
    for (std::size_t i = 0; i < k_capabilities.size(); ++i) {
        if (k_capabilities[i].first == node.string) return static_cast<Capability>(i);
    }
    std::string expected;
    for (const auto& [value, name] : k_capabilities) {
        // The first item opens with a bare backtick and later ones with a comma before it, which
        // gives a list such as `ingest`, `derive_score` without a trailing separator.
        expected += (expected.empty() ? "`" : ", `") + std::string(value) + "`";
    }
    return tavo_base::fail(fmt::format("unknown variant `{}`, expected one of {}{}", node.string,
                                       expected, json::at(node.pos)));
}

// Any other word is an error and not a silent Deny, so a misspelt default stops the whole policy
// from loading.
tavo_base::Result<DefaultDecision> read_default(const json::Node& node) {
    if (node.kind != json::Kind::String)
        return tavo_base::fail(json::invalid_type(node, "a decision"));
    if (node.string == "deny") return DefaultDecision::Deny;
    if (node.string == "public_rankings") return DefaultDecision::PublicRankings;
    return tavo_base::fail(
        fmt::format("unknown variant `{}`, expected `deny` or `public_rankings`{}", node.string,
                    json::at(node.pos)));
}

// Checks the shape of one entry and nothing more. Blank fields, the digest's form and the dates
// are judged later by from_json, which can then name them with its own error kinds.
tavo_base::Result<PolicyEntry> read_entry(const json::Node& node) {
    const auto in = TAVO_TRY(
        json::ObjectReader::open(node, "RawEntry",
                                 {"source", "source_id", "snapshot", "content_sha256", "set",
                                  "format", "valid_from", "valid_until", "capabilities"}));
    PolicyEntry e;
    e.source = TAVO_TRY(in.get<std::string>("source"));
    // May be left out; from_json then copies `source` into it before anything compares it.
    e.source_id = TAVO_TRY(in.get_or<std::string>("source_id", ""));
    e.snapshot = TAVO_TRY(in.get<std::string>("snapshot"));
    e.content_sha256 = TAVO_TRY(in.get<std::string>("content_sha256"));
    e.set = TAVO_TRY(in.get<std::string>("set"));
    e.format = TAVO_TRY(in.get<std::string>("format"));
    e.valid_from = TAVO_TRY(in.get_optional<std::string>("valid_from"));
    e.valid_until = TAVO_TRY(in.get_optional<std::string>("valid_until"));
    // Read as a raw node because each item needs its own conversion. The key is required, but an
    // empty array is accepted and gives an entry that matches its binding and grants nothing.
    const json::Node* caps = in.raw("capabilities");
    if (caps == nullptr)
        return tavo_base::fail("missing field `capabilities`" + json::at(node.pos));
    if (caps->kind != json::Kind::Array)
        return tavo_base::fail(json::invalid_type(*caps, "a sequence"));
    for (const json::Node& item : caps->items)
        e.capabilities.push_back(TAVO_TRY(read_capability(item)));
    TAVO_TRY(in.finish());
    return e;
}

// The policy as written, before from_json has checked its meaning.
struct RawPolicy {
    std::uint32_t version = 0;
    DefaultDecision decision = DefaultDecision::Deny;
    std::vector<PolicyEntry> entries;
};

// Errors are plain text here, with positions where known; from_json wraps them all as Malformed.
// The first problem ends the reading, so at most one is reported.
tavo_base::Result<RawPolicy> read_raw(std::string_view text) {
    const json::Node root = TAVO_TRY(json::parse_node(text));
    const auto in =
        TAVO_TRY(json::ObjectReader::open(root, "RawPolicy", {"version", "default", "entries"}));
    RawPolicy raw;
    raw.version = TAVO_TRY(in.get<std::uint32_t>("version"));
    // The default has to be written out: a policy without it is refused, and the Deny that
    // RawPolicy starts with is not used in its place.
    const json::Node* decision = in.raw("default");
    if (decision == nullptr) return tavo_base::fail("missing field `default`" + json::at(root.pos));
    raw.decision = TAVO_TRY(read_default(*decision));
    const json::Node* entries = in.raw("entries");
    if (entries == nullptr) return tavo_base::fail("missing field `entries`" + json::at(root.pos));
    if (entries->kind != json::Kind::Array)
        return tavo_base::fail(json::invalid_type(*entries, "a sequence"));
    for (const json::Node& item : entries->items) raw.entries.push_back(TAVO_TRY(read_entry(item)));
    TAVO_TRY(in.finish());
    return raw;
}

// An entry's window as day numbers; an invalid date is the error that names it.
struct Window {
    // An absent value leaves that side of the window open.
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> until;
};

PolicyResult<Window> entry_window(const PolicyEntry& e) {
    Window w;
    // The assignment inside the condition is intended: it stores the parsed day and tests it at
    // once. A bound that isn't given is skipped and stays absent, so absence is never an error. If
    // both dates are invalid, the start date is the one reported.
    if (e.valid_from && !(w.from = parse_date(*e.valid_from))) {
        return std::unexpected(PolicyError::invalid_date(*e.valid_from));
    }
    if (e.valid_until && !(w.until = parse_date(*e.valid_until))) {
        return std::unexpected(PolicyError::invalid_date(*e.valid_until));
    }
    return w;
}

// Folds ASCII letters only; other bytes have to be identical.
bool same_ascii(std::string_view a, std::string_view b) {
    return tavo_base::text::ascii_lower(a) == tavo_base::text::ascii_lower(b);
}

bool has(const std::vector<Capability>& caps, Capability wanted) {
    for (const Capability c : caps) {
        if (c == wanted) return true;
    }
    return false;
}

}  // namespace

std::string_view display_name(Capability capability) {
    // There is no range check, so the value has to be one of the named enumerators.
    return k_capabilities[static_cast<std::size_t>(capability)].second;
}

// The constructor is private and these factories are the way to make an error from a kind and its
// details, so each kind keeps one wording.
PolicyError PolicyError::malformed(std::string_view detail) {
    return {Kind::Malformed, fmt::format("malformed source policy: {}", detail)};
}
PolicyError PolicyError::unknown_source(std::string_view source_id) {
    return {Kind::UnknownSource, fmt::format("source policy denied unknown source {}", source_id)};
}
PolicyError PolicyError::snapshot_mismatch(std::string_view expected, std::string_view claimed) {
    return {Kind::SnapshotMismatch,
            fmt::format("source snapshot mismatch: expected {}, got {}", expected, claimed)};
}
PolicyError PolicyError::content_hash_mismatch(std::string_view expected,
                                               std::string_view computed) {
    return {Kind::ContentHashMismatch,
            fmt::format("source content hash mismatch: expected {}, got {}", expected, computed)};
}
PolicyError PolicyError::not_yet_valid(std::string_view date) {
    return {Kind::NotYetValid, fmt::format("source policy is not valid on {}", date)};
}
PolicyError PolicyError::expired(std::string_view date) {
    return {Kind::Expired, fmt::format("source policy expired on {}", date)};
}
PolicyError PolicyError::capability_denied(Capability capability) {
    return {Kind::CapabilityDenied,
            fmt::format("source capability denied: {}", display_name(capability))};
}
PolicyError PolicyError::missing_evaluation_date() {
    return {Kind::MissingEvaluationDate, "bounded source policy entry requires an evaluation date"};
}
PolicyError PolicyError::invalid_date(std::string_view text) {
    return {Kind::InvalidDate, fmt::format("invalid evaluation date: {}", text)};
}
PolicyError PolicyError::duplicate_binding(std::string_view source_id, std::string_view snapshot,
                                           std::string_view set, std::string_view format) {
    return {Kind::DuplicateBinding, fmt::format("duplicate source policy binding: {}/{}/{}/{}",
                                                source_id, snapshot, set, format)};
}

// No Policy exists until every entry has passed, so a single bad entry rejects the whole text and
// the caller never holds a partly checked policy.
PolicyResult<Policy> Policy::from_json(std::string_view text) {
    auto raw = read_raw(text);
    if (!raw) return std::unexpected(PolicyError::malformed(raw.error()));
    if (raw->version == 0)
        return std::unexpected(PolicyError::malformed("version must be positive"));
    std::set<std::tuple<std::string, std::string, std::string, std::string>> keys;
    for (PolicyEntry& e : raw->entries) {
        // This has to precede the duplicate check: an entry that omits source_id and one that
        // spells out the same name must give the same key.
        if (e.source_id.empty()) e.source_id = e.source;
        if (blank(e.source) || blank(e.snapshot) || blank(e.content_sha256) || blank(e.set) ||
            blank(e.format)) {
            return std::unexpected(
                PolicyError::malformed("source, snapshot, and content_sha256 are required"));
        }
        // Upper-case digits are refused as well, because verify_bytes compares the digest as text
        // with a lower-case one.
        if (!tavo_base::is_lower_hex(e.content_sha256, 64)) {
            return std::unexpected(
                PolicyError::malformed("content_sha256 must be 64 hexadecimal characters"));
        }
        // Folds case exactly where preflight does: publisher, set and format ignore it, the
        // snapshot doesn't. So "LCI" and "lci" collide, while snapshots "a" and "A" are two
        // bindings.
        const auto key =
            std::tuple(tavo_base::text::ascii_lower(e.source_id), e.snapshot,
                       tavo_base::text::ascii_lower(e.set), tavo_base::text::ascii_lower(e.format));
        // preflight stops at the first match, so a second entry with this key would never be
        // consulted. Digest and dates aren't part of the key: one binding can't be listed twice
        // with different windows.
        if (!keys.insert(key).second) {
            return std::unexpected(
                PolicyError::duplicate_binding(e.source_id, e.snapshot, e.set, e.format));
        }
        const auto window = entry_window(e);
        if (!window) return std::unexpected(window.error());
        // The end day is exclusive, so equal dates would leave no valid day. From 2026-09-03 until
        // 2026-09-04 is the shortest window accepted and covers one day.
        if (window->from && window->until && *window->until <= *window->from) {
            return std::unexpected(PolicyError::malformed("valid_until must be after valid_from"));
        }
    }
    Policy policy;
    policy.m_version = raw->version;
    policy.m_default = raw->decision;
    policy.m_entries = std::move(raw->entries);
    return policy;
}

// The order of the checks decides which error a caller sees: first the matching entry, then its
// dates, then the capability. Once an entry matches, the result is its own, and the default
// decision can't overrule a refusal.
PolicyResult<std::string> Policy::preflight(const SourceBinding& binding, Capability capability,
                                            std::optional<std::string_view> evaluation_date) const {
    for (const PolicyEntry& e : m_entries) {
        if (!same_ascii(e.source_id, binding.source_id) || e.snapshot != binding.snapshot ||
            !same_ascii(e.set, binding.set) || !same_ascii(e.format, binding.format)) {
            continue;
        }
        // An entry without dates needs no evaluation date, but one that is passed must still be
        // valid, so a malformed date isn't hidden by an open-ended entry.
        if (!e.bounded()) {
            if (evaluation_date && !parse_date(*evaluation_date)) {
                return std::unexpected(PolicyError::invalid_date(*evaluation_date));
            }
        } else {
            // from_json has already accepted these dates; they are parsed again because the entry
            // stores them as text.
            const auto window = entry_window(e);
            if (!window) return std::unexpected(window.error());
            // Without a date a bounded entry can't be judged, and it is refused instead of falling
            // back to today's date.
            if (!evaluation_date) return std::unexpected(PolicyError::missing_evaluation_date());
            const auto day = parse_date(*evaluation_date);
            if (!day) return std::unexpected(PolicyError::invalid_date(*evaluation_date));
            // The first day counts: with a start of 2026-09-03, the day before is too early and
            // the day itself passes.
            if (window->from && *day < *window->from) {
                return std::unexpected(PolicyError::not_yet_valid(format_date(*day)));
            }
            // The end day itself is already outside the window.
            if (window->until && *day >= *window->until) {
                return std::unexpected(PolicyError::expired(format_date(*day)));
            }
        }
        // Tested after the dates, so an expired entry reports Expired even if it also lacks the
        // capability.
        if (!has(e.capabilities, capability)) {
            return std::unexpected(PolicyError::capability_denied(capability));
        }
        // The entry's digest is returned, and the one claimed in the binding plays no part here.
        // Permission is complete only once the content has been compared with this value.
        return e.content_sha256;
    }
    if (m_default == DefaultDecision::PublicRankings) {
        // Under the open default these two uses need an entry that grants them by name; the other
        // capabilities go on to the checks below.
        if (capability == Capability::Train || capability == Capability::QuoteNotes) {
            return std::unexpected(PolicyError::capability_denied(capability));
        }
        // An entry would have guaranteed these fields through from_json; an unlisted binding has
        // had no check yet.
        if (blank(binding.source_id) || blank(binding.snapshot) || blank(binding.set) ||
            blank(binding.format)) {
            return std::unexpected(
                PolicyError::malformed("source, snapshot, set and format are required"));
        }
        if (evaluation_date && !parse_date(*evaluation_date)) {
            return std::unexpected(PolicyError::invalid_date(*evaluation_date));
        }
        // With no entry to pin a digest, the caller's own claim is handed back, empty if it made
        // none. Only its form is checked here, not whether any content has it.
        if (binding.content_sha256.empty() || tavo_base::is_lower_hex(binding.content_sha256, 64)) {
            return binding.content_sha256;
        }
        return std::unexpected(
            PolicyError::malformed("content_sha256 must be 64 lowercase hexadecimal characters"));
    }
    // The answer is already a refusal; this loop just picks the error. A publisher that has some
    // entry gets a mismatch naming the snapshot of its first entry, and one without any is
    // unknown.
    for (const PolicyEntry& e : m_entries) {
        if (same_ascii(e.source_id, binding.source_id)) {
            return std::unexpected(PolicyError::snapshot_mismatch(e.snapshot, binding.snapshot));
        }
    }
    return std::unexpected(PolicyError::unknown_source(binding.source_id));
}

// An empty expected digest never matches, so a missing digest can't pass as agreement. The
// comparison is exact, which makes an upper-case digest fail even for the right content.
PolicyResult<void> verify_bytes(std::string_view expected, std::string_view content) {
    const std::string computed = tavo_base::sha256_hex(content);
    if (!expected.empty() && computed == expected) return {};
    return std::unexpected(PolicyError::content_hash_mismatch(expected, computed));
}

std::string trusted_today() {
    // Integer division drops the time of day: 1.5 days of milliseconds, 129,600,000, gives day 1.
    // The date therefore changes at midnight UTC, not at local midnight.
    return format_date(tavo_base::time::now_ms() / 86'400'000);
}

std::string_view builtin_policy_text() {
    // A view of a constant that lives as long as the program. It is unparsed text and has to go
    // through Policy::from_json like any other policy.
    return k_builtin_policy;
}

}  // namespace tavo_draft::evidence
