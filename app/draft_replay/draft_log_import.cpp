// The draft-log import parser: two bounded passes over a saved game log, the second feeding each
// draft event to a scratch journal that lives only in memory.
#include "app/draft_replay/draft_log_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "app/draft_replay/draft_replay_journal.hpp"
#include "app/draft_replay/recompute.hpp"
#include "base/hash.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "log/line_json.hpp"
#include "log/line_parser.hpp"
#include "log/log_timestamp.hpp"

namespace tavo_overlay_lib::draft_replay {
namespace {

using tavo_base::fail;
using tavo_base::Result;
using Kind = DraftObservation::Kind;

constexpr std::string_view k_unchanged = "; history unchanged";
constexpr std::string_view k_depth_label = "JSON depth (the JSON reader's default recursion limit)";
constexpr std::string_view k_line_too_long = "line exceeds bounded parser limit";
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                              : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

std::uint32_t counted_from_one(std::uint32_t index) {
    return index == std::numeric_limits<std::uint32_t>::max() ? index : index + 1;
}

std::string io_failed(std::string_view error) {
    return "draft log import I/O failed: " + std::string(error) + std::string(k_unchanged);
}

bool blank(std::string_view text) { return tavo_base::text::trim(text).empty(); }

// Opens the log read-only without waiting on a FIFO; only a regular file (links followed) is read.
Result<tavo_base::UniqueFd> open_log(const std::filesystem::path& path) {
    tavo_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return fail(io_failed("open " + path.string() + ": " + std::generic_category().message(errno)));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail(io_failed("stat " + path.string() + ": " + std::generic_category().message(errno)));
    }
    if (!S_ISREG(info.st_mode)) return fail(io_failed("not a regular file"));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Where the bracket scan of one line stands between bytes.
struct DepthState {
    std::uint64_t depth = 0;
    bool in_string = false;
    bool escaped = false;  // the next byte is escaped (a backslash in a string came before it)
};

// The byte-by-byte bracket scan from `state`; false as soon as the depth goes above `limit`.
bool depth_within_bytes(std::string_view bytes, std::uint64_t limit, DepthState& state) {
    for (const char c : bytes) {
        if (state.in_string) {
            if (state.escaped) {
                state.escaped = false;
            } else if (c == '\\') {
                state.escaped = true;
            } else if (c == '"') {
                state.in_string = false;
            }
            continue;
        }
        if (c == '"') {
            state.in_string = true;
        } else if (c == '[' || c == '{') {
            if (state.depth < std::numeric_limits<std::uint64_t>::max()) ++state.depth;
            if (state.depth > limit) return false;
        } else if ((c == ']' || c == '}') && state.depth > 0) {
            --state.depth;
        }
    }
    return true;
}

constexpr std::size_t k_block = 64;

// Bit i stands for byte i of a 64-byte block.
struct BlockMasks {
    std::uint64_t quote = 0;
    std::uint64_t backslash = 0;
    std::uint64_t open = 0;   // '[' or '{'
    std::uint64_t close = 0;  // ']' or '}'
};

BlockMasks block_masks(const char* block) {
    BlockMasks masks;
#ifdef __SSE2__
    // '[' and '{' differ only in the 0x20 bit, as do ']' and '}'.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    for (std::size_t k = 0; k < k_block; k += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k));
        const __m128i folded = _mm_or_si128(bytes, case_bit);
        const auto bits = [&](__m128i equal) {
            return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(equal))) << k;
        };
        masks.quote |= bits(_mm_cmpeq_epi8(bytes, quote));
        masks.backslash |= bits(_mm_cmpeq_epi8(bytes, backslash));
        masks.open |= bits(_mm_cmpeq_epi8(folded, open));
        masks.close |= bits(_mm_cmpeq_epi8(folded, close));
    }
#else
    for (std::size_t k = 0; k < k_block; ++k) {
        const std::uint64_t bit = std::uint64_t{1} << k;
        const char c = block[k];
        if (c == '"') masks.quote |= bit;
        if (c == '\\') masks.backslash |= bit;
        if (c == '[' || c == '{') masks.open |= bit;
        if (c == ']' || c == '}') masks.close |= bit;
    }
#endif
    return masks;
}

// Bit i: the parity of the set bits from 0 to i.
std::uint64_t prefix_parity(std::uint64_t bits) {
    for (unsigned shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
    return bits;
}

// One block from `state`, 64 bytes at a time. Backslashes are taken as escapes wherever they
// stand, which is the byte scan's reading as long as none stands outside a string; a block that
// has one there is handed to the byte scan, from the state the block began with.
bool depth_within_block(const char* block, std::uint64_t limit, DepthState& state) {
    const BlockMasks masks = block_masks(block);
    std::uint64_t escaped = state.escaped ? 1 : 0;
    bool escapes_next_block = false;
    for (std::uint64_t escapers = masks.backslash & ~escaped; escapers != 0;) {
        const std::uint64_t lowest = escapers & (~escapers + 1);
        escapes_next_block = lowest == std::uint64_t{1} << 63;
        escaped |= lowest << 1;
        escapers &= ~(lowest | (lowest << 1));
    }
    // Bit i: inside a string once byte i is read. A byte other than a quote leaves that state as
    // it found it, so its own bit also says whether it was read inside a string.
    const std::uint64_t quotes = masks.quote & ~escaped;
    const std::uint64_t inside = prefix_parity(quotes) ^ (state.in_string ? ~std::uint64_t{0} : 0);
    if ((masks.backslash & ~inside) != 0) {
        return depth_within_bytes(std::string_view(block, k_block), limit, state);
    }
    const std::uint64_t opens = masks.open & ~inside;
    const std::uint64_t closes = masks.close & ~inside;
    const auto open_count = static_cast<std::uint64_t>(std::popcount(opens));
    const auto close_count = static_cast<std::uint64_t>(std::popcount(closes));
    state.in_string = (inside >> 63) != 0;
    state.escaped = escapes_next_block;
    // No close can find the depth at 0 and no open can pass the limit: only the counts matter.
    if (close_count <= state.depth && open_count <= limit && state.depth <= limit - open_count) {
        state.depth = state.depth + open_count - close_count;
        return true;
    }
    for (std::uint64_t brackets = opens | closes; brackets != 0; brackets &= brackets - 1) {
        if ((opens & brackets & (~brackets + 1)) != 0) {
            if (++state.depth > limit) return false;
        } else if (state.depth > 0) {
            --state.depth;
        }
    }
    return true;
}

// Bracket depth outside JSON strings, over the whole raw line; true when it stays within `limit`.
// Outside a string a quote enters one and brackets count; inside, a backslash escapes the next
// byte and an unescaped quote leaves it.
bool depth_within(std::string_view line, std::uint64_t limit) {
    DepthState state;
    std::size_t at = 0;
    for (; at + k_block <= line.size(); at += k_block) {
        if (!depth_within_block(line.data() + at, limit, state)) return false;
    }
    return depth_within_bytes(line.substr(at), limit, state);
}

// One pass over the file: the per-line checks of both passes, each accepted line handed on.
class Pass {
public:
    Pass(const ImportLimits& limits) : m_limits(limits) {}

    template <class OnLine>
    Result<std::string> run(const std::filesystem::path& path, OnLine&& on_line) {
        const tavo_base::UniqueFd fd = TAVO_TRY(open_log(path));
        BoundedLineReader reader(fd.get());
        tavo_base::Sha256 hash;
        std::uint64_t bytes = 0;
        std::uint64_t line_number = 0;
        std::string text;
        for (;;) {
            const Result<bool> read = reader.read_line(text);
            if (!read) return fail(io_failed(read.error()));
            if (!*read) break;
            ++line_number;
            bytes = saturating_add(bytes, text.size());
            if (bytes > m_limits.input_bytes) {
                return fail(import_budget_error("input byte", m_limits.input_bytes));
            }
            if (!depth_within(text, m_limits.json_depth)) {
                return fail(import_budget_error(k_depth_label, m_limits.json_depth));
            }
            if (!tavo_base::text::is_valid_utf8(text)) {
                return fail("draft log import rejected: invalid UTF-8: line " +
                            std::to_string(line_number) + " is not well-formed UTF-8" +
                            std::string(k_unchanged));
            }
            hash.update(text);
            TAVO_TRY(on_line(text));
        }
        return hash.finish_hex();
    }

private:
    const ImportLimits& m_limits;
};

// The anonymous-session state of the second pass.
struct AnonymousSession {
    std::optional<std::string> key;
    bool open = false;
    bool progressed = false;
    std::uint64_t ordinal = 0;
    // (is pack, pack number, pick number), both counted from 1 -> the card ids last seen there.
    std::map<std::tuple<bool, std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> payloads;
};

std::uint64_t card_entries(const DraftRecord& record) {
    std::uint64_t total = record.final_pool.size();
    for (const DraftDecision& decision : record.decisions) {
        if (decision.pack) total = saturating_add(total, decision.pack->size());
        total = saturating_add(total, decision.chosen.size());
        total = saturating_add(total, decision.pool_before.size());
    }
    return total;
}

// The second pass: observations applied to the scratch journal under the budgets.
class DraftRebuild {
public:
    DraftRebuild(const std::filesystem::path& path, const ImportLimits& limits, std::string fingerprint)
        : m_limits(limits), m_fingerprint(std::move(fingerprint)),
          m_journal(DraftReplayJournal::in_memory(std::filesystem::path(path).replace_extension(
              "anonymous-import"))) {}

    Result<void> line(std::string_view text) {
        // The live watcher's reading of time stamps, so that both date a draft alike.
        if (const auto stamp = tavo_log::parse_log_timestamp_ms(text); stamp && *stamp >= 0) {
            m_clock.stamp(static_cast<std::uint64_t>(*stamp));
        }
        // One scan of the line's keys serves the draft event and the completion test.
        const tavo_log::LineKeys keys = tavo_log::scan_line_keys(text);
        const std::optional<tavo_log::DraftEvent> event = tavo_log::parse_draft_event(text, keys);
        if (event && event->join_request) return {};
        if (event) {
            if (std::optional<DraftObservation> observation = observation_from_event(*event)) {
                TAVO_TRY(observe(std::move(*observation)));
            }
        }
        return keys.draft_completion ? completion_marker() : Result<void>{};
    }

    std::vector<DraftRecord> records() && {
        std::vector<DraftRecord> out;
        for (DraftRecord& record : m_journal.drafts()) {
            const bool seen = std::any_of(record.decisions.begin(), record.decisions.end(),
                                          [](const DraftDecision& d) {
                                              return d.pack || !d.chosen.empty();
                                          });
            if (seen) out.push_back(std::move(record));
        }
        return out;
    }

private:
    Result<void> count_action() {
        m_actions = saturating_add(m_actions, 1);
        if (m_actions > m_limits.actions) return fail(import_budget_error("action", m_limits.actions));
        return {};
    }

    Result<void> identity_budget() const {
        return fail(import_budget_error("identity/context string", m_limits.identity_bytes));
    }

    Result<void> observe(DraftObservation observation) {
        TAVO_TRY(count_action());
        if (observation.event_name.size() > m_limits.identity_bytes) return identity_budget();
        if (observation.draft_id && !blank(*observation.draft_id) &&
            observation.draft_id->size() > m_limits.identity_bytes) {
            return identity_budget();
        }
        const bool cards = observation.kind == Kind::Pack || observation.kind == Kind::Pick;
        if (observation.kind == Kind::DraftJoin) m_clock.joined();
        if (cards) {
            observation.started_at_ms = m_clock.start();
            if (observation.card_ids.size() > m_limits.cards_per_observation) {
                return fail(import_budget_error("cards per observation",
                                                m_limits.cards_per_observation));
            }
            if (!observation.draft_id || blank(*observation.draft_id)) {
                TAVO_TRY(anonymous_identity(observation));
            }
            TAVO_TRY(check_growth(observation));
        }
        const auto applied = m_journal.apply_inner(
            observation, false, std::nullopt, [](std::uint32_t id) { return ReplayCard::unknown(id); });
        if (!applied) {
            return fail("draft log import parse failed: " + applied.error() + std::string(k_unchanged));
        }
        if (applied->created) m_clock.record_created();
        // A deck submission that completed the draft closes it as a completion marker does.
        if (observation.kind == Kind::DeckSubmission && applied->changed && active_completed()) {
            m_session.open = false;
        }
        if (cards) TAVO_TRY(recount_active());
        return {};
    }

    bool active_completed() const {
        const auto& active = m_journal.active_record_id();
        const auto index = active ? index_of(*active) : std::nullopt;
        return index && m_journal.drafts()[*index].status == DraftStatus::Completed;
    }

    Result<void> anonymous_identity(DraftObservation& observation) {
        std::string key = observation.event_name;
        if (key.empty()) key = m_journal.join_event_name().value_or("");
        if (key.size() > m_limits.identity_bytes) return identity_budget();
        const bool is_pack = observation.kind == Kind::Pack;
        const bool first_pack = is_pack && observation.pack_index == 0 && observation.pick_index == 0;
        bool begins = !m_session.open || m_session.key != key;
        if (!begins && first_pack) {
            const auto stored = m_session.payloads.find({true, 1, 1});
            begins = m_session.progressed ||
                     (stored != m_session.payloads.end() && stored->second != observation.card_ids);
        }
        if (begins) {
            if (m_session.ordinal < std::numeric_limits<std::uint64_t>::max()) ++m_session.ordinal;
            m_session.progressed = false;
            m_session.payloads.clear();
            m_session.key = key;
        }
        m_session.payloads[{is_pack, counted_from_one(observation.pack_index),
                            counted_from_one(observation.pick_index)}] = observation.card_ids;
        if (!first_pack) m_session.progressed = true;
        observation = observation_with_id(std::move(observation),
                                          "import-" + m_fingerprint + "-" +
                                              std::to_string(m_session.ordinal));
        m_session.open = true;
        return {};
    }

    std::optional<std::size_t> index_of(const std::string& id) const {
        const auto found = m_index.find(id);
        return found == m_index.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    }

    // The record and card-entry budgets before an apply.
    Result<void> check_growth(const DraftObservation& observation) const {
        std::optional<std::size_t> index;
        const bool usable = observation.draft_id && !blank(*observation.draft_id);
        if (usable) index = index_of(*observation.draft_id);
        if (usable && !index && m_journal.drafts().size() >= m_limits.records) {
            return fail(import_budget_error("record", m_limits.records));
        }
        const std::uint64_t multiplier =
            index ? saturating_add(m_journal.drafts()[*index].decisions.size(), 2) : 2;
        const std::uint64_t growth = saturating_mul(observation.card_ids.size(), multiplier);
        if (saturating_add(m_card_entries, growth) > m_limits.card_entries) {
            return fail(import_budget_error("materialized card entry", m_limits.card_entries));
        }
        return {};
    }

    // Only the record the apply touched (the active one) can have changed its cards; records are
    // never removed, so the journal's total is kept per record.
    Result<void> recount_active() {
        const std::vector<DraftRecord>& drafts = m_journal.drafts();
        while (m_counts.size() < drafts.size()) {
            m_index.emplace(drafts[m_counts.size()].id, m_counts.size());
            m_counts.push_back(0);
        }
        if (const auto& active = m_journal.active_record_id()) {
            if (const auto index = index_of(*active)) {
                const std::uint64_t fresh = card_entries(drafts[*index]);
                m_card_entries = saturating_add(m_card_entries - m_counts[*index], fresh);
                m_counts[*index] = fresh;
            }
        }
        if (m_card_entries > m_limits.card_entries) {
            return fail(import_budget_error("materialized card entry", m_limits.card_entries));
        }
        return {};
    }

    // A line the live watcher takes for a draft's completion: "DraftStatus" "Completed" (plain or
    // escaped) or the completion request in its current and older spelling.
    Result<void> completion_marker() {
        TAVO_TRY(count_action());
        const auto& active = m_journal.active_record_id();
        if (!active) return {};
        const auto index = index_of(*active);
        if (!index) return {};
        DraftRecord& record = m_journal.drafts()[*index];
        record.status = DraftStatus::Completed;
        recompute_record(record);
        m_session.open = false;
        return {};
    }

    const ImportLimits& m_limits;
    std::string m_fingerprint;
    DraftReplayJournal m_journal;
    AnonymousSession m_session;
    DraftStartClock m_clock;
    std::uint64_t m_actions = 0;
    std::uint64_t m_card_entries = 0;
    std::vector<std::uint64_t> m_counts;  // card entries per record, in journal order
    std::unordered_map<std::string, std::size_t> m_index;
};

}  // namespace

Result<bool> BoundedLineReader::read_line(std::string& line) {
    line.clear();
    line.reserve(k_import_buffer);
    for (;;) {
        if (m_begin == m_end) {
            ssize_t got = 0;
            do {
                got = ::read(m_fd, m_buffer, sizeof m_buffer);
            } while (got < 0 && errno == EINTR);
            if (got < 0) return fail("read: " + std::generic_category().message(errno));
            if (got == 0) return !line.empty();
            m_begin = 0;
            m_end = static_cast<std::size_t>(got);
        }
        const char* start = m_buffer + m_begin;
        const std::size_t available = m_end - m_begin;
        const void* feed = std::memchr(start, '\n', available);
        const std::size_t take =
            feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) + 1 : available;
        if (line.size() + take > k_max_import_line) return fail(std::string(k_line_too_long));
        line.append(start, take);
        m_begin += take;
        if (feed) return true;
    }
}

std::string import_budget_error(std::string_view label, std::uint64_t limit) {
    return "draft log import rejected: " + std::string(label) + " budget exceeded (limit " +
           std::to_string(limit) + ")" + std::string(k_unchanged);
}

DraftObservation observation_with_id(DraftObservation observation, std::string id) {
    observation.draft_id = std::move(id);
    return observation;
}

Result<std::vector<DraftRecord>> parse_draft_log(const std::filesystem::path& path) {
    return parse_draft_log_with_limits(path, ImportLimits{});
}

Result<std::vector<DraftRecord>> parse_draft_log_with_limits(const std::filesystem::path& path,
                                                            const ImportLimits& limits) {
    Pass measure(limits);
    const std::string first =
        TAVO_TRY(measure.run(path, [](std::string_view) -> Result<void> { return {}; }));
    if (testing_hooks::between_import_passes) testing_hooks::between_import_passes(path);
    DraftRebuild rebuild(path, limits, first);
    Pass parse(limits);
    const std::string second =
        TAVO_TRY(parse.run(path, [&](std::string_view line) { return rebuild.line(line); }));
    if (second != first) {
        return fail("draft log import rejected: file changed between bounded parsing passes" +
                    std::string(k_unchanged));
    }
    return std::move(rebuild).records();
}

}  // namespace tavo_overlay_lib::draft_replay
