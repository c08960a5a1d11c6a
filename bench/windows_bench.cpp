// The overlay's windows through the GTK shell (run under xvfb-run): a drag of 500 moves at 60 Hz
// with the layout file saved from the move events, and the visibility step over four windows.
// Prints the layout writes, the worst and median main-thread time of the move handler and of one
// main-loop turn during the drag, and the time of one apply_visibility.
// Usage: xvfb-run -a tavo_bench_windows
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "app/runtime/setup.hpp"
#include "app/runtime/visibility.hpp"
#include "app/runtime/window_context.hpp"
#include "app/runtime/window_events.hpp"
#include "app/shell/app_context.hpp"
#include "app/shell/gtk_shell.hpp"
#include "bench/measure.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Summary {
    double median = 0;
    double worst = 0;
};

Summary summarise(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

// Turns the main loop until `ms` have passed; records the length of every turn that did work.
void turn_for(double ms, std::vector<double>* turns) {
    const auto start = Clock::now();
    while (ms_since(start) < ms) {
        const auto turn = Clock::now();
        if (g_main_context_iteration(nullptr, FALSE)) {
            if (turns) turns->push_back(ms_since(turn));
        } else {
            g_usleep(200);
        }
    }
}

tavo_shell::WindowConfig page_window(const char* label) {
    tavo_shell::WindowConfig window;
    window.label = label;
    window.url = "bench-blank.html";  // not a page: the engine shows its small error document
    window.width = 320;
    window.height = 240;
    window.visible = false;
    return window;
}

}  // namespace

int main() {
    auto context = tavo_shell::build_app_context();
    if (!context) {
        fmt::print(stderr, "context: {}\n", context.error());
        return 1;
    }
    tavo_shell::GtkShellOptions options;
    options.ephemeral_storage = true;
    options.block_remote_requests = true;
    auto made = tavo_shell::GtkShell::create(*context, std::move(options));
    if (!made) {
        fmt::print(stderr, "shell: {} (run under xvfb-run)\n", made.error());
        return 1;
    }
    tavo_shell::GtkShell& shell = **made;
    const auto support = std::filesystem::temp_directory_path() / "tavo-bench-windows";
    std::filesystem::create_directories(support);

    tavo_shell::WindowConfig overlay = tavo_shell::main_window_config();
    overlay.url = "bench-blank.html";
    if (!shell.create_window(overlay) || !shell.create_window(page_window("dashboard")) ||
        !shell.create_window(tavo_overlay_lib::card_preview_window()) ||
        !shell.create_window(tavo_overlay_lib::badges_window())) {
        fmt::print(stderr, "windows could not be created\n");
        return 1;
    }
    // The drag and the visibility step read no Engine flag.
    auto windows = std::make_shared<tavo_overlay_lib::WindowContext>(
        shell, nullptr, tavo_overlay_lib::WindowSettings{.support_dir = support});

    std::vector<double> handler_ms;
    int moves_seen = 0;
    shell.on_window_event("main", [&](const tavo_shell::WindowEvent& event) {
        const auto start = Clock::now();
        auto answer = tavo_overlay_lib::on_main_window_event(*windows, event);
        handler_ms.push_back(ms_since(start));
        moves_seen += event.kind == tavo_shell::WindowEventKind::Moved;
        return answer;
    });
    (void)shell.show("main");
    turn_for(1500, nullptr);  // mapped, page loaded
    handler_ms.clear();
    moves_seen = 0;

    // 500 moves, one per 1/60 s, as a drag by the title would deliver them.
    std::vector<double> turns_ms;
    const auto drag_start = Clock::now();
    for (int i = 0; i < 500; ++i) {
        (void)shell.set_outer_position("main", 100 + i, 100 + i / 2, tavo_shell::Unit::Physical);
        turn_for(1000.0 / 60, &turns_ms);
    }
    const double drag_ms = ms_since(drag_start);
    turn_for(1000, &turns_ms);  // the coalesced write falls 300 ms after the last move
    const std::size_t writes = windows->layout_saver.writes();
    const Summary handler = summarise(handler_ms);
    const Summary turns = summarise(turns_ms);
    fmt::print("drag: 500 moves in {:.0f} ms, {} move events, {} layout writes\n", drag_ms,
               moves_seen, writes);
    fmt::print("move handler: median {:.4f} ms, worst {:.4f} ms over {} events\n", handler.median,
               handler.worst, handler_ms.size());
    fmt::print("main-loop turn during the drag: median {:.4f} ms, worst {:.4f} ms over {} turns\n",
               turns.median, turns.worst, turns_ms.size());

    // The visibility step, as the thread posts it every 250 ms: flips every 25 steps, steady
    // passes between them. Wall time and the main thread's CPU time: on a busy machine a wall
    // time far above the CPU time is the thread waiting for a core, not work.
    std::vector<double> step_ms, step_cpu_ms, flip_ms, flip_cpu_ms, steady_ms, steady_cpu_ms;
    int worst_step = 0;
    for (int i = 0; i < 200; ++i) {
        const bool show = i % 50 < 25;
        const auto cpu = tavo_bench::ThreadCpuClock::now();
        const auto start = Clock::now();
        tavo_overlay_lib::apply_visibility(*windows, show, true);
        const double wall = ms_since(start);
        const double used =
            std::chrono::duration<double, std::milli>(tavo_bench::ThreadCpuClock::now() - cpu).count();
        if (step_ms.empty() || wall > *std::max_element(step_ms.begin(), step_ms.end())) worst_step = i;
        step_ms.push_back(wall);
        step_cpu_ms.push_back(used);
        const bool flip = i > 0 && i % 25 == 0;
        (flip ? flip_ms : steady_ms).push_back(wall);
        (flip ? flip_cpu_ms : steady_cpu_ms).push_back(used);
        turn_for(5, nullptr);
    }
    const auto report = [](const char* what, const std::vector<double>& wall,
                           const std::vector<double>& cpu) {
        const Summary w = summarise(wall);
        const Summary c = summarise(cpu);
        fmt::print("  {}: wall median {:.4f} ms, worst {:.4f} ms; CPU median {:.4f} ms, worst {:.4f} ms "
                   "over {} steps\n",
                   what, w.median, w.worst, c.median, c.worst, wall.size());
    };
    fmt::print("apply_visibility over four windows (composited: {}):\n", shell.is_composited());
    report("every step", step_ms, step_cpu_ms);
    report("show flipped", flip_ms, flip_cpu_ms);
    report("show unchanged", steady_ms, steady_cpu_ms);
    fmt::print("  the worst wall time was step {} ({})\n", worst_step,
               worst_step > 0 && worst_step % 25 == 0 ? "a flip" : "an unchanged pass");

    // The window calls of a step, each alone: where a flip's time goes.
    std::vector<double> hook_ms, hide_ms, show_ms, above_ms;
    for (int i = 0; i < 40; ++i) {
        auto start = Clock::now();
        (void)shell.eval("main", "window.__tavoCardPreviewDismissed?.();");
        hook_ms.push_back(ms_since(start));
        start = Clock::now();
        (void)shell.hide("main");
        hide_ms.push_back(ms_since(start));
        turn_for(5, nullptr);
        start = Clock::now();
        (void)shell.show("main");
        show_ms.push_back(ms_since(start));
        start = Clock::now();
        (void)shell.set_always_on_top("main", true);
        above_ms.push_back(ms_since(start));
        turn_for(5, nullptr);
    }
    for (const auto& [what, values] : {std::pair{"preview hook in \"main\"", &hook_ms},
                                       std::pair{"hide \"main\"", &hide_ms},
                                       std::pair{"show hidden \"main\"", &show_ms},
                                       std::pair{"keep \"main\" above", &above_ms}}) {
        const Summary part = summarise(*values);
        fmt::print("  {} alone: median {:.4f} ms, worst {:.4f} ms over {} calls\n", what, part.median,
                   part.worst, values->size());
    }
    windows->close();
    std::error_code ignored;
    std::filesystem::remove_all(support, ignored);
    return 0;
}
