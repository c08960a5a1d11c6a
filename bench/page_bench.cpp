/*
 * Reduces timings to printable figures and measures page changes up to the moment the window
 * draws. A DrawClock adds one timestamp per draw signal while the GTK main loop runs, and
 * to_screen later matches the page's start times against that list. Starts that no draw followed
 * come back as NaN, and print_samples drops those, so the two can be chained directly.
 */
#include "bench/page_bench.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/shell/engine_painting.hpp"

namespace tavo_bench {

namespace {

const char* env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

}  // namespace

void print_engine_configuration(WebKitWebView* view) {
    const auto policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
    const bool composited = policy != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    const std::string_view cpu = env_or("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "");
    // Unset, empty and "0" all count as off; the result shows in the output only while compositing
    // is on.
    const bool cpu_painting = !cpu.empty() && cpu != "0";
    std::printf("engine configuration: compositing %s (acceleration policy %s), tiles painted %s; GPU render node: %s\n",
                composited ? "on" : "off", composited ? "always" : "never",
                !composited ? "on the CPU in the web process" : cpu_painting ? "on the CPU (painting threads)" : "through GL",
                tavo_shell::has_gpu_render_node() ? "present" : "none (GL is software)");
}

void print_samples(const std::string& what, std::vector<double> samples) {
    // NaN must go before the sort, because it breaks the ordering std::sort requires.
    std::erase_if(samples, [](double s) { return std::isnan(s); });
    if (samples.empty()) {
        std::printf("%s: no samples\n", what.c_str());
        return;
    }
    std::sort(samples.begin(), samples.end());
    std::printf("%s: median %.2f ms, worst %.2f ms (%zu rounds)\n", what.c_str(), samples[samples.size() / 2],
                samples.back(), samples.size());
}

void stop_caret_blink() {
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
}

DrawClock::DrawClock(WebKitWebView* view) : m_view(view) {
    // The handler holds a raw pointer to this object, so the view must outlive it for the
    // destructor to disconnect.
    m_handler = g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), this);
}

DrawClock::~DrawClock() {
    if (m_handler) g_signal_handler_disconnect(m_view, m_handler);
}

gboolean DrawClock::on_draw(GtkWidget*, cairo_t*, gpointer self) {
    static_cast<DrawClock*>(self)->m_draws.push_back(static_cast<double>(g_get_real_time()) / 1000.0);
    return FALSE;
}

std::vector<double> DrawClock::to_screen(const std::vector<double>& starts) const {
    std::vector<double> out;
    for (double start : starts) {
        // Binary search works because draws are appended in time order. With draws at 100 and 116,
        // a start of 105 gives 11; a draw exactly at the start gives 0.
        auto it = std::lower_bound(m_draws.begin(), m_draws.end(), start);
        out.push_back(it == m_draws.end() ? NAN : *it - start);
    }
    return out;
}

}  // namespace tavo_bench
