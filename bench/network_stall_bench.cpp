// The overlay while the card API and 17Lands accept connections and never answer (a captive
// portal, a hung proxy): the sample LCI draft with its event renamed to a set no catalog knows,
// so that every pack asks the card API for its unknown cards and 17Lands for ratings, with the
// program's own time-outs. Its lines are dispatched one every `--gap` milliseconds as the
// watcher would; a stand-in for the GTK main thread asks for the snapshot every 5 ms.
// Reported: the longest (and median) wait of that thread for `get_snapshot`, and per pack the
// time from its line to its first ranking ("draft-update"), median and worst.
// Usage: tavo_bench_network_stall [log] [--gap ms] [--set CODE]

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/line_dispatch.hpp"
#include "app/runtime/line_dispatch_network.hpp"
#include "app/runtime/replay_queue.hpp"
#include "app/runtime/ui_snapshot.hpp"
#include "bench/offline_engine.hpp"
#include "draft/ratings/ratings_fetch.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavo_overlay_lib::SharedEngine;

// A loopback port that accepts every connection and never reads or writes.
class SilentListener {
  public:
    SilentListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_fd, 64) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        // Accepted sockets are kept open, unanswered, until the process ends.
        std::thread([fd = m_fd] {
            std::vector<int> held;
            for (;;) {
                const int client = ::accept(fd, nullptr, nullptr);
                if (client < 0) return;
                held.push_back(client);
            }
        }).detach();
    }
    int port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  private:
    int m_fd = -1;
    int m_port = 0;
};

std::vector<std::string> read_lines(const std::string& path, const std::string& set) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // The event of another set: no catalog, no built-in ratings.
        for (std::size_t at = line.find("_LCI_"); at != std::string::npos; at = line.find("_LCI_", at)) {
            line.replace(at + 1, 3, set);
            at += set.size() + 2;
        }
        lines.push_back(line);
    }
    return lines;
}

double millis(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string log_path = TAVO_SOURCE_DIR "/testdata/sample-lci-draft.log";
    int gap_ms = 200;
    std::string set = "ZZZ";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--gap" && i + 1 < argc) {
            gap_ms = std::atoi(argv[++i]);
        } else if (arg == "--set" && i + 1 < argc) {
            set = argv[++i];
        } else {
            log_path = arg;
        }
    }
    const std::vector<std::string> lines = read_lines(log_path, set);
    if (lines.empty()) {
        std::fprintf(stderr, "no lines in %s\n", log_path.c_str());
        return 1;
    }

    tavo_bench::ScratchFolder folder;
    if (!folder.ok()) return 1;
    ::setenv("HOME", folder.path().c_str(), 1);  // the ratings cache file goes there
    const SilentListener cards;
    const SilentListener ratings;
    if (cards.port() == 0 || ratings.port() == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }

    auto catalog = tavo_bench::offline_catalog_service();
    const tavo_draft::FetchSettings fetch{.base_url = ratings.url(), .https_only = false};
    auto made = tavo_overlay_lib::Engine::create(tavo_overlay_lib::EngineServices{
        .support_dir = folder.path() / "Tavo",
        .catalog = *catalog,
        .card_api = std::make_unique<tavo_overlay_lib::ScryfallCardApi>(
            tavo_overlay_lib::CardApiSettings{.base_url = cards.url()}),
        .ratings_loader = [fetch](std::string_view s, std::string_view f) {
            return tavo_draft::ratings_map(s, f, fetch);
        },
        .journal_in_background = true,
    });
    if (!made) {
        std::fprintf(stderr, "engine: %s\n", made.error().c_str());
        return 1;
    }
    auto engine = std::make_shared<SharedEngine>(std::move(*made));
    engine->lock()->set_replaying(false);

    // Each pack line's dispatch start, and the time of its first "draft-update".
    std::mutex mutex;
    std::optional<Clock::time_point> line_started;
    std::vector<double> first_ranking_ms;
    std::size_t draft_updates = 0;
    const tavo_overlay_lib::EmitFn emit = [&](std::string event, nlohmann::json) {
        if (event != "draft-update") return;
        const std::lock_guard held(mutex);
        ++draft_updates;
        if (line_started) {
            first_ranking_ms.push_back(millis(Clock::now() - *line_started));
            line_started.reset();
        }
    };
    tavo_overlay_lib::NetworkWorker worker(engine, emit);
    tavo_overlay_lib::SnapshotBoard board;
    const tavo_overlay_lib::SnapshotViews views = tavo_overlay_lib::engine_snapshot_views();
    {
        auto guard = engine->lock();
        guard->publish_snapshot_hook = [&board, &views](tavo_overlay_lib::Engine& state) {
            board.publish(tavo_overlay_lib::ui_snapshot(state, views, {}));
        };
    }

    std::atomic<bool> done{false};
    std::vector<double> waits_ms;
    std::size_t snapshots_with_draft = 0;
    std::thread main_thread([&] {
        while (!done) {
            const Clock::time_point start = Clock::now();
            const nlohmann::json snapshot =
                tavo_overlay_lib::snapshot_without_waiting(*engine, board, views, {});
            waits_ms.push_back(millis(Clock::now() - start));
            if (snapshot.contains("draft") && snapshot["draft"].is_object()) ++snapshots_with_draft;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    auto channel = tavo_overlay_lib::make_replay_channel();
    tavo_overlay_lib::replay_store::ReplayStore store(folder.path() / "Tavo" / "game-replays");
    tavo_overlay_lib::DispatchContext context{*engine, channel.sender, store, emit};
    std::uint64_t stamp = 0;
    std::size_t packs = 0;
    const Clock::time_point began = Clock::now();
    for (const std::string& line : lines) {
        const bool pack = line.find("Draft.Notify") != std::string::npos;
        if (pack) {
            ++packs;
            const std::lock_guard held(mutex);
            line_started = Clock::now();
        }
        (void)tavo_overlay_lib::dispatch_line(context, line, false, stamp);
        if (pack) {
            const std::lock_guard held(mutex);
            if (line_started) {
                std::printf("pack line %zu gave no ranking\n", packs);
                line_started.reset();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    done = true;
    main_thread.join();
    const double total_s = millis(Clock::now() - began) / 1000.0;

    const tavo_bench::Spread wait = tavo_bench::spread(waits_ms);
    const tavo_bench::Spread first = tavo_bench::spread(first_ranking_ms);
    std::printf("set %s, %zu lines, %zu packs, one line every %d ms, %.1f s\n", set.c_str(),
                lines.size(), packs, gap_ms, total_s);
    std::printf("card API and 17Lands: accept, never answer (loopback ports %d, %d)\n",
                cards.port(), ratings.port());
    std::printf("main thread get_snapshot: %zu calls, median %.3f ms, longest %.3f ms, "
                "%zu with a draft\n",
                waits_ms.size(), wait.median, wait.worst, snapshots_with_draft);
    std::printf("first ranking of a pack after its line: %zu of %zu packs, median %.3f ms, "
                "worst %.3f ms; draft-update events %zu\n",
                first_ranking_ms.size(), packs, first.median, first.worst, draft_updates);
    std::fflush(stdout);
    // The worker may still wait for a time-out; the process does not wait for it.
    std::_Exit(0);
}
