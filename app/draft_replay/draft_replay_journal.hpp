#pragma once
// The draft journal: every recorded draft, loaded from and saved to "draft-history.json". Every
// change is all or nothing: it is saved, and a failed save puts the journal back as it was (a
// copy is changed, or the records a change touches are kept and restored), so a failed change
// leaves journal and file as they were. A save refuses to overwrite a
// file that changed since this journal last read or wrote it, or that appeared after a load that
// found none.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/draft_replay/draft_merge.hpp"
#include "app/draft_replay/draft_observation.hpp"
#include "app/draft_replay/draft_records.hpp"
#include "base/result.hpp"

namespace tavo_overlay_lib::draft_replay {

// Answers the card of an arena id (the Engine's card lookup, or `ReplayCard::unknown`).
using CardResolver = std::function<ReplayCard(std::uint32_t)>;

struct ApplyResult {
    bool created = false;  // the apply created a record
    bool changed = false;  // the journal differs from before (and was saved, for `apply_with`)
    bool operator==(const ApplyResult&) const = default;
};

class DraftReplayJournal;

// A load that always yields a journal: the loaded one, or after a failed load an empty one for the
// same path together with the load's error text. That empty journal never overwrites a newer or
// unreadable-for-I/O file; a file that held corrupt JSON is moved aside by its first save.
struct JournalLoad;

// Where "draft-history.json" stands on disk and the writes to it: defined with the journal.
class JournalDisk;

class DraftReplayJournal {
public:
    // Each save writes the whole file, put together from every record's text as its last save
    // wrote it: only the records changed since are serialized, and of those only the picks that
    // changed. The file is never read back to check it: a save compares the file's identity, size
    // and times with those it left, and only when they differ reads it. A file changed or deleted
    // from outside is read again and this journal's records are merged into it (as an import
    // merges); only a file that cannot be read keeps the records in memory, with the error in
    // `save_problem`, until a later save succeeds.
    //
    // Loads `path`: no file gives an empty journal; otherwise the file's records, each with its
    // advice views cut to what the review shows, and recomputed. Errors: "draft store load
    // failed: {I/O error}" (also for a file that is not a regular file or is past the read
    // limits, naming the file), "draft store load failed: corrupt JSON: {reading error}",
    // "draft store load failed: unsupported newer version {v}".
    static tavo_base::Result<DraftReplayJournal> create(std::filesystem::path path);
    // `create`, falling back to the empty journal of a failed load.
    static JournalLoad load(std::filesystem::path path);
    // A journal with no records and no known file (a scratch journal, never loaded).
    static DraftReplayJournal empty(std::filesystem::path path);
    // An empty journal that lives only in memory: every save of it fails, so a scratch journal
    // can never reach the disk.
    static DraftReplayJournal in_memory(std::filesystem::path path);

    // From now on a save prepares the file's text and hands it to a writer thread, which writes
    // it (newest text first, a text superseded before it was written is skipped); the save then
    // fails only when the text cannot be prepared. Write failures are kept in `save_problem` and
    // retried every two seconds and at each save.
    void write_in_background();
    // While held (a catch-up), the save of an apply only notes that the journal changed;
    // releasing the hold saves once when anything changed. Other changes (a completion, a link,
    // an import) are saved at once. Only a journal that writes in the background holds.
    void hold_saves(bool held);
    // Waits until the writer has written (or failed to write) every save handed to it; answers
    // the write's problem, if any. Immediate for a journal that writes in place.
    std::optional<std::string> flush();
    // The last failed write, none once a write succeeded.
    std::optional<std::string> save_problem() const;

    // Saves the records and the active record id (version 1, file form); on success the known
    // file bytes are the bytes written.
    tavo_base::Result<void> persist();

    // The record a draft observation continues: by draft id, or without one only the active
    // in-progress anonymous ("fallback-") record of the same event name.
    std::optional<std::size_t> find_record(const std::optional<std::string>& draft_id,
                                           std::string_view event_name) const;
    // The record a completion or a build belongs to; "draft operation has ambiguous session
    // identity" when only the event name could tell.
    tavo_base::Result<std::optional<std::size_t>> target_record_index(
        const std::optional<std::string>& draft_id, std::string_view event_name) const;

    // The summary rows, in journal order.
    std::vector<DraftListItem> list() const;

    // The journal apply in place (the import's scratch journal uses it directly).
    tavo_base::Result<ApplyResult> apply_inner(const DraftObservation& observation, bool live,
                                               const std::optional<nlohmann::json>& advice,
                                               const CardResolver& resolver);
    // The all-or-nothing apply that live capture uses: saves when the journal changed; an apply
    // that changed nothing, or whose save failed, is undone.
    tavo_base::Result<ApplyResult> apply_with(const DraftObservation& observation, bool live,
                                              const std::optional<nlohmann::json>& advice,
                                              const CardResolver& resolver);
    // `apply_with` in two steps, so that a caller can answer before the save: the apply, kept in
    // memory when it changed the journal, then `save_staged`, which saves it or, when the save
    // fails, puts the journal back. Nothing else may change the journal in between.
    tavo_base::Result<ApplyResult> stage_apply(const DraftObservation& observation, bool live,
                                               const std::optional<nlohmann::json>& advice,
                                               const CardResolver& resolver);
    // Saves the staged apply, if any; its error is `apply_with`'s.
    tavo_base::Result<void> save_staged();

    // The active record's pick at (pack, pick), counted from 1, ranked again while still shown:
    // its advice becomes `view` (cut to what the review shows), so that it stays the view on
    // screen when the pick was made. Only a pick with captured advice and no choice yet changes;
    // answers whether it changed. Saved as any change; a failed save puts the advice back.
    tavo_base::Result<bool> replace_shown_advice(std::uint32_t pack_number, std::uint32_t pick_number,
                                                 const nlohmann::json& view);
    // Marks the record completed, recomputes it and saves (also when it was completed already).
    tavo_base::Result<bool> mark_completed(const std::optional<std::string>& draft_id,
                                           std::string_view event_name);
    // Stores the build unless the record has one already (the first build is kept).
    tavo_base::Result<bool> set_build(const std::optional<std::string>& draft_id,
                                      std::string_view event_name, const DraftBuild& build);
    // Links the record to a run, or removes its link; answers whether the link changed.
    tavo_base::Result<bool> set_run_link(std::string_view draft_id,
                                         const std::optional<std::string>& run_id);

    // Brings imported records in as one copy-on-write change: unknown ids are added (source
    // "imported"), known ones only gain what they lack; saved once, or not at all when nothing
    // was added or changed. "draft import rejected: record has empty identity" for a blank id.
    tavo_base::Result<ImportReceipt> merge_records(std::vector<DraftRecord> records);

    // Copy-on-write change: `change` edits a copy and answers whether it changed anything; a
    // change is saved, and the copy replaces the journal only when the save succeeded.
    tavo_base::Result<bool> commit_change(
        const std::function<tavo_base::Result<bool>(DraftReplayJournal&)>& change);

    const std::filesystem::path& path() const { return m_path; }
    const std::vector<DraftRecord>& drafts() const { return m_drafts; }
    // Changing records through this reference makes the next save serialize every record; a
    // reference kept across a save must not be used to change them. Readers use the const form.
    std::vector<DraftRecord>& drafts() {
        forget_saved_bytes();
        return m_drafts;
    }
    const std::optional<std::string>& active_record_id() const { return m_active_record_id; }
    void set_active_record_id(std::optional<std::string> id) { m_active_record_id = std::move(id); }
    const std::optional<std::string>& join_event_name() const { return m_join_event_name; }
    // The file text of the last load or save as this journal put it together; none before any.
    std::optional<std::string> known_file_bytes() const;
    std::uint64_t fallback_counter() const { return m_fallback_counter; }

private:
    explicit DraftReplayJournal(std::filesystem::path path);

    std::filesystem::path m_path;
    std::vector<DraftRecord> m_drafts;
    std::optional<std::string> m_join_event_name;
    std::optional<std::string> m_active_record_id;
    std::uint64_t m_fallback_counter = 1;
    bool m_in_memory = false;
    // Whether a load or save gave every record its text.
    bool m_texts_known = false;
    // Saves are held (a catch-up), and a save waited for the hold to end.
    bool m_hold = false;
    bool m_held_change = false;
    // Saves handed to the disk, and the outside records taken in (the disk's count).
    std::uint64_t m_generation = 0;
    std::uint64_t m_absorbed_epoch = 0;
    // The file's side, shared by copies of this journal (a copy-on-write change saves through it).
    std::shared_ptr<JournalDisk> m_disk;

    // Where each pick of a record stood in the record's text, for a record that changed since:
    // a pick whose bytes are still its own is not written again. A pick is found by its
    // coordinates and its place among picks of the same coordinates; its bytes serve while no
    // change touched it and its pool before the pick is the one written.
    struct PickBytes {
        std::uint32_t pack_number = 0;
        std::uint32_t pick_number = 0;
        std::uint32_t repeat = 0;
        bool touched = false;
        bool pool_before_complete = false;
        std::size_t offset = 0;
        std::size_t size = 0;
        std::vector<ReplayCard> pool_before;
    };
    // Each record's text as its last save (or the load) wrote it. `current` is false once the
    // record changed; its picks (kept only for records written by the last save) still serve.
    struct RecordText {
        std::shared_ptr<const std::string> text;
        bool current = false;
        std::vector<PickBytes> picks;  // in coordinate order, then `repeat`
    };
    std::vector<RecordText> m_texts;

    // A record as it was before its first change. An apply never alters a pick's advice once it
    // is there, so for a record with its picks in order the advice views (the bulk of a record)
    // are not copied: `restore` takes them back from the changed record, pick by pick.
    //
    // An apply that recomputes the record and changes at most one pick (`PickChange`) keeps less:
    // the pools the recompute writes anew (each pick's pool before it, the final pool) are moved
    // here, not copied, the changed pick is copied, and every other pick is taken back from the
    // changed record as it stands.
    struct KeptPick {
        std::uint32_t pack_number = 0;
        std::uint32_t pick_number = 0;
        bool advice_left_out = false;
        bool pool_before_complete = false;
        std::vector<ReplayCard> pool_before;
        // The pick the apply changes, copied without its advice and its pool before it.
        std::optional<DraftDecision> whole;
    };
    struct KeptRecord {
        std::size_t index = 0;
        // The whole record, or without its picks when `picks` holds them.
        DraftRecord record;
        bool picks_kept = false;
        // The pools were moved here (a `PickChange`): only the pick in `whole` is copied.
        bool pools_moved = false;
        std::vector<KeptPick> picks;
    };
    // The change of an apply that recomputes the record after changing, at most, the first pick
    // at these coordinates (or adding one there); nothing else of the record changes before the
    // recompute, which must follow (the record's pools stand empty until then). A record is kept
    // once per apply, at its first change.
    struct PickChange {
        std::uint32_t pack_number = 0;
        std::uint32_t pick_number = 0;
    };
    // What `apply_with` puts back when an apply changes nothing or its save fails: the records
    // as they were before their first change, and the journal's own fields.
    struct ApplyUndo {
        std::size_t draft_count = 0;
        std::optional<std::string> active_record_id;
        std::uint64_t fallback_counter = 1;
        std::vector<bool> saved;
        std::vector<KeptRecord> records;
    };

    // What puts back an apply that `stage_apply` left for `save_staged`.
    std::optional<ApplyUndo> m_staged;

    std::vector<bool> current_texts() const;
    // The record at `index`, to be changed: its saved bytes are forgotten and, with `undo`, a copy
    // of it as it was is kept first; with `pick`, only what that change alters is kept.
    DraftRecord& change_record(std::size_t index, ApplyUndo* undo,
                               std::optional<PickChange> pick = std::nullopt);
    KeptRecord keep_record(std::size_t index, std::optional<PickChange> pick);
    // Every record is serialized afresh by the next save.
    void forget_saved_bytes();
    // The pick at (pack, pick), the first of those coordinates, is changed by the apply.
    void touch_pick(std::size_t index, std::uint32_t pack_number, std::uint32_t pick_number);
    // The record's bytes, its unchanged picks taken from the last save; `spans` receives where
    // each pick stands in them (left empty when the whole record had to be written at once).
    struct PickSpan {
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    tavo_base::Result<std::string> write_changed_record(std::size_t index,
                                                        std::vector<PickSpan>& spans) const;
    // Every record's text: the kept one where current, else serialized afresh.
    tavo_base::Result<std::vector<RecordText>> next_texts() const;
    // Takes in the records the writer found in a file changed from outside.
    void absorb_outside();
    void absorb(const std::vector<DraftRecord>& outside);
    void restore(ApplyUndo& undo);
    // Changes one record and saves; the record is put back when the save fails.
    tavo_base::Result<bool> commit_record_change(std::size_t index,
                                                 const std::function<void(DraftRecord&)>& change);

    tavo_base::Result<ApplyResult> apply_cards(const DraftObservation& observation, bool live,
                                               const std::optional<nlohmann::json>& advice,
                                               const CardResolver& resolver, ApplyUndo* undo);
};

struct JournalLoad {
    DraftReplayJournal journal;
    std::optional<std::string> error;
};

// Whether an advice view belongs to the pick (pack and pick numbers counted from 1): its
// "pack_number"/"packNumber" and "pick_number"/"pickNumber" when unsigned integers must match,
// and its "draft_id"/"draftId" when a text must equal the active record id.
bool advice_matches_pack(const nlohmann::json& view, const std::optional<std::string>& active_record_id,
                         std::uint32_t pack_number, std::uint32_t pick_number);

}  // namespace tavo_overlay_lib::draft_replay
