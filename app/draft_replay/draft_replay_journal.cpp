#include "app/draft_replay/draft_replay_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <limits>
#include <system_error>
#include <tuple>
#include <utility>

#include "app/draft_replay/recompute.hpp"
#include "base/files.hpp"
#include "base/time.hpp"
#include "base/unique_fd.hpp"

namespace tavo_overlay_lib::draft_replay {
namespace {

using tavo_base::fail;
using tavo_base::Result;

constexpr std::string_view k_load_failed = "draft store load failed: ";
constexpr std::string_view k_save_failed = "draft store save failed: ";
constexpr std::string_view k_fallback_prefix = "fallback-";

bool metadata_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Result<std::string> read_whole(const std::filesystem::path& path) {
    return tavo_base::read_file(path, std::numeric_limits<std::size_t>::max());
}

// The number after "fallback-": digits only, one optional leading "+", within 64 bits.
std::optional<std::uint64_t> fallback_number(std::string_view id) {
    if (!id.starts_with(k_fallback_prefix)) return std::nullopt;
    std::string_view rest = id.substr(k_fallback_prefix.size());
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return value;
}

// Whether the file at `path` holds exactly `expected`, read in pieces and compared as it is read,
// so that the check never holds a second copy of a large file. Errors as `tavo_base::read_file`'s.
Result<bool> file_holds(const std::filesystem::path& path, std::string_view expected) {
    tavo_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        return fail("open " + path.string() + ": " + std::strerror(error));
    }
    char buffer[64 * 1024];
    std::size_t at = 0;
    bool same = true;
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            return fail("read " + path.string() + ": " + std::strerror(error));
        }
        if (n == 0) break;
        const auto count = static_cast<std::size_t>(n);
        if (same && (count > expected.size() - at ||
                     std::memcmp(buffer, expected.data() + at, count) != 0)) {
            same = false;  // read on to the end, so that a read error is still reported
        }
        if (same) at += count;
    }
    return same && at == expected.size();
}

bool coordinates_before(const DraftDecision& a, const DraftDecision& b) {
    return std::pair(a.pack_number, a.pick_number) < std::pair(b.pack_number, b.pick_number);
}

// Per pick, how many earlier picks of the record share its coordinates.
std::vector<std::uint32_t> repeat_numbers(const std::vector<DraftDecision>& decisions) {
    std::vector<std::uint32_t> repeats(decisions.size(), 0);
    const bool sorted = std::is_sorted(decisions.begin(), decisions.end(), coordinates_before);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> seen;
    for (std::size_t i = 0; i < decisions.size(); ++i) {
        const DraftDecision& d = decisions[i];
        if (sorted) {
            const bool repeated = i > 0 && !coordinates_before(decisions[i - 1], d);
            repeats[i] = repeated ? repeats[i - 1] + 1 : 0;
        } else {
            repeats[i] = seen[{d.pack_number, d.pick_number}]++;
        }
    }
    return repeats;
}

template <class Pick>
bool pick_key_before(const Pick& a, const Pick& b) {
    return std::tuple(a.pack_number, a.pick_number, a.repeat) <
           std::tuple(b.pack_number, b.pick_number, b.repeat);
}

// The kept bytes of the pick at the decision's coordinates and repeat number, if any.
template <class Pick>
const Pick* find_pick(const std::vector<Pick>& picks, const DraftDecision& decision, std::uint32_t repeat) {
    Pick wanted;
    wanted.pack_number = decision.pack_number;
    wanted.pick_number = decision.pick_number;
    wanted.repeat = repeat;
    const auto found = std::lower_bound(picks.begin(), picks.end(), wanted, pick_key_before<Pick>);
    if (found == picks.end() || pick_key_before(wanted, *found)) return nullptr;
    return &*found;
}

std::uint64_t saturating_increment(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

std::uint64_t fallback_counter_of(const std::vector<DraftRecord>& drafts) {
    std::optional<std::uint64_t> largest;
    for (const DraftRecord& record : drafts) {
        const auto number = fallback_number(record.id);
        if (number && (!largest || *number > *largest)) largest = number;
    }
    return largest ? saturating_increment(*largest) : 1;
}

}  // namespace

DraftReplayJournal DraftReplayJournal::empty(std::filesystem::path path) {
    return DraftReplayJournal(std::move(path));
}

DraftReplayJournal DraftReplayJournal::in_memory(std::filesystem::path path) {
    DraftReplayJournal journal(std::move(path));
    journal.m_in_memory = true;
    return journal;
}

Result<DraftReplayJournal> DraftReplayJournal::create(std::filesystem::path path) {
    DraftReplayJournal journal(std::move(path));
    if (!metadata_exists(journal.m_path)) return journal;
    auto bytes = read_whole(journal.m_path);
    if (!bytes) return fail(std::string(k_load_failed) + bytes.error());
    auto file = read_store_file(*bytes);
    if (!file) return fail(std::string(k_load_failed) + "corrupt JSON: " + file.error());
    if (file->version >= 2) {
        return fail(std::string(k_load_failed) + "unsupported newer version " +
                    std::to_string(file->version));
    }
    journal.m_drafts = std::move(file->drafts);
    for (DraftRecord& record : journal.m_drafts) recompute_record(record);
    journal.m_fallback_counter = fallback_counter_of(journal.m_drafts);
    journal.m_known_file_bytes = std::move(*bytes);
    journal.m_saved.assign(journal.m_drafts.size(), std::nullopt);
    journal.m_active_record_id = std::move(file->active_record_id);
    return journal;
}

JournalLoad DraftReplayJournal::load(std::filesystem::path path) {
    auto loaded = create(path);
    if (loaded) return JournalLoad{std::move(*loaded), std::nullopt};
    DraftReplayJournal journal(std::move(path));
    // Only a file whose JSON is corrupt is moved aside by the first save; a newer version, or a
    // file that could not be read at all, is never touched.
    const std::string corrupt = std::string(k_load_failed) + "corrupt JSON: ";
    if (loaded.error().starts_with(corrupt)) {
        auto bytes = read_whole(journal.m_path);
        if (bytes && !read_store_file(*bytes)) journal.m_unreadable_bytes = std::move(*bytes);
    }
    return JournalLoad{std::move(journal), std::move(loaded.error())};
}

Result<void> DraftReplayJournal::check_before_save() const {
    if (m_known_file_bytes) {
        const auto same = file_holds(m_path, *m_known_file_bytes);
        if (!same) return fail(std::string(k_save_failed) + same.error());
        if (!*same) {
            return fail(std::string(k_save_failed) +
                        "existing store changed or is newer; refusing overwrite");
        }
        return {};
    }
    if (!metadata_exists(m_path)) return {};
    if (m_unreadable_bytes) {
        const auto current = read_whole(m_path);
        if (!current) return fail(std::string(k_save_failed) + current.error());
        if (*current != *m_unreadable_bytes) {
            return fail(std::string(k_save_failed) +
                        "existing store changed or is newer; refusing overwrite");
        }
        return {};  // moved aside just before the write
    }
    return fail(std::string(k_save_failed) + "store appeared after load; refusing overwrite");
}

// Moves the unreadable file to "{name}.unreadable-{unix ms}" without replacing anything there.
Result<void> DraftReplayJournal::move_unreadable_aside() const {
    std::filesystem::path aside = m_path;
    aside += ".unreadable-" + std::to_string(tavo_base::time::now_ms());
    if (::link(m_path.c_str(), aside.c_str()) != 0) {
        return fail(std::string(k_save_failed) + "move aside " + aside.string() + ": " +
                    std::generic_category().message(errno));
    }
    if (::unlink(m_path.c_str()) != 0) {
        const std::string reason = std::generic_category().message(errno);
        ::unlink(aside.c_str());
        return fail(std::string(k_save_failed) + "move aside " + m_path.string() + ": " + reason);
    }
    return {};
}

void DraftReplayJournal::touch_pick(std::size_t index, std::uint32_t pack_number,
                                    std::uint32_t pick_number) {
    if (index >= m_pick_bytes.size()) return;
    std::vector<PickBytes>& picks = m_pick_bytes[index].picks;
    DraftDecision wanted;
    wanted.pack_number = pack_number;
    wanted.pick_number = pick_number;
    if (const PickBytes* found = find_pick(picks, wanted, 0)) {
        picks[static_cast<std::size_t>(found - picks.data())].touched = true;
    }
}

Result<std::string> DraftReplayJournal::write_changed_record(std::size_t index,
                                                             std::vector<PickSpan>& spans) const {
    const DraftRecord& record = m_drafts[index];
    const RecordPicks* kept =
        index < m_pick_bytes.size() && m_known_file_bytes ? &m_pick_bytes[index] : nullptr;
    const std::string_view file = m_known_file_bytes ? std::string_view(*m_known_file_bytes) : "";
    std::deque<std::string> fresh;  // never moves what it holds, so views into it stay good
    std::vector<std::string_view> picks;
    picks.reserve(record.decisions.size());
    const std::vector<std::uint32_t> repeats = repeat_numbers(record.decisions);
    for (std::size_t i = 0; i < record.decisions.size(); ++i) {
        const DraftDecision& decision = record.decisions[i];
        const PickBytes* found = kept == nullptr ? nullptr : find_pick(kept->picks, decision, repeats[i]);
        if (found != nullptr && !found->touched &&
            found->pool_before_complete == decision.pool_before_complete &&
            found->pool_before == decision.pool_before &&
            kept->offset + found->offset + found->size <= file.size()) {
            picks.push_back(file.substr(kept->offset + found->offset, found->size));
            continue;
        }
        auto written = write_store_decision(decision);
        if (!written) return write_store_record(record);  // tells the first fault in file order
        picks.push_back(fresh.emplace_back(std::move(*written)));
    }
    std::vector<std::size_t> offsets;
    auto assembled = assemble_store_record(record, picks, &offsets);
    if (!assembled) return write_store_record(record);
    spans.clear();
    spans.reserve(picks.size());
    for (std::size_t i = 0; i < picks.size(); ++i) spans.push_back(PickSpan{offsets[i], picks[i].size()});
    return assembled;
}

Result<void> DraftReplayJournal::persist() {
    m_staged.reset();  // any save writes what an apply staged: its undo no longer holds
    if (m_in_memory) return fail(std::string(k_save_failed) + "in-memory journal is never saved");
    TAVO_TRY(check_before_save());
    if (m_saved.size() != m_drafts.size() || !m_known_file_bytes) {
        m_saved.assign(m_drafts.size(), std::nullopt);
    }
    if (!m_known_file_bytes) m_pick_bytes.clear();
    // Unchanged records keep the bytes the last save wrote for them; the rest are written anew,
    // each from its unchanged picks' bytes and its other picks written anew.
    std::deque<std::string> fresh;
    std::vector<std::string_view> records;
    records.reserve(m_drafts.size());
    std::vector<std::vector<PickSpan>> spans(m_drafts.size());
    for (std::size_t i = 0; i < m_drafts.size(); ++i) {
        if (const auto& saved = m_saved[i]) {
            records.push_back(std::string_view(*m_known_file_bytes).substr(saved->offset, saved->size));
            continue;
        }
        auto written = write_changed_record(i, spans[i]);
        if (!written) return fail(std::string(k_save_failed) + "serialize: " + written.error());
        records.push_back(fresh.emplace_back(std::move(*written)));
    }
    std::vector<std::size_t> offsets;
    auto bytes = assemble_store_file(records, m_active_record_id, &offsets);
    if (!bytes) return fail(std::string(k_save_failed) + "serialize: " + bytes.error());
    std::vector<std::optional<SavedBytes>> saved(m_drafts.size());
    for (std::size_t i = 0; i < records.size(); ++i) saved[i] = SavedBytes{offsets[i], records[i].size()};
    if (m_path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(m_path.parent_path(), error);
        if (error) {
            return fail(std::string(k_save_failed) + "create " + m_path.parent_path().string() +
                        ": " + error.message());
        }
    }
    if (m_unreadable_bytes && metadata_exists(m_path)) TAVO_TRY(move_unreadable_aside());
    const auto written = tavo_base::write_atomic(m_path, *bytes);
    if (!written) return fail(std::string(k_save_failed) + written.error());
    // Where every pick now stands: an unchanged record's picks moved with the record.
    std::vector<RecordPicks> picks(m_drafts.size());
    for (std::size_t i = 0; i < m_drafts.size(); ++i) {
        picks[i].offset = offsets[i];
        if (m_saved[i]) {
            if (i < m_pick_bytes.size()) picks[i].picks = std::move(m_pick_bytes[i].picks);
            continue;
        }
        const std::vector<DraftDecision>& decisions = m_drafts[i].decisions;
        if (spans[i].size() != decisions.size()) continue;
        const std::vector<std::uint32_t> repeats = repeat_numbers(decisions);
        picks[i].picks.reserve(decisions.size());
        for (std::size_t j = 0; j < decisions.size(); ++j) {
            picks[i].picks.push_back(PickBytes{
                .pack_number = decisions[j].pack_number,
                .pick_number = decisions[j].pick_number,
                .repeat = repeats[j],
                .touched = false,
                .pool_before_complete = decisions[j].pool_before_complete,
                .offset = spans[i][j].offset,
                .size = spans[i][j].size,
                .pool_before = decisions[j].pool_before,
            });
        }
        std::sort(picks[i].picks.begin(), picks[i].picks.end(), pick_key_before<PickBytes>);
    }
    m_known_file_bytes = std::move(*bytes);
    m_saved = std::move(saved);
    m_pick_bytes = std::move(picks);
    m_unreadable_bytes.reset();
    return {};
}

DraftReplayJournal::KeptRecord DraftReplayJournal::keep_record(std::size_t index) {
    DraftRecord& record = m_drafts[index];
    if (!std::is_sorted(record.decisions.begin(), record.decisions.end(), coordinates_before)) {
        return KeptRecord{.index = index, .record = record, .advice_left_out = {}};
    }
    // The views are moved aside for the copy and moved back: no view is copied.
    std::vector<std::optional<DraftAdvice>> views;
    views.reserve(record.decisions.size());
    for (DraftDecision& decision : record.decisions) views.push_back(std::exchange(decision.advice, std::nullopt));
    KeptRecord kept{.index = index, .record = record, .advice_left_out = {}};
    kept.advice_left_out.reserve(views.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        kept.advice_left_out.push_back(views[i].has_value());
        record.decisions[i].advice = std::move(views[i]);
    }
    return kept;
}

DraftRecord& DraftReplayJournal::change_record(std::size_t index, ApplyUndo* undo) {
    if (undo != nullptr && index < undo->draft_count &&
        std::none_of(undo->records.begin(), undo->records.end(),
                     [&](const KeptRecord& kept) { return kept.index == index; })) {
        undo->records.push_back(keep_record(index));
    }
    if (index < m_saved.size()) m_saved[index].reset();
    return m_drafts[index];
}

void DraftReplayJournal::restore(ApplyUndo& undo) {
    for (KeptRecord& kept : undo.records) {
        std::vector<DraftDecision>& changed = m_drafts[kept.index].decisions;
        // The changed record holds the kept picks in the same order, and at most picks added at
        // coordinates the kept record lacked: each kept pick takes its view back from its match.
        std::size_t at = 0;
        for (std::size_t i = 0; i < kept.advice_left_out.size(); ++i) {
            DraftDecision& decision = kept.record.decisions[i];
            while (at < changed.size() && (changed[at].pack_number != decision.pack_number ||
                                           changed[at].pick_number != decision.pick_number)) {
                ++at;
            }
            if (at == changed.size()) break;
            if (kept.advice_left_out[i]) decision.advice = std::move(changed[at].advice);
            ++at;
        }
        m_drafts[kept.index] = std::move(kept.record);
    }
    if (m_drafts.size() > undo.draft_count) {
        m_drafts.erase(m_drafts.begin() + static_cast<std::ptrdiff_t>(undo.draft_count), m_drafts.end());
    }
    m_saved = std::move(undo.saved);
    m_active_record_id = std::move(undo.active_record_id);
    m_fallback_counter = undo.fallback_counter;
}

Result<bool> DraftReplayJournal::commit_record_change(
    std::size_t index, const std::function<void(DraftRecord&)>& change) {
    if (index >= m_drafts.size()) return fail("draft journal index vanished");
    ApplyUndo undo{.draft_count = m_drafts.size(), .active_record_id = m_active_record_id,
                   .fallback_counter = m_fallback_counter, .saved = m_saved, .records = {}};
    change(change_record(index, &undo));
    if (auto saved = persist(); !saved) {
        restore(undo);
        return fail(std::move(saved.error()));
    }
    return true;
}

std::optional<std::size_t> DraftReplayJournal::find_record(
    const std::optional<std::string>& draft_id, std::string_view event_name) const {
    if (draft_id) {
        for (std::size_t i = 0; i < m_drafts.size(); ++i) {
            if (m_drafts[i].id == *draft_id) return i;
        }
        return std::nullopt;
    }
    if (!m_active_record_id || !m_active_record_id->starts_with(k_fallback_prefix)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < m_drafts.size(); ++i) {
        const DraftRecord& record = m_drafts[i];
        if (record.id == *m_active_record_id && record.event_name == event_name &&
            record.status == DraftStatus::InProgress) {
            return i;
        }
    }
    return std::nullopt;
}

Result<std::optional<std::size_t>> DraftReplayJournal::target_record_index(
    const std::optional<std::string>& draft_id, std::string_view event_name) const {
    const auto index_of = [&](const std::string& id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < m_drafts.size(); ++i) {
            if (m_drafts[i].id == id) return i;
        }
        return std::nullopt;
    };
    if (draft_id) return index_of(*draft_id);
    if (m_active_record_id) {
        if (const auto index = index_of(*m_active_record_id)) return index;
    }
    if (!event_name.empty()) {
        for (const DraftRecord& record : m_drafts) {
            if (record.event_name == event_name) {
                return fail("draft operation has ambiguous session identity");
            }
        }
    }
    return std::optional<std::size_t>();
}

std::vector<DraftListItem> DraftReplayJournal::list() const {
    std::vector<DraftListItem> rows;
    rows.reserve(m_drafts.size());
    for (const DraftRecord& record : m_drafts) rows.push_back(static_cast<const DraftListItem&>(record));
    return rows;
}

Result<bool> DraftReplayJournal::commit_change(
    const std::function<Result<bool>(DraftReplayJournal&)>& change) {
    DraftReplayJournal copy = *this;
    const bool changed = TAVO_TRY(change(copy));
    if (!changed) return false;
    copy.forget_saved_bytes();  // the change may have touched any record
    TAVO_TRY(copy.persist());
    *this = std::move(copy);
    return true;
}

}  // namespace tavo_overlay_lib::draft_replay
