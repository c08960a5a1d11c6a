#pragma once
// Which supplemental rating sources may be used, and for what: a policy of allowed bindings
// (publisher, snapshot, set, format, content digest) with the uses each grants and an optional
// window of dates, and a default decision for every other binding. Pure: no files, no state.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo_draft::evidence {

enum class Capability {
    Ingest,
    DeriveScore,
    Evaluate,
    Train,
    RedistributeRaw,
    RedistributeDerived,
    QuoteNotes,
};

// "Ingest", "DeriveScore", ... as error messages name them.
std::string_view display_name(Capability capability);

enum class DefaultDecision { Deny, PublicRankings };

class PolicyError {
  public:
    enum class Kind {
        Malformed,
        UnknownSource,
        SnapshotMismatch,
        ContentHashMismatch,
        NotYetValid,
        Expired,
        CapabilityDenied,
        MissingEvaluationDate,
        InvalidDate,
        DuplicateBinding,
    };

    static PolicyError malformed(std::string_view detail);
    static PolicyError unknown_source(std::string_view source_id);
    static PolicyError snapshot_mismatch(std::string_view expected, std::string_view claimed);
    static PolicyError content_hash_mismatch(std::string_view expected, std::string_view computed);
    static PolicyError not_yet_valid(std::string_view date);
    static PolicyError expired(std::string_view date);
    static PolicyError capability_denied(Capability capability);
    static PolicyError missing_evaluation_date();
    static PolicyError invalid_date(std::string_view text);
    static PolicyError duplicate_binding(std::string_view source_id, std::string_view snapshot,
                                         std::string_view set, std::string_view format);

    Kind kind() const { return m_kind; }
    // The display form, such as "source capability denied: Train".
    const std::string& message() const { return m_message; }

  private:
    PolicyError(Kind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    std::string m_message;
};

template <class T>
using PolicyResult = std::expected<T, PolicyError>;

// The claim a caller checks: who published the data, which snapshot, for which set and format,
// and the digest of its content (may be empty).
struct SourceBinding {
    std::string source_id;
    std::string snapshot;
    std::string content_sha256;
    std::string set;
    std::string format;
};

struct PolicyEntry {
    std::string source;
    std::string source_id;  // a copy of `source` when the file leaves it empty
    std::string snapshot;
    std::string content_sha256;
    std::string set;
    std::string format;
    std::optional<std::string> valid_from;   // first day of validity, YYYY-MM-DD
    std::optional<std::string> valid_until;  // first day it no longer holds
    std::vector<Capability> capabilities;

    bool bounded() const { return valid_from || valid_until; }
};

class Policy {
  public:
    // Strict reading: unknown, repeated or missing keys and wrong types are `Malformed`.
    static PolicyResult<Policy> from_json(std::string_view text);

    // The content digest the caller's content must have, when the binding may be used for the
    // capability on the evaluation date (YYYY-MM-DD).
    PolicyResult<std::string> preflight(const SourceBinding& binding, Capability capability,
                                        std::optional<std::string_view> evaluation_date) const;

    std::uint32_t version() const { return m_version; }
    DefaultDecision default_decision() const { return m_default; }
    const std::vector<PolicyEntry>& entries() const { return m_entries; }

  private:
    std::uint32_t m_version = 0;
    DefaultDecision m_default = DefaultDecision::Deny;
    std::vector<PolicyEntry> m_entries;
};

// The SHA-256 of `content` in lower-case hex must equal `expected` exactly.
PolicyResult<void> verify_bytes(std::string_view expected, std::string_view content);

// Today's date on the system clock in UTC, YYYY-MM-DD.
std::string trusted_today();

// The built-in source policy text.
std::string_view builtin_policy_text();

}  // namespace tavo_draft::evidence
