// The merge of imported records into the journal: the existing record always wins where the two
// disagree; imported data only fills gaps and adds picks that were not recorded.
#include "app/draft_replay/draft_merge.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/draft_replay/draft_replay_journal.hpp"
#include "app/draft_replay/recompute.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib::draft_replay {
namespace {

// The one kind of build that an import may replace, and only with another of the same kind.
constexpr std::string_view k_reanalysis = "reanalysis";

// "pool_size" of a build's view when it is a non-negative JSON integer.
std::optional<std::uint64_t> build_pool_size(const DraftBuild& build) {
    // A view that is no object, lacks the key, or holds a negative, fractional or non-numeric
    // value gives no size, and merge_record_into then drops the imported build.
    if (!build.view.is_object()) return std::nullopt;
    const auto it = build.view.find("pool_size");
    if (it == build.view.end()) return std::nullopt;
    // The JSON library stores signed and unsigned integers apart. Testing unsigned first keeps
    // values above the signed range intact; a number built from a plain int arrives as signed and
    // takes the second branch.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return std::nullopt;
}

std::uint64_t pool_quantity(const std::vector<ReplayCard>& pool) {
    std::uint64_t total = 0;
    for (const ReplayCard& card : pool) {
        // Stops at the maximum instead of wrapping round to a small total that could match a
        // build's size. Comparing with the room left avoids the overflow: with 1 left, a quantity
        // of 2 gives the maximum.
        total = card.qty > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + card.qty;
    }
    return total;
}

// One list of cards of an existing pick against the imported one: an empty or absent existing
// list takes the import, the same cards are enriched, other cards stay and note the conflict.
void merge_cards(std::vector<ReplayCard>& existing, const std::vector<ReplayCard>& imported,
                 std::vector<std::string>& warnings, std::string_view conflict) {
    if (same_recorded_cards(existing, imported)) {
        enrich_recorded_cards(existing, imported);
    } else {
        // Importing the same conflict again must leave the record unchanged, which relies on
        // add_note not repeating a text.
        add_note(warnings, conflict);
    }
}

void merge_decision(DraftDecision& existing, const DraftDecision& imported) {
    // An absent pack means it was not seen, so the import can fill it without a conflict.
    if (!existing.pack) {
        existing.pack = imported.pack;
    } else if (imported.pack) {
        merge_cards(*existing.pack, *imported.pack, existing.warnings, k_merge_pack_conflict);
    }
    // An empty choice means no pick was recorded. An empty list on the imported side is likewise
    // no conflict and changes nothing.
    if (existing.chosen.empty()) {
        existing.chosen = imported.chosen;
    } else if (!imported.chosen.empty()) {
        merge_cards(existing.chosen, imported.chosen, existing.warnings, k_merge_choice_conflict);
    }
    for (const std::string& warning : imported.warnings) add_note(existing.warnings, warning);
    // The existing advice stays, present or absent.
}

}  // namespace

// The caller has already matched the two by id; nothing here compares ids. The source field is
// left alone, so a live record stays live.
void merge_record_into(DraftRecord& existing, const DraftRecord& imported) {
    if (existing.event_name.empty()) existing.event_name = imported.event_name;
    if (existing.set.empty()) existing.set = imported.set;
    if (existing.format.empty()) existing.format = imported.format;
    if (!existing.started_at_ms) existing.started_at_ms = imported.started_at_ms;
    // The status only moves towards completed; an import still in progress does not reopen a
    // finished draft.
    if (imported.status == DraftStatus::Completed) existing.status = DraftStatus::Completed;
    for (const std::string& note : imported.notes) add_note(existing.notes, note);
    for (const DraftDecision& decision : imported.decisions) {
        // Pack and pick number together identify a decision. The search runs afresh each time
        // because push_back below can invalidate iterators.
        const auto found = std::find_if(existing.decisions.begin(), existing.decisions.end(),
                                        [&](const DraftDecision& d) {
                                            return d.pack_number == decision.pack_number &&
                                                   d.pick_number == decision.pick_number;
                                        });
        if (found == existing.decisions.end()) {
            existing.decisions.push_back(decision);
        } else {
            merge_decision(*found, decision);
        }
    }
    // Must come before the build check, which needs the pool with the added picks. If two picks
    // gain a third, an imported build of size 3 fits only after this.
    recompute_record(existing);
    if (!imported.build) return;
    const std::optional<std::uint64_t> size = build_pool_size(*imported.build);
    // A build is taken only if it was made for a pool of exactly this size; one for 44 cards is
    // dropped when the merged pool has 45.
    if (!size || *size != pool_quantity(existing.final_pool)) return;
    // A record without a build takes any kind. An existing build gives way only when both are
    // reanalyses, so a captured one stays.
    if (!existing.build ||
        (existing.build->kind == k_reanalysis && imported.build->kind == k_reanalysis)) {
        existing.build = imported.build;
    }
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output.
nlohmann::ordered_json to_json(const ImportReceipt& receipt) {
    nlohmann::ordered_json out;
    out["drafts_imported"] = receipt.drafts_imported;
    out["drafts_updated"] = receipt.drafts_updated;
    out["warnings"] = receipt.warnings;
    return out;
}

std::vector<std::string> record_warnings(const DraftRecord& record) {
    std::vector<std::string> warnings = record.notes;
    for (const DraftDecision& decision : record.decisions) {
        warnings.insert(warnings.end(), decision.warnings.begin(), decision.warnings.end());
    }
    return warnings;
}

tavo_base::Result<ImportReceipt> DraftReplayJournal::merge_records(std::vector<DraftRecord> records) {
    // All work is done on a copy, so a bad record or a failed save leaves this journal as it was.
    DraftReplayJournal copy = *this;
    ImportReceipt receipt;
    for (DraftRecord& imported : records) {
        // One blank id rejects the whole batch, including the records before it.
        if (tavo_base::text::trim(imported.id).empty()) return tavo_base::fail(std::string(k_empty_identity));
        imported.linked_run_id.reset();  // a run link is never imported
        // Collected before the record is merged or moved from, and also for records that turn out
        // to change nothing.
        const std::vector<std::string> warnings = record_warnings(imported);
        receipt.warnings.insert(receipt.warnings.end(), warnings.begin(), warnings.end());
        // Searches the copy, so a second record with the same id in one batch merges into the
        // first.
        const auto found = std::find_if(copy.m_drafts.begin(), copy.m_drafts.end(),
                                        [&](const DraftRecord& r) { return r.id == imported.id; });
        if (found == copy.m_drafts.end()) {
            imported.source = DraftSource::Imported;
            recompute_record(imported);
            // The first draft added becomes active if none is. The id is read here because the
            // next line moves the record away.
            if (!copy.m_active_record_id) copy.m_active_record_id = imported.id;
            copy.m_drafts.push_back(std::move(imported));
            ++receipt.drafts_imported;
            continue;
        }
        // Kept to tell a real change from a merge that added nothing, which is not counted.
        const DraftRecord snapshot = *found;
        merge_record_into(*found, imported);
        if (!(*found == snapshot)) ++receipt.drafts_updated;
    }
    // Without a change nothing is saved, so the file is neither created nor rewritten.
    if (receipt.drafts_imported > 0 || receipt.drafts_updated > 0) {
        copy.forget_saved_bytes();  // records were added and changed in place
        // The save comes before the copy takes over, so memory does not get ahead of the file when
        // it fails.
        TAVO_TRY(copy.persist());
        *this = std::move(copy);
    }
    std::sort(receipt.warnings.begin(), receipt.warnings.end());
    // unique drops only neighbouring repeats, hence the sort before it.
    receipt.warnings.erase(std::unique(receipt.warnings.begin(), receipt.warnings.end()),
                           receipt.warnings.end());
    return receipt;
}

}  // namespace tavo_overlay_lib::draft_replay
