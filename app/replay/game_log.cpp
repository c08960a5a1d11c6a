/*
 * Turns a recorded game into short log lines in a single pass over its frames. A frame's events
 * come first, then its life changes against the last snapshot, and the resulting lines join the
 * latest turn or open a new one. Seen event ids, the line count and the life snapshot carry over
 * from frame to frame, so frames have to be taken in recorded order. The engine entry point
 * gathers card ids, imports the missing ones and builds the views before projecting, so the
 * projection itself needs nothing but a lookup.
 */
#include "app/replay/game_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>
#include <utility>

#include "app/engine/engine.hpp"
#include "app/replay/recorded_cards.hpp"
#include "base/text.hpp"

namespace tavo_overlay_lib::game_log {
namespace {

using tavo_log::gameplay::GameplayEvent;
using tavo_log::replay::ReplayFrame;

struct ZoneName {
    std::string_view name;  // lower-case first letter
    std::string_view display;
};

// The display texts double as keys: event_line compares with "the battlefield", and public_zone
// with "the hand" and "the library". Rewording one here means changing those comparisons too.
constexpr std::array<ZoneName, 8> k_zone_names{{
    {"hand", "the hand"},
    {"library", "the library"},
    {"command", "the command zone"},
    {"battlefield", "the battlefield"},
    {"exile", "exile"},
    {"stack", "the stack"},
    {"revealed", "revealed cards"},
    {"graveyard", "the graveyard"},
}};

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case is ignored here, so "OBSERVED" counts, whereas event kinds are compared exactly.
bool observed(std::string_view certainty) {
    return tavo_base::text::ascii_lower(certainty) == "observed";
}

// Life totals of the last frame that knew one of them.
struct LifeSnapshot {
    std::optional<std::int64_t> me;
    std::optional<std::int64_t> opponent;
};

// Holds references to the game and the lookup, so both must outlive it. Use an instance for one
// run: run() moves the log out, while the counters and seen ids stay behind.
class Projection {
  public:
    Projection(const tavo_log::replay::ReplayGame& game, const CardLookup& lookup)
        : m_game(game), m_lookup(lookup) {
        m_log.replay = game.meta;
        m_log.partial = !game.meta.complete || game.meta.truncated;
    }

    GameLog run() {
        for (std::size_t f = 0; f < m_game.frames.size(); ++f) frame(f, m_game.frames[f]);
        return std::move(m_log);
    }

  private:
    // False when the line was dropped at the limit.
    bool add(std::vector<GameLogEntry>& lines, GameLogEntry line) {
        if (m_count >= k_max_log_lines) {
            m_log.partial = true;
            return false;
        }
        lines.push_back(std::move(line));
        ++m_count;
        return true;
    }

    std::optional<GameCardView> card_of(const GameplayEvent& event) const {
        if (!event.grp_id) return std::nullopt;
        return m_lookup(*event.grp_id);
    }

    // The line of one observed event, or none for a kind or zones the log does not show.
    std::optional<GameLogEntry> event_line(const GameplayEvent& event, std::string id) const {
        GameLogEntry line;
        line.id = std::move(id);
        line.actor = normalize_actor(event.actor);
        if (event.kind == "shuffle") {
            line.text = "Shuffled.";
            line.noisy = true;
        } else if (event.kind == "game_start") {
            line.text = "Game started.";
        } else if (event.kind == "game_end") {
            line.text = "Game ended.";
        } else if (event.kind == "land_tap") {
            line.text = "A public land changed status.";
            line.noisy = true;
            line.card = card_of(event);
        } else if (event.kind == "zone_transfer") {
            // With one end of the move missing there is no line, even if the other end is known.
            if (!event.from_zone || !event.to_zone) return std::nullopt;
            const auto from = display_zone(*event.from_zone);
            const auto to = display_zone(*event.to_zone);
            if (!from || !to) return std::nullopt;
            // The destination is tested first, so a move from the battlefield to the battlefield
            // reads as entering it.
            if (*to == "the battlefield") {
                line.text = "entered the battlefield.";
            } else if (*from == "the battlefield") {
                line.text = "left the battlefield.";
            } else {
                line.text = fmt::format("moved from {} to {}.", *from, *to);
            }
            // A card moving between hidden zones is shown only to its own player.
            if (line.actor == "me" || public_zone(event.from_zone) || public_zone(event.to_zone)) {
                // An unknown actor is treated like the opponent: a move from library to hand keeps
                // its text but carries no card.
                line.card = card_of(event);
            }
        } else {
            return std::nullopt;
        }
        return line;
    }

    void life_line(std::vector<GameLogEntry>& lines, std::size_t f, std::string_view side,
                   const std::optional<std::int64_t>& before,
                   const std::optional<std::int64_t>& now) {
        if (!before || !now || *before == *now) return;
        // The result of add can be ignored because add sets the partial flag itself when it drops
        // the line.
        add(lines, GameLogEntry{fmt::format("life:{}:{}", f, side), std::string(side),
                                fmt::format("Life changed from {} to {}.", *before, *now),
                                std::nullopt, false});
    }

    void frame(std::size_t f, const ReplayFrame& frame) {
        const std::string turn_actor = normalize_actor(frame.turn.active_player);
        std::vector<GameLogEntry> lines;
        for (std::size_t k = 0; k < frame.events.size(); ++k) {
            const GameplayEvent& event = frame.events[k];
            // Sequence 0 does not identify an event, so its place is used: epoch 1, frame 3,
            // position 2 gives "event:1:3:2". Such events are therefore not merged across frames.
            std::string id = event.seq != 0
                                 ? fmt::format("event:{}:{}", event.game_epoch, event.seq)
                                 : fmt::format("event:{}:{}:{}", event.game_epoch, f, k);
            // A repeated event is skipped even when its first copy made no line.
            if (!m_seen.insert(id).second) continue;
            if (!observed(event.certainty)) continue;
            std::optional<GameLogEntry> line = event_line(event, std::move(id));
            if (!line) continue;
            // Further events could not be added either. The life lines below still run, so the
            // snapshot stays current, but add drops them too.
            if (!add(lines, std::move(*line))) break;
        }
        // The comparison must come before the snapshot is replaced below, or a change would be
        // compared with itself.
        if (m_life) {
            life_line(lines, f, "me", m_life->me, frame.state->life_me);
            life_line(lines, f, "opponent", m_life->opponent, frame.state->life_opp);
        }
        // The whole snapshot is replaced, so a side this frame does not know becomes unknown. If
        // my life is 20, then absent beside a known opponent total, then 17, no line appears. A
        // frame knowing neither side keeps the old snapshot.
        if (frame.state->life_me || frame.state->life_opp) {
            m_life = LifeSnapshot{frame.state->life_me, frame.state->life_opp};
        }
        if (lines.empty()) return;
        // Only the latest turn is considered: turn 3 returning after another group opens a second
        // group. Two frames without a number compare equal and share one.
        if (!m_log.turns.empty() && m_log.turns.back().number == frame.turn.number) {
            GameLogTurn& turn = m_log.turns.back();
            std::move(lines.begin(), lines.end(), std::back_inserter(turn.entries));
            if (turn.active_player == "unknown" && turn_actor != "unknown") {
                turn.active_player = turn_actor;
            }
            return;
        }
        m_log.turns.push_back(GameLogTurn{frame.turn.number, turn_actor, std::move(lines)});
    }

    const tavo_log::replay::ReplayGame& m_game;
    const CardLookup& m_lookup;
    GameLog m_log;
    std::unordered_set<std::string> m_seen;
    std::size_t m_count = 0;
    std::optional<LifeSnapshot> m_life;
};

}  // namespace

void GameLog::write_compact(tavo_log::compact::Writer& out) const {
    tavo_log::compact::write_field_value(out, *this);
}

std::string normalize_actor(std::string_view actor) {
    if (actor == "me" || actor == "opponent" || actor == "unknown") return std::string(actor);
    return "unknown";
}

std::optional<std::string_view> display_zone(std::string_view zone) {
    constexpr std::string_view prefix = "ZoneType_";
    if (zone.starts_with(prefix)) zone.remove_prefix(prefix.size());
    if (zone.empty()) return std::nullopt;
    for (const ZoneName& known : k_zone_names) {
        // The first letter may be in either case but the rest must match, so "Hand" is found and
        // "hAnd" is not. Reading front() relies on the empty check above.
        if (zone.size() == known.name.size() && lower_ascii(zone.front()) == known.name.front() &&
            zone.substr(1) == known.name.substr(1)) {
            return known.display;
        }
    }
    return std::nullopt;
}

bool public_zone(const std::optional<std::string>& zone) {
    if (!zone) return false;
    const auto display = display_zone(*zone);
    // A zone missing from the table counts as not public, so an unfamiliar name cannot reveal an
    // opponent's card.
    return display && *display != "the hand" && *display != "the library";
}

GameLog project(const tavo_log::replay::ReplayGame& game, const CardLookup& lookup) {
    return Projection(game, lookup).run();
}

}  // namespace tavo_overlay_lib::game_log

namespace tavo_overlay_lib {

game_log::GameLog game_log_for(Engine& engine, const tavo_log::replay::ReplayGame& game) {
    std::vector<std::uint32_t> ids;
    for (const auto& frame : game.frames) {
        for (const auto& event : frame.events) {
            if (event.grp_id) ids.push_back(*event.grp_id);
        }
    }
    // unique drops only neighbouring repeats, so the ids must be sorted first. A card named by
    // several events is then imported and viewed once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Must run before the views are built, or a newly imported card would still come out as
    // unknown.
    import_recorded_cards(engine, ids);

    const tavo_draft::RatingsMap& fallback = fallback_ratings_table(engine.ratings_cache);
    std::map<std::uint32_t, GameCardView> views;
    for (const std::uint32_t id : ids) {
        GameCardView view = engine.game_card_view(id, 1, false, fallback);
        // Cards that still have the placeholder name are left out, so their lines carry no card at
        // all.
        if (view.name != "Unknown card") views.emplace(id, std::move(view));
    }
    // Capturing views by reference works because project finishes before this function returns.
    // The lookup returns a copy, as the same card may appear on several lines.
    return game_log::project(game, [&views](std::uint32_t id) -> std::optional<GameCardView> {
        auto it = views.find(id);
        if (it == views.end()) return std::nullopt;
        return it->second;
    });
}

}  // namespace tavo_overlay_lib
