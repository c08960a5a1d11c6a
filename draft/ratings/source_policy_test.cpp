/*
 * Checks the source policy from the outside: which JSON texts Policy::from_json refuses, what
 * preflight answers for a binding, a capability and a date, and when verify_bytes accepts a
 * payload. The policy texts are pasted together by policy_with and entry, so a case can add,
 * repeat or spoil a member, while binding builds a request whose defaults fit that entry. Many
 * expectations compare whole error messages, so rewording one in the policy code breaks them. The
 * built-in policy is held against the built-in LCI archive, so those two have to change together.
 */
#include "draft/ratings/source_policy.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/hash.hpp"
#include "draft/ratings/rating_archives.hpp"

namespace tavo_draft::evidence {
namespace {

// Right length and alphabet for a SHA-256 in lowercase hex. It need not be the hash of anything,
// since preflight is given no content.
const std::string k_digest(64, 'a');

// A policy text with one entry whose members are given as JSON text.
std::string policy_with(const std::string& entry_members, const std::string& decision = "deny",
                        const std::string& version = "1") {
    // The version is pasted without quotes and so reads as a number, while the decision is quoted
    // here.
    return R"({"version":)" + version + R"(,"default":")" + decision + R"(","entries":[{)" +
           entry_members + "}]}";
}

// `extra` lands after the capabilities, so it must bring its own leading comma. It may repeat a
// member already written, which is how the repeated "set" key is made.
std::string entry(const std::string& extra = "", const std::string& caps = R"(["ingest"])") {
    return R"("source":"Site","snapshot":"snap-1","content_sha256":")" + k_digest +
           R"(","set":"LCI","format":"PremierDraft","capabilities":)" + caps + extra;
}

SourceBinding binding(std::string source_id = "Site", std::string snapshot = "snap-1",
                      std::string set = "LCI", std::string digest = "") {
    // The digest comes third here but last among the parameters. Left empty, the request claims no
    // digest of its own.
    return {std::move(source_id), std::move(snapshot), std::move(digest), std::move(set),
            "PremierDraft"};
}

// Gives an accepted policy a text too, so a wrong acceptance shows as a plain mismatch and error()
// is not called on a success.
std::string error_of(const PolicyResult<Policy>& r) {
    return r ? "(accepted)" : r.error().message();
}

TEST(SourcePolicy, FromJsonRefusals) {
    const auto named = [](const std::string& id, const std::string& set,
                          const std::string& format) {
        return R"({"source":"s","source_id":")" + id + R"(","snapshot":"b","content_sha256":")" +
               k_digest + R"(","set":")" + set + R"(","format":")" + format +
               R"(","capabilities":[]})";
    };
    // The two entries differ only in letter case and share snapshot "b". They count as one
    // binding, and the message spells it as the second entry does.
    const std::string dup = R"({"version":1,"default":"deny","entries":[)" + named("a", "c", "d") +
                            "," + named("A", "C", "D") + "]}";
    // Only the first "Site", the value of "source", becomes two spaces. A source of blanks is thus
    // refused like a missing one, even with a source_id member present.
    std::string blank_source = entry(R"(,"source_id":"")");
    blank_source.replace(blank_source.find("Site"), 4, "  ");
    // An empty message marks a case where only the error kind and the common prefix are checked.
    // The case with equal dates is refused because valid_until is exclusive, so the window would
    // hold no day.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {policy_with(entry(), "deny", "0"), "malformed source policy: version must be positive"},
        {policy_with(entry(R"(,"set":" ")")), ""},  // repeated key: the reader's own message
        {policy_with(entry(R"(,"comment":"x")")), ""},
        {policy_with(blank_source),
         "malformed source policy: source, snapshot, and content_sha256 are required"},
        {policy_with(entry(R"(,"valid_from":"2026-09-03","valid_until":"2026-09-03")")),
         "malformed source policy: valid_until must be after valid_from"},
        {policy_with(entry(R"(,"valid_from":"2026-13-01")")),
         "invalid evaluation date: 2026-13-01"},
        {policy_with(entry("", R"(["ingest","sell"])")), ""},
        {policy_with(entry(), "allow"), ""},
        {dup, "duplicate source policy binding: A/b/C/D"},
    };
    for (const auto& c : cases) {
        const auto result = Policy::from_json(c.text);
        ASSERT_FALSE(result.has_value()) << c.text;
        if (c.message.empty()) {
            EXPECT_EQ(result.error().kind(), PolicyError::Kind::Malformed) << c.text;
            EXPECT_TRUE(result.error().message().starts_with("malformed source policy: "))
                << c.text;
        } else {
            EXPECT_EQ(result.error().message(), c.message) << c.text;
        }
    }
    // The length stays 64 and "A" is still a hex digit, so letter case alone causes this refusal.
    std::string upper = policy_with(entry());
    upper.replace(upper.find(k_digest), 1, "A");
    EXPECT_EQ(error_of(Policy::from_json(upper)),
              "malformed source policy: content_sha256 must be 64 hexadecimal characters");
    // The message must name the unknown key, so that whoever wrote the policy can find it.
    EXPECT_NE(error_of(Policy::from_json(policy_with(entry(R"(,"comment":"x")")))).find("comment"),
              std::string::npos);
}

TEST(SourcePolicy, AcceptedShapes) {
    // version 2, an absent source_id takes the source, snapshots differing in case are distinct.
    const std::string text = R"({"version":2,"default":"deny","entries":[{)" + entry() + "},{" +
                             entry().replace(entry().find("snap-1"), 6, "SNAP-1") + "}]}";
    const auto policy = Policy::from_json(text);
    ASSERT_TRUE(policy.has_value()) << policy.error().message();
    EXPECT_EQ(policy->version(), 2u);
    ASSERT_EQ(policy->entries().size(), 2u);
    EXPECT_EQ(policy->entries()[0].source_id, "Site");
    // Source and set match ignoring case, but the snapshot is given exactly. The binding carries
    // no digest, so the one returned comes from the entry; no date is needed because the entry has
    // no bounds.
    EXPECT_EQ(policy->preflight(binding("site", "snap-1", "lci"), Capability::Ingest, std::nullopt),
              k_digest);
}

TEST(SourcePolicy, DatedWindow) {
    const auto policy = Policy::from_json(
        policy_with(entry(R"(,"valid_from":"2026-09-03","valid_until":"2026-10-01")")));
    ASSERT_TRUE(policy.has_value()) << policy.error().message();
    // The window is half open: 2026-09-03 is the first valid day, and 2026-09-30 the last, since
    // valid_until 2026-10-01 is already expired. A date without zero padding is refused as
    // invalid.
    const struct {
        std::optional<std::string_view> date;
        std::string outcome;
    } cases[] = {
        {"2026-09-03", k_digest},
        {"2026-09-30", k_digest},
        {"2026-09-02", "source policy is not valid on 2026-09-02"},
        {"2026-10-01", "source policy expired on 2026-10-01"},
        {std::nullopt, "bounded source policy entry requires an evaluation date"},
        {"2026-9-3", "invalid evaluation date: 2026-9-3"},
    };
    for (const auto& c : cases) {
        const auto r = policy->preflight(binding(), Capability::Ingest, c.date);
        // Digest and error message share one column, so a refusal where a digest was due prints
        // its reason.
        EXPECT_EQ(r ? *r : r.error().message(), c.outcome) << c.date.value_or("(none)");
    }
}

TEST(SourcePolicy, DefaultDecisions) {
    const auto open = Policy::from_json(policy_with(entry(), "public_rankings"));
    const auto deny = Policy::from_json(policy_with(entry(), "deny"));
    ASSERT_TRUE(open.has_value() && deny.has_value());
    // The "ok:" prefix tells an acceptance with an empty digest from a refusal.
    const auto outcome = [](const Policy& p, const SourceBinding& b, Capability c) {
        const auto r = p.preflight(b, c, std::nullopt);
        return r ? "ok:" + *r : r.error().message();
    };
    // Differs from k_digest, so a returned digest can only be the one the binding claimed.
    const std::string digest(64, 'b');
    std::string upper_digest = digest;
    upper_digest[0] = 'B';
    // An unlisted source passes under the open default, but with no digest claimed there is none
    // to return.
    EXPECT_EQ(outcome(*open, binding("other", "s"), Capability::Ingest), "ok:");
    EXPECT_EQ(outcome(*open, binding("other", "s", "LCI", digest), Capability::DeriveScore),
              "ok:" + digest);
    // The open default does not extend to quoting notes, though it grants Ingest and DeriveScore
    // above.
    EXPECT_EQ(outcome(*open, binding("other", "s"), Capability::QuoteNotes),
              "source capability denied: QuoteNotes");
    EXPECT_EQ(
        outcome(*open, binding("other", "s", "LCI", upper_digest), Capability::Ingest),
        "malformed source policy: content_sha256 must be 64 lowercase hexadecimal characters");
    // A blank snapshot is refused even where an unlisted source would be let in.
    EXPECT_EQ(outcome(*open, binding("other", " "), Capability::Ingest),
              "malformed source policy: source, snapshot, set and format are required");
    // "site" finds the entry for "Site", so the answer is a snapshot mismatch, not an unknown
    // source.
    EXPECT_EQ(outcome(*deny, binding("site", "snap-2"), Capability::Ingest),
              "source snapshot mismatch: expected snap-1, got snap-2");
    // A differing set gives the same mismatch error, whose text names only the snapshots.
    EXPECT_EQ(outcome(*deny, binding("Site", "snap-1", "DSK"), Capability::Ingest),
              "source snapshot mismatch: expected snap-1, got snap-1");
    EXPECT_EQ(outcome(*deny, binding("nobody"), Capability::Ingest),
              "source policy denied unknown source nobody");
    // The binding fits the entry in full; the refusal comes from its capability list, which holds
    // only "ingest".
    EXPECT_EQ(outcome(*deny, binding(), Capability::Evaluate),
              "source capability denied: Evaluate");
}

TEST(SourcePolicy, BuiltInPolicy) {
    const auto policy = Policy::from_json(builtin_policy_text());
    ASSERT_TRUE(policy.has_value()) << policy.error().message();
    EXPECT_EQ(policy->default_decision(), DefaultDecision::PublicRankings);
    // The order matters as well as the count: LCI is read from index 0 and HOB from index 1 below.
    ASSERT_EQ(policy->entries().size(), 2u);
    const PolicyEntry& lci = policy->entries()[0];
    // The LCI snapshot's digest is that of the built-in LCI archive.
    EXPECT_EQ(lci.content_sha256, tavo_base::sha256_hex(*sources::archive_text("LCI")));
    // Snapshots are taken from the policy itself, so renaming one there does not break this test.
    const SourceBinding lci_binding{"17lands", lci.snapshot, "", "LCI", "PremierDraft"};
    const SourceBinding hob_binding{"17lands", policy->entries()[1].snapshot, "", "HOB",
                                    "PremierDraft"};
    const auto train = policy->preflight(lci_binding, Capability::Train, "2026-01-01");
    ASSERT_FALSE(train.has_value());
    EXPECT_EQ(train.error().message(), "source capability denied: Train");
    // Passing without a date shows that the LCI entry is unbounded.
    EXPECT_EQ(policy->preflight(lci_binding, Capability::QuoteNotes, std::nullopt),
              lci.content_sha256);
    // The HOB entry opens on 2026-09-03: the day before is refused as not yet valid, the day
    // itself is admitted.
    const auto early = policy->preflight(hob_binding, Capability::Ingest, "2026-09-02");
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().kind(), PolicyError::Kind::NotYetValid);
    EXPECT_TRUE(
        policy->preflight(hob_binding, Capability::RedistributeRaw, "2026-09-03").has_value());
}

TEST(SourcePolicy, VerifyBytesIsExact) {
    const std::string digest = tavo_base::sha256_hex("payload");
    EXPECT_TRUE(verify_bytes(digest, "payload").has_value());
    std::string upper = digest;
    // std::toupper is undefined for negative values, hence the cast through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The same hash in capitals must fail: the comparison is by exact text, and the message shows
    // both spellings.
    const auto r = verify_bytes(upper, "payload");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "source content hash mismatch: expected " + upper + ", got " + digest);
    // An empty expected digest cannot match, because a computed one has 64 characters. The empty
    // digest preflight may return for an unlisted source therefore verifies nothing.
    EXPECT_FALSE(verify_bytes("", "").has_value());
}

TEST(SourcePolicy, TrustedTodayIsAUtcDate) {
    // Ten characters is the length of YYYY-MM-DD. The entry used below has no dates, so the
    // outcome does not depend on the day the test runs.
    const std::string today = trusted_today();
    ASSERT_EQ(today.size(), 10u);
    const auto policy = Policy::from_json(policy_with(entry()));
    ASSERT_TRUE(policy.has_value());
    EXPECT_TRUE(policy->preflight(binding(), Capability::Ingest, today).has_value()) << today;
}

}  // namespace
}  // namespace tavo_draft::evidence
