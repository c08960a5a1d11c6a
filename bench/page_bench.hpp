#pragma once
// Measuring helpers of the page benchmarks (real web engine under Xvfb): the engine configuration
// a run measured, sample figures, and the moments the shell's window drew the page, so that a
// change in the page can be timed to the screen and not only to the next animation frame.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace tavo_bench {

// Prints what decides the engine's painting: compositing (the view's acceleration policy) and
// whether tiles are painted on the CPU or through GL (and whether that GL can be a GPU's).
void print_engine_configuration(WebKitWebView* view);

// "what: median M ms, worst W ms (n rounds)"; samples that are not numbers are left out.
void print_samples(const std::string& what, std::vector<double> samples);

// The page's caret blinks repaint on their own; a bench keeps them out of its frames.
void stop_caret_blink();

// Records the wall-clock time (milliseconds since the epoch, as the page's
// `performance.timeOrigin + performance.now()`) of every draw of the view by the shell's window.
class DrawClock {
  public:
    explicit DrawClock(WebKitWebView* view);
    ~DrawClock();
    DrawClock(const DrawClock&) = delete;
    DrawClock& operator=(const DrawClock&) = delete;

    // Milliseconds from each start to the first draw after it; NaN where none came.
    std::vector<double> to_screen(const std::vector<double>& starts) const;

  private:
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
    WebKitWebView* m_view;
    gulong m_handler = 0;
    std::vector<double> m_draws;
};

}  // namespace tavo_bench
