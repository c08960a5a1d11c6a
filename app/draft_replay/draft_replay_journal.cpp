/*
 * Keeps draft records in memory and saves them together as one JSON file. A save serializes the
 * records that changed, reuses the kept text of the others and hands the whole as a job to
 * JournalDisk, which writes at once or on its own thread. Before overwriting, JournalDisk compares
 * the file with what it last knew: outside changes are merged and flow back into the journal,
 * corrupt files are moved aside and newer versions are refused. The pending job, the last problem
 * and the outside records cross threads under one mutex.
 */
#include "app/draft_replay/draft_replay_journal.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "app/draft_replay/draft_merge.hpp"
#include "app/draft_replay/recompute.hpp"
#include "base/file_identity.hpp"
#include "base/files.hpp"
#include "base/time.hpp"
#include "base/unique_fd.hpp"

namespace tavo_overlay_lib::draft_replay {
namespace {

using tavo_base::fail;
using tavo_base::Result;

// These texts also steer the code: load tests for and strips the load prefix, and write_now
// decides by the corrupt prefix whether a file is moved aside. New wording has to keep those
// checks working.
constexpr std::string_view k_load_failed = "draft store load failed: ";
constexpr std::string_view k_save_failed = "draft store save failed: ";
constexpr std::string_view k_fallback_prefix = "fallback-";
constexpr std::string_view k_corrupt = "corrupt JSON: ";
// A failed background write is tried again after this long (and at the next save).
constexpr std::chrono::seconds k_retry_interval{2};

// What identifies the file's content without reading it (see `tavo_base::FileIdentity`).
using FileStamp = tavo_base::FileIdentity;

FileStamp stamp_of(const struct stat& info) { return tavo_base::identity_of(info); }

// std::hash is sure to repeat its result within one run of the program, which is enough here
// because the digest stays in memory.
std::uint64_t digest_of(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::string errno_text(int error) { return std::generic_category().message(error); }

// The bytes of the journal file with the stamp they were read under. The open never waits (a
// FIFO or a device in the file's place is refused, not read) and the read stops at the limit.
struct ReadFile {
    std::string bytes;
    // Taken before the first read, so a change made during the read is measured against the older
    // state.
    FileStamp stamp;
};

Result<ReadFile> read_journal_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, O_NOCTTY keeps a terminal
    // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs
    // started later.
    tavo_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fail("open " + path.string() + ": " + errno_text(errno));
    struct stat info {};
    // Asks the open descriptor, not the path, so type, size and stamp belong to the file being
    // read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) return fail("stat " + path.string() + ": " + errno_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(path.string() + " is not a regular file");
    // Checked before the buffer is sized, so a huge file costs no memory.
    if (static_cast<std::uint64_t>(info.st_size) > k_journal_max_bytes) {
        return fail(path.string() + " is larger than " + std::to_string(k_journal_max_bytes) + " bytes");
    }
    ReadFile out{.bytes = {}, .stamp = stamp_of(info)};
    out.bytes.resize(static_cast<std::size_t>(info.st_size));
    // Counts the bytes read so far. If fstat told 100 bytes and the file has grown to 130, reads
    // fill the 100, the probe appends 30, and a read of 0 bytes ends the loop.
    std::size_t at = 0;
    char probe[64 * 1024];
    while (true) {
        // The size told by fstat first, then in pieces whatever the file grew by since.
        const bool within = at < out.bytes.size();
        const ssize_t n = within ? ::read(fd.get(), out.bytes.data() + at, out.bytes.size() - at)
                                 : ::read(fd.get(), probe, sizeof probe);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("read " + path.string() + ": " + errno_text(errno));
        }
        if (n == 0) break;
        if (!within) out.bytes.append(probe, static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
        // Tested again because the file can grow past the limit after fstat.
        if (at > k_journal_max_bytes) {
            return fail(path.string() + " is larger than " + std::to_string(k_journal_max_bytes) + " bytes");
        }
    }
    // Cuts the unused end when the file shrank: 80 bytes read where 100 were told leave 80.
    out.bytes.resize(at);
    return out;
}

// The records of the file's bytes, each with its advice views cut to what is kept and
// recomputed; "corrupt JSON: ..." or "unsupported newer version {v}" otherwise.
Result<StoreFile> records_of(std::string_view bytes, const std::filesystem::path& path) {
    auto file = read_store_file(bytes);
    // Exceeding the reader's limits gets the path into the message. The corrupt prefix makes
    // write_now treat such a file like broken JSON and move it aside.
    if (!file && file.error().starts_with("more than ")) {
        return fail(std::string(k_corrupt) + path.string() + " holds " + file.error());
    }
    if (!file) return fail(std::string(k_corrupt) + file.error());
    // Versions 0 and 1 are taken. This message has no corrupt prefix, which is what makes
    // write_now refuse the save instead of moving the file.
    if (file->version >= 2) return fail("unsupported newer version " + std::to_string(file->version));
    for (DraftRecord& record : file->drafts) {
        bound_stored_advice(record);
        recompute_record(record);
    }
    return file;
}

// The number after "fallback-": digits only, one optional leading "+", within 64 bits.
std::optional<std::uint64_t> fallback_number(std::string_view id) {
    if (!id.starts_with(k_fallback_prefix)) return std::nullopt;
    std::string_view rest = id.substr(k_fallback_prefix.size());
    // from_chars takes no plus sign, so one is stripped here: fallback-+12 gives 12, while
    // fallback-++12, fallback--1 and fallback-12x give nothing.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // A number past 64 bits sets the error, and leftover characters leave end short of the text.
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return value;
}

// Strict order by pack, then pick: (1,15) comes before (2,1), and of two equal coordinates neither
// is before the other.
bool coordinates_before(const DraftDecision& a, const DraftDecision& b) {
    return std::pair(a.pack_number, a.pick_number) < std::pair(b.pack_number, b.pick_number);
}

// Per pick, how many earlier picks of the record share its coordinates.
std::vector<std::uint32_t> repeat_numbers(const std::vector<DraftDecision>& decisions) {
    // Picks at (1,1), (1,2), (1,2) get 0, 0, 1. In a sorted record equal coordinates are
    // neighbours, so a look at the previous pick is enough; otherwise the map counts them.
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

// The repeat number makes the key unique within a record, so picks that share coordinates still
// find their own bytes.
template <class Pick>
bool pick_key_before(const Pick& a, const Pick& b) {
    return std::tuple(a.pack_number, a.pick_number, a.repeat) <
           std::tuple(b.pack_number, b.pick_number, b.repeat);
}

// The kept bytes of the pick at the decision's coordinates and repeat number, if any.
template <class Pick>
const Pick* find_pick(const std::vector<Pick>& picks, const DraftDecision& decision, std::uint32_t repeat) {
    // Needs picks sorted by pick_key_before. lower_bound gives the first entry not before the
    // wanted key; if the wanted key is before that entry, it is absent. The pointer is good until
    // the vector changes.
    Pick wanted;
    wanted.pack_number = decision.pack_number;
    wanted.pick_number = decision.pick_number;
    wanted.repeat = repeat;
    const auto found = std::lower_bound(picks.begin(), picks.end(), wanted, pick_key_before<Pick>);
    if (found == picks.end() || pick_key_before(wanted, *found)) return nullptr;
    return &*found;
}

// Stays at the largest value, where adding 1 would wrap to 0.
std::uint64_t saturating_increment(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// One past the largest number in use: fallback-3, fallback-7 and d1 give 8. Without a numbered
// record it is 1.
std::uint64_t fallback_counter_of(const std::vector<DraftRecord>& drafts) {
    std::optional<std::uint64_t> largest;
    for (const DraftRecord& record : drafts) {
        const auto number = fallback_number(record.id);
        if (number && (!largest || *number > *largest)) largest = number;
    }
    return largest ? saturating_increment(*largest) : 1;
}

// Merges records found in the file into `ours` as an import merges (ours win where the two
// disagree; theirs fill gaps and add picks and drafts), keeping each record's source. Answers
// the indexes of our records that changed or were added.
std::vector<std::size_t> merge_outside(std::vector<DraftRecord>& ours,
                                       const std::vector<DraftRecord>& outside) {
    std::vector<std::size_t> changed;
    for (const DraftRecord& theirs : outside) {
        const auto found = std::find_if(ours.begin(), ours.end(),
                                        [&](const DraftRecord& r) { return r.id == theirs.id; });
        if (found == ours.end()) {
            // The size before the push is the new record's index. If the outside list repeats an
            // id, the second one merges into the first, and its index may be listed twice.
            changed.push_back(ours.size());
            ours.push_back(theirs);
            continue;
        }
        // The merge works in place, so a copy from before shows whether it had an effect.
        // Unchanged records are not reported, and their saved text stays in use.
        const DraftRecord before = *found;
        merge_record_into(*found, theirs);
        if (!(*found == before)) changed.push_back(static_cast<std::size_t>(found - ours.begin()));
    }
    return changed;
}

// One save handed to the disk: every record's text and the active record id.
struct SaveJob {
    // Shared with the journal's own list and const, so the writer thread can read them without a
    // copy or a lock.
    std::vector<std::shared_ptr<const std::string>> records;
    std::optional<std::string> active_record_id;
    std::uint64_t generation = 0;
    // The last batch of outside records the journal has taken in.
    std::uint64_t absorbed_epoch = 0;
};

// What a write found: records of a file changed from outside, merged into what was written.
struct WriteOutcome {
    std::vector<DraftRecord> outside;
};

}  // namespace

// What this process knows of the file, and the writer thread of a journal that writes in the
// background. The known state is only touched by whoever writes: the journal's caller for a
// journal that writes in place, the writer thread otherwise.
class JournalDisk {
public:
    explicit JournalDisk(std::filesystem::path path) : m_path(std::move(path)) {}
    // A job still pending gets one last try; if that fails it is not retried. The lock is given up
    // before the join, because the thread needs the mutex to see m_stop.
    ~JournalDisk() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    JournalDisk(const JournalDisk&) = delete;
    JournalDisk& operator=(const JournalDisk&) = delete;

    // The file as the load found it.
    void known_file(FileStamp stamp, std::uint64_t digest) {
        m_known = Known{.kind = Known::File, .stamp = stamp, .digest = digest, .reason = {}};
    }
    // With a stamp, a save may move that very entry aside. Without one a default stamp is kept,
    // and a file that does not match it is read again by write_now, where its version decides.
    void known_unreadable(std::optional<FileStamp> stamp, std::string reason) {
        m_known = Known{.kind = Known::Unreadable, .stamp = stamp.value_or(FileStamp{}), .digest = 0,
                        .reason = std::move(reason)};
    }

    bool background() const { return m_thread.joinable(); }
    // Repeated calls do nothing. The known state passes to the thread here, so it has to be set
    // before.
    void start() {
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    }

    // Checks the file and writes the job's text, merged with what a file changed from outside
    // holds. `extra` are outside records an earlier write found that the job may lack.
    Result<WriteOutcome> write_now(const SaveJob& job, const std::vector<DraftRecord>& extra);

    // Replaces a job not yet begun, which loses nothing because a job holds the whole file.
    // Clearing the retry time has the new job written at once.
    void submit(SaveJob job) {
        {
            std::lock_guard lock(m_mutex);
            m_pending = std::move(job);
            m_retry_at.reset();
        }
        m_wake.notify_all();
    }
    // Returns when no job is left, or when the pending one has failed and waits for its retry.
    // Waiting for the retry too could block without end on a disk that stays full, so the problem
    // is returned instead.
    std::optional<std::string> flush() {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return (!m_pending || m_retry_at) && !m_writing; });
        return m_problem;
    }
    std::optional<std::string> problem() const {
        std::lock_guard lock(m_mutex);
        return m_problem;
    }
    // For failures before a job reaches the writer, which hold_saves has no caller to return to.
    // The result of the next write replaces it.
    void set_problem(std::optional<std::string> problem) {
        std::lock_guard lock(m_mutex);
        m_problem = std::move(problem);
    }
    // Outside records found since `epoch`, with the epoch they bring the journal to.
    std::pair<std::vector<DraftRecord>, std::uint64_t> outside_since(std::uint64_t epoch) {
        std::lock_guard lock(m_mutex);
        // An equal epoch means the journal is up to date. Otherwise the whole collected list is
        // returned, so a journal several epochs behind catches up in one step.
        if (epoch >= m_merge_epoch) return {{}, epoch};
        return {m_outside, m_merge_epoch};
    }

private:
    // None makes a save read whatever file it finds. File holds the stamp and digest of content
    // this process read or wrote. Unreadable holds why the load failed and the stamp of the entry
    // that may be moved aside.
    struct Known {
        enum Kind { None, File, Unreadable } kind = None;
        FileStamp stamp;
        std::uint64_t digest = 0;
        std::string reason;
    };

    void run();
    Result<void> move_aside(std::string_view reason);

    std::filesystem::path m_path;
    Known m_known;

    // Guards the members from m_pending to m_merge_epoch; m_known is used without it.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::optional<SaveJob> m_pending;
    // Set together with a job put back after a failure; flush takes it as the sign that the
    // pending job has been tried.
    std::optional<std::chrono::steady_clock::time_point> m_retry_at;
    // While this is true the job has left m_pending and the lock is free, so flush has to check
    // both.
    bool m_writing = false;
    bool m_stop = false;
    std::optional<std::string> m_problem;
    // Outside records that background writes found, merged over time. The epoch counts the
    // batches; a job with a lower absorbed epoch gets this list as extra.
    std::vector<DraftRecord> m_outside;
    std::uint64_t m_merge_epoch = 0;
    std::thread m_thread;
};

namespace {

std::string assemble(const SaveJob& job) {
    // The views borrow the strings, which the job keeps alive during the call.
    std::vector<std::string_view> views;
    views.reserve(job.records.size());
    for (const auto& text : job.records) views.push_back(*text);
    auto bytes = assemble_store_file(views, job.active_record_id);
    return bytes ? std::move(*bytes) : std::string();
}

// The job's records with outside records merged in, as file text.
Result<std::string> merged_text(const std::string& ours_text, const std::vector<DraftRecord>& outside,
                                const std::filesystem::path& path) {
    // A job holds texts, not records, so its own text is parsed back to be merged. This cost
    // arises when there are outside records to take in.
    StoreFile ours = TAVO_TRY(records_of(ours_text, path));
    merge_outside(ours.drafts, outside);
    return write_store_file(ours.drafts, ours.active_record_id);
}

}  // namespace

// Moves what stands at the path to "{name}.unreadable-{unix ms}", never replacing anything there.
Result<void> JournalDisk::move_aside(std::string_view reason) {
    std::filesystem::path aside = m_path;
    aside += ".unreadable-" + std::to_string(tavo_base::time::now_ms());
    // RENAME_NOREPLACE fails if the name is taken, so the save fails rather than replace a file
    // put aside earlier. A symbolic link is renamed itself; its target stays where it is.
    if (::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
        return fail(std::string(k_save_failed) + "move aside " + m_path.string() + ": " + errno_text(errno));
    }
    std::cerr << "[draft-replay] " << m_path.string() << " could not be read (" << reason
              << "); moved aside to " << aside.string() << "\n";
    return {};
}

// Builds the text, compares the file with what is known, deals with a foreign file, then writes
// and remembers the result. A failure on the way leaves m_known as it was, so the next save checks
// again.
Result<WriteOutcome> JournalDisk::write_now(const SaveJob& job, const std::vector<DraftRecord>& extra) {
    WriteOutcome outcome;
    std::string bytes = assemble(job);
    // Without these records the job would write over what an earlier write merged into the file.
    if (!extra.empty()) bytes = TAVO_TRY(merged_text(bytes, extra, m_path));
    struct stat info {};
    // What could not be read at load is known by the entry itself (a link is not followed).
    const bool unreadable = m_known.kind == Known::Unreadable;
    const bool present = (unreadable ? ::lstat(m_path.c_str(), &info) : ::stat(m_path.c_str(), &info)) == 0;
    // A missing file is fine. After another failure it is unknown what stands there, so nothing is
    // written.
    if (!present && errno != ENOENT) {
        return fail(std::string(k_save_failed) + "stat " + m_path.string() + ": " + errno_text(errno));
    }
    // A deleted file is written again whole; an unchanged one is overwritten.
    if (present) {
        const FileStamp now = stamp_of(info);
        // With nothing known, a present file counts as different and is read below. That covers a
        // journal made by empty() over an existing file.
        const bool same_stamp = m_known.kind != Known::None && now == m_known.stamp;
        if (m_known.kind == Known::Unreadable && same_stamp) {
            TAVO_TRY(move_aside(m_known.reason));
        } else if (!(m_known.kind == Known::File && same_stamp)) {
            // Changed, replaced or appeared since: read what is there now.
            auto current = read_journal_file(m_path);
            // Without the content there is nothing to merge, and overwriting would lose it.
            if (!current) {
                return fail(std::string(k_save_failed) + "the file changed from outside and cannot be read (" +
                            current.error() + "); this run's drafts are kept in memory");
            }
            // A new stamp over the same bytes, as after a touch, is no change. The size is
            // compared first, so the digest is computed when the sizes agree.
            const bool unchanged = m_known.kind == Known::File &&
                                   static_cast<off_t>(current->bytes.size()) == m_known.stamp.size &&
                                   digest_of(current->bytes) == m_known.digest;
            if (!unchanged) {
                auto theirs = records_of(current->bytes, m_path);
                if (!theirs && theirs.error().starts_with(k_corrupt)) {
                    TAVO_TRY(move_aside(theirs.error()));
                } else if (!theirs) {
                    return fail(std::string(k_save_failed) + "existing store is an " + theirs.error() +
                                "; refusing overwrite");
                } else {
                    // The merge comes before the move into the outcome; the other way round it
                    // would merge an emptied list.
                    bytes = TAVO_TRY(merged_text(bytes, theirs->drafts, m_path));
                    outcome.outside = std::move(theirs->drafts);
                }
            }
        }
    }
    if (m_path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(m_path.parent_path(), error);
        if (error) {
            return fail(std::string(k_save_failed) + "create " + m_path.parent_path().string() + ": " +
                        error.message());
        }
    }
    if (auto written = tavo_base::write_atomic(m_path, bytes); !written) {
        return fail(std::string(k_save_failed) + written.error());
    }
    // Remembers the file just written, so the next save does not take it for a foreign one. If
    // stat fails nothing is known, and the next save reads the file.
    if (::stat(m_path.c_str(), &info) == 0) {
        known_file(stamp_of(info), digest_of(bytes));
    } else {
        m_known = Known{};
    }
    return outcome;
}

// Holds the lock except while it waits or writes. One turn of the loop either sits out a retry or
// takes the pending job, writes it and publishes the result.
void JournalDisk::run() {
    std::unique_lock lock(m_mutex);
    // The last problem printed, so retries that fail with the same text are not logged again.
    std::optional<std::string> told;
    while (true) {
        if (m_retry_at && !m_stop) {
            // A new job or a stop ends this wait early. Once the time has come the mark is
            // dropped, and the next turn finds the job still pending.
            m_wake.wait_until(lock, *m_retry_at, [&] { return m_stop || !m_retry_at; });
            if (m_retry_at && std::chrono::steady_clock::now() >= *m_retry_at) m_retry_at.reset();
            continue;
        }
        m_wake.wait(lock, [&] { return m_stop || m_pending.has_value(); });
        if (!m_pending) return;  // stopped with nothing left to write
        // Moved out before the lock is released, so a job submitted during the write finds the
        // slot empty and is written next.
        SaveJob job = std::move(*m_pending);
        m_pending.reset();
        m_writing = true;
        std::vector<DraftRecord> extra;
        // Covers a job built before the journal took in the newest batch: if a write raises the
        // epoch from 0 to 1 while a job with epoch 0 waits, that job is written with the outside
        // records added.
        if (job.absorbed_epoch < m_merge_epoch) extra = m_outside;
        lock.unlock();
        Result<WriteOutcome> written = write_now(job, extra);
        lock.lock();
        m_writing = false;
        if (written) {
            m_problem.reset();
            told.reset();
            if (!written->outside.empty()) {
                merge_outside(m_outside, written->outside);
                // Raised under the same lock as the merge into m_outside, so outside_since cannot
                // pair the new epoch with the old list.
                ++m_merge_epoch;
            }
        } else {
            m_problem = written.error();
            if (told != m_problem) std::cerr << "[draft-replay] " << written.error() << "\n";
            told = m_problem;
            // A newer job replaces the failed one, and a stop does not wait for a retry. Otherwise
            // the job goes back into the slot, due in two seconds.
            if (!m_pending && !m_stop) {
                m_pending = std::move(job);
                m_retry_at = std::chrono::steady_clock::now() + k_retry_interval;
            }
        }
        // Sent after failures as well, or flush would go on waiting.
        m_done.notify_all();
        if (m_stop && !m_pending) return;
    }
}

// The parameter has been moved from by the time m_disk is built, so m_disk takes the member, which
// has to be declared before it.
DraftReplayJournal::DraftReplayJournal(std::filesystem::path path)
    : m_path(std::move(path)), m_disk(std::make_shared<JournalDisk>(m_path)) {}

// Reads nothing even if a file exists; the first save meets it as unknown and reads it before
// writing.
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
    struct stat info {};
    // No entry at the path is a fresh start, not an error. lstat still sees a link whose target is
    // gone, so that case goes on and fails in the open.
    if (::lstat(journal.m_path.c_str(), &info) != 0 && errno == ENOENT) return journal;
    auto read = read_journal_file(journal.m_path);
    if (!read) return fail(std::string(k_load_failed) + read.error());
    auto file = records_of(read->bytes, journal.m_path);
    if (!file) return fail(std::string(k_load_failed) + file.error());
    journal.m_drafts = std::move(file->drafts);
    journal.m_fallback_counter = fallback_counter_of(journal.m_drafts);
    journal.m_active_record_id = std::move(file->active_record_id);
    // The digest is of the bytes as read, before the records were cut and recomputed, because
    // write_now compares it with the bytes of the file.
    journal.m_disk->known_file(read->stamp, digest_of(read->bytes));
    // Every record's text once, here at load, so that a save serializes only what it changed.
    if (auto texts = journal.next_texts()) {
        journal.m_texts = std::move(*texts);
        journal.m_texts_known = true;
    }
    return journal;
}

JournalLoad DraftReplayJournal::load(std::filesystem::path path) {
    // The path is copied here because a failed load needs it again for the empty journal it
    // returns with the error.
    auto loaded = create(path);
    if (loaded) return JournalLoad{std::move(*loaded), std::nullopt};
    DraftReplayJournal journal(std::move(path));
    // A file that could not be read or held corrupt JSON is moved aside by the first save, as
    // long as it is still the same file; a newer version is never touched.
    const std::string newer = std::string(k_load_failed) + "unsupported newer version";
    struct stat info {};
    if (!loaded.error().starts_with(newer) && ::lstat(journal.m_path.c_str(), &info) == 0) {
        journal.m_disk->known_unreadable(stamp_of(info), loaded.error().substr(k_load_failed.size()));
    } else if (::lstat(journal.m_path.c_str(), &info) == 0) {
        // Recorded without its stamp, so write_now reads the file again and refuses while it is
        // still newer. If it has been replaced by a readable one, the records are merged.
        journal.m_disk->known_unreadable(std::nullopt, {});
    }
    return JournalLoad{std::move(journal), std::move(loaded.error())};
}

// From here on a successful save means that the job was handed over, not that it is on disk.
void DraftReplayJournal::write_in_background() {
    if (!m_in_memory) m_disk->start();
}

void DraftReplayJournal::hold_saves(bool held) {
    if (!m_disk->background()) return;
    // Worked out before m_hold is overwritten: a save runs when a hold ends during which a change
    // was put off. Ending a hold without such a change saves nothing.
    const bool release = m_held_change && !held && m_hold;
    m_hold = held;
    if (release) {
        m_held_change = false;
        if (auto saved = persist(); !saved) m_disk->set_problem(saved.error());
    }
}

std::optional<std::string> DraftReplayJournal::flush() {
    if (!m_disk->background()) return std::nullopt;
    return m_disk->flush();
}

std::optional<std::string> DraftReplayJournal::save_problem() const { return m_disk->problem(); }

// One stale record would give bytes that match no state of the journal, so nothing is returned
// then. With a background writer the disk may still be behind these bytes.
std::optional<std::string> DraftReplayJournal::known_file_bytes() const {
    if (!m_texts_known || m_texts.size() != m_drafts.size()) return std::nullopt;
    SaveJob job;
    for (const RecordText& text : m_texts) {
        if (!text.current || !text.text) return std::nullopt;
        job.records.push_back(text.text);
    }
    job.active_record_id = m_active_record_id;
    return assemble(job);
}

std::vector<bool> DraftReplayJournal::current_texts() const {
    std::vector<bool> current;
    current.reserve(m_texts.size());
    for (const RecordText& text : m_texts) current.push_back(text.current);
    return current;
}

// The picks are cleared along with the flag, or the record would be rebuilt from old pick bytes
// and a change inside a pick would be missed.
void DraftReplayJournal::forget_saved_bytes() {
    for (RecordText& text : m_texts) {
        text.current = false;
        text.picks.clear();
    }
}

// Needed after a change to a pick other than to its pool. write_changed_record compares the pool
// itself but reuses the bytes of an unmarked pick. Of picks that share coordinates, the first is
// marked.
void DraftReplayJournal::touch_pick(std::size_t index, std::uint32_t pack_number,
                                    std::uint32_t pick_number) {
    if (index >= m_texts.size()) return;
    std::vector<PickBytes>& picks = m_texts[index].picks;
    DraftDecision wanted;
    wanted.pack_number = pack_number;
    wanted.pick_number = pick_number;
    if (const PickBytes* found = find_pick(picks, wanted, 0)) {
        picks[static_cast<std::size_t>(found - picks.data())].touched = true;
    }
}

// Puts a record's text together from kept pick bytes where it can. With 45 picks, one of them
// touched and the pools unchanged, 44 are copied and one is serialized.
Result<std::string> DraftReplayJournal::write_changed_record(std::size_t index,
                                                             std::vector<PickSpan>& spans) const {
    const DraftRecord& record = m_drafts[index];
    const RecordText* kept = index < m_texts.size() && m_texts[index].text ? &m_texts[index] : nullptr;
    const std::string_view old_text = kept != nullptr ? std::string_view(*kept->text) : "";
    std::deque<std::string> fresh;  // never moves what it holds, so views into it stay good
    std::vector<std::string_view> picks;
    picks.reserve(record.decisions.size());
    const std::vector<std::uint32_t> repeats = repeat_numbers(record.decisions);
    for (std::size_t i = 0; i < record.decisions.size(); ++i) {
        const DraftDecision& decision = record.decisions[i];
        const PickBytes* found = kept == nullptr ? nullptr : find_pick(kept->picks, decision, repeats[i]);
        // A pool can differ without its pick being touched, so it is compared by value. The last
        // test keeps the span inside the old text.
        if (found != nullptr && !found->touched &&
            found->pool_before_complete == decision.pool_before_complete &&
            found->pool_before == decision.pool_before && found->offset + found->size <= old_text.size()) {
            picks.push_back(old_text.substr(found->offset, found->size));
            continue;
        }
        auto written = write_store_decision(decision);
        if (!written) return write_store_record(record);  // tells the first fault in file order
        picks.push_back(fresh.emplace_back(std::move(*written)));
    }
    std::vector<std::size_t> offsets;
    auto assembled = assemble_store_record(record, picks, &offsets);
    // Where the record is written whole, spans stays as it came in, empty, which tells next_texts
    // to keep no pick bytes.
    if (!assembled) return write_store_record(record);
    spans.clear();
    spans.reserve(picks.size());
    for (std::size_t i = 0; i < picks.size(); ++i) spans.push_back(PickSpan{offsets[i], picks[i].size()});
    return assembled;
}

// Builds a new list and leaves m_texts alone, so a record that cannot be written fails the save
// with the old texts still in place.
Result<std::vector<DraftReplayJournal::RecordText>> DraftReplayJournal::next_texts() const {
    std::vector<RecordText> texts(m_drafts.size());
    for (std::size_t i = 0; i < m_drafts.size(); ++i) {
        if (i < m_texts.size() && m_texts[i].current && m_texts[i].text) {
            // Its picks are dropped: they are kept only for the records the last save changed.
            texts[i].text = m_texts[i].text;
            texts[i].current = true;
            continue;
        }
        std::vector<PickSpan> spans;
        auto written = write_changed_record(i, spans);
        if (!written) return fail(std::string(k_save_failed) + "serialize: " + written.error());
        texts[i].text = std::make_shared<const std::string>(std::move(*written));
        texts[i].current = true;
        const std::vector<DraftDecision>& decisions = m_drafts[i].decisions;
        // Without offsets the text is kept, but the record's next change serializes it whole.
        if (spans.size() != decisions.size()) continue;
        const std::vector<std::uint32_t> repeats = repeat_numbers(decisions);
        texts[i].picks.reserve(decisions.size());
        for (std::size_t j = 0; j < decisions.size(); ++j) {
            texts[i].picks.push_back(PickBytes{
                .pack_number = decisions[j].pack_number,
                .pick_number = decisions[j].pick_number,
                .repeat = repeats[j],
                .touched = false,
                .pool_before_complete = decisions[j].pool_before_complete,
                .offset = spans[j].offset,
                .size = spans[j].size,
                .pool_before = decisions[j].pool_before,
            });
        }
        // find_pick searches by halves and needs this order, which the record's own list may not
        // have.
        std::sort(texts[i].picks.begin(), texts[i].picks.end(), pick_key_before<PickBytes>);
    }
    return texts;
}

void DraftReplayJournal::absorb(const std::vector<DraftRecord>& outside) {
    // The texts have to line up with the drafts by index before the indexes from the merge are
    // used on them.
    if (m_texts.size() != m_drafts.size()) m_texts.resize(m_drafts.size());
    for (const std::size_t index : merge_outside(m_drafts, outside)) {
        if (index >= m_texts.size()) m_texts.resize(index + 1);
        m_texts[index].current = false;
        // The merge may have changed picks without marking them, so their old bytes cannot be
        // reused.
        m_texts[index].picks.clear();
    }
    // The counter does not go back, and higher fallback numbers from outside push it past them.
    m_fallback_counter = std::max(m_fallback_counter, fallback_counter_of(m_drafts));
}

void DraftReplayJournal::absorb_outside() {
    auto [outside, epoch] = m_disk->outside_since(m_absorbed_epoch);
    if (epoch == m_absorbed_epoch) return;
    absorb(outside);
    // Later jobs carry this epoch, so the writer stops adding the same records as extra.
    m_absorbed_epoch = epoch;
}

// Without a writer thread, success means the file is written. With one it means the job was handed
// over, and a failed write shows up in flush or save_problem.
Result<void> DraftReplayJournal::persist() {
    m_staged.reset();  // any save writes what an apply staged: its undo no longer holds
    if (m_in_memory) return fail(std::string(k_save_failed) + "in-memory journal is never saved");
    // Comes before the texts are built, so the job already contains the outside records.
    if (m_disk->background()) absorb_outside();
    std::vector<RecordText> texts = TAVO_TRY(next_texts());
    SaveJob job;
    job.records.reserve(texts.size());
    for (const RecordText& text : texts) job.records.push_back(text.text);
    job.active_record_id = m_active_record_id;
    job.generation = ++m_generation;
    job.absorbed_epoch = m_absorbed_epoch;
    if (m_disk->background()) {
        m_disk->submit(std::move(job));
    } else {
        auto written = m_disk->write_now(job, {});
        if (!written) return fail(std::move(written.error()));
        // Has to precede absorb, which marks merged records in m_texts as stale. After a failed
        // write the old flags stay, so the next save writes the changed records again.
        m_texts = std::move(texts);
        m_texts_known = true;
        if (written->outside.empty()) return {};
        absorb(written->outside);
        texts = TAVO_TRY(next_texts());  // the journal now holds what the file holds
    }
    m_texts = std::move(texts);
    m_texts_known = true;
    return {};
}

// Keeps what restore needs. Given a pick, it copies that pick alone and moves the pools out, which
// leaves the live record with empty pools that the change has to fill again. Without one, the
// picks are copied with their pools but without their advice.
DraftReplayJournal::KeptRecord DraftReplayJournal::keep_record(std::size_t index,
                                                               std::optional<PickChange> pick) {
    DraftRecord& record = m_drafts[index];
    // restore matches picks by walking two lists in order, so an unsorted record is copied whole.
    if (!std::is_sorted(record.decisions.begin(), record.decisions.end(), coordinates_before)) {
        return KeptRecord{.index = index, .record = record, .picks_kept = false, .pools_moved = false,
                          .picks = {}};
    }
    // The picks are moved aside for the copy of the rest and kept one by one; their advice views
    // are moved aside for a pick's copy and moved back: no view is copied.
    std::vector<DraftDecision> decisions = std::exchange(record.decisions, {});
    std::vector<ReplayCard> final_pool;
    if (pick) final_pool = std::exchange(record.final_pool, {});
    KeptRecord kept{.index = index, .record = record, .picks_kept = true, .pools_moved = pick.has_value(),
                    .picks = {}};
    if (pick) kept.record.final_pool = std::move(final_pool);
    record.decisions = std::move(decisions);
    kept.picks.reserve(record.decisions.size());
    bool changed_pick_kept = false;
    for (DraftDecision& decision : record.decisions) {
        KeptPick& out = kept.picks.emplace_back();
        out.pack_number = decision.pack_number;
        out.pick_number = decision.pick_number;
        std::optional<DraftAdvice> advice = std::exchange(decision.advice, std::nullopt);
        out.advice_left_out = advice.has_value();
        bool copied = true;
        if (pick) {
            out.pool_before = std::exchange(decision.pool_before, {});
            out.pool_before_complete = decision.pool_before_complete;
            // Of picks sharing the coordinates the first is copied. The others keep their
            // coordinates and pools here, and restore takes the rest from the changed record.
            copied = !changed_pick_kept && decision.pack_number == pick->pack_number &&
                     decision.pick_number == pick->pick_number;
            changed_pick_kept = changed_pick_kept || copied;
        }
        if (copied) out.whole = decision;
        decision.advice = std::move(advice);
    }
    return kept;
}

// Has to come before the change, since it keeps the state for the undo and marks the saved text
// stale. The reference is good until a record is added or removed.
DraftRecord& DraftReplayJournal::change_record(std::size_t index, ApplyUndo* undo,
                                               std::optional<PickChange> pick) {
    // The first call for a record counts, so a second change under the same undo cannot replace
    // the original state. Records added since the undo began need no copy, because restore cuts
    // them off.
    if (undo != nullptr && index < undo->draft_count &&
        std::none_of(undo->records.begin(), undo->records.end(),
                     [&](const KeptRecord& kept) { return kept.index == index; })) {
        undo->records.push_back(keep_record(index, pick));
    }
    if (index < m_texts.size()) m_texts[index].current = false;
    return m_drafts[index];
}

// Moves the kept state back into the journal, so the undo is used up afterwards.
void DraftReplayJournal::restore(ApplyUndo& undo) {
    for (KeptRecord& kept : undo.records) {
        if (!kept.picks_kept) {
            m_drafts[kept.index] = std::move(kept.record);
            continue;
        }
        std::vector<DraftDecision>& changed = m_drafts[kept.index].decisions;
        std::vector<DraftDecision>& decisions = kept.record.decisions;
        decisions.reserve(kept.picks.size());
        // The changed record holds the kept picks in the same order, and at most picks added at
        // coordinates the kept record lacked: each kept pick is taken back from its match, or
        // from its copy with the match's advice view.
        std::size_t at = 0;
        for (KeptPick& kept_pick : kept.picks) {
            // Passes over picks the change added: with (1,1), (1,3) kept and (1,1), (1,2), (1,3)
            // in the changed record, it skips (1,2).
            while (at < changed.size() && (changed[at].pack_number != kept_pick.pack_number ||
                                           changed[at].pick_number != kept_pick.pick_number)) {
                ++at;
            }
            // Stepping past the match pairs picks with equal coordinates one to one, in order.
            DraftDecision* match = at < changed.size() ? &changed[at++] : nullptr;
            if (!kept_pick.whole && match == nullptr) continue;
            DraftDecision& decision =
                decisions.emplace_back(kept_pick.whole ? std::move(*kept_pick.whole) : std::move(*match));
            // keep_record left the advice in the live record, so it comes back from there.
            if (kept_pick.whole && kept_pick.advice_left_out && match != nullptr) {
                decision.advice = std::move(match->advice);
            }
            if (kept.pools_moved) {
                decision.pool_before = std::move(kept_pick.pool_before);
                decision.pool_before_complete = kept_pick.pool_before_complete;
            }
        }
        m_drafts[kept.index] = std::move(kept.record);
    }
    if (m_drafts.size() > undo.draft_count) {
        m_drafts.erase(m_drafts.begin() + static_cast<std::ptrdiff_t>(undo.draft_count), m_drafts.end());
    }
    m_texts.resize(m_drafts.size());
    for (std::size_t i = 0; i < m_texts.size(); ++i) {
        // change_record clears this flag but leaves the text, so a text that was current when the
        // undo was taken fits the restored record again.
        m_texts[i].current = i < undo.saved.size() && undo.saved[i];
    }
    m_active_record_id = std::move(undo.active_record_id);
    m_fallback_counter = undo.fallback_counter;
}

Result<bool> DraftReplayJournal::commit_record_change(
    std::size_t index, const std::function<void(DraftRecord&)>& change) {
    if (index >= m_drafts.size()) return fail("draft journal index vanished");
    ApplyUndo undo{.draft_count = m_drafts.size(), .active_record_id = m_active_record_id,
                   .fallback_counter = m_fallback_counter, .saved = current_texts(), .records = {}};
    change(change_record(index, &undo));
    // A save that fails puts the record back. With a background writer this covers failures before
    // the job is handed over, not those of the disk.
    if (auto saved = persist(); !saved) {
        restore(undo);
        return fail(std::move(saved.error()));
    }
    return true;
}

std::optional<std::size_t> DraftReplayJournal::find_record(
    const std::optional<std::string>& draft_id, std::string_view event_name) const {
    // A given id has to match; the event name is no substitute, since two drafts can share an
    // event.
    if (draft_id) {
        for (std::size_t i = 0; i < m_drafts.size(); ++i) {
            if (m_drafts[i].id == *draft_id) return i;
        }
        return std::nullopt;
    }
    // Without an id the active record is accepted if it is a fallback one, of the same event and
    // in progress.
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
    // An active id that names no record is passed over, and the event name is looked at next.
    if (m_active_record_id) {
        if (const auto index = index_of(*m_active_record_id)) return index;
    }
    // A record of this event exists, but neither an id nor the active record says that it is
    // meant, so the call fails rather than guess. Without such a record the answer is a success
    // holding no index.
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
    // The cast copies the list part of a record and leaves its picks and pools behind.
    for (const DraftRecord& record : m_drafts) rows.push_back(static_cast<const DraftListItem&>(record));
    return rows;
}

Result<bool> DraftReplayJournal::commit_change(
    const std::function<Result<bool>(DraftReplayJournal&)>& change) {
    // The change works on a copy, so a failed change or save leaves this journal's records as they
    // were, at the price of copying them. The copy shares m_disk, so what its save learns about
    // the file holds for this journal too.
    DraftReplayJournal copy = *this;
    const bool changed = TAVO_TRY(change(copy));
    if (!changed) return false;
    copy.forget_saved_bytes();  // the change may have touched any record
    TAVO_TRY(copy.persist());
    *this = std::move(copy);
    return true;
}

}  // namespace tavo_overlay_lib::draft_replay
