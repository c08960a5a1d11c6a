/*
 * Keeps the latest submitted rectangle and writes it from a worker thread once submissions have
 * paused, or at once on flush. m_mutex guards the fields and is not held during disk work, so
 * submit does not wait for a write; m_write_mutex spans a whole write or removal. Where both are
 * needed, m_write_mutex is taken first.
 */
#include "app/runtime/layout_saver.hpp"

#include <system_error>
#include <utility>

#include "base/files.hpp"

namespace tavo_overlay_lib {

// The thread starts in the initializer list and uses the other members at once, so m_worker must
// stay the last one declared.
LayoutSaver::LayoutSaver(std::filesystem::path file, std::chrono::milliseconds delay)
    : m_file(std::move(file)), m_delay(delay), m_worker([this] { run(); }) {}

LayoutSaver::~LayoutSaver() {
    flush();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void LayoutSaver::submit(const OverlayLayout& layout) {
    if (!is_valid_layout(layout)) return;
    {
        std::lock_guard lock(m_mutex);
        m_pending = layout;
        m_last_submit = std::chrono::steady_clock::now();
    }
    m_wake.notify_all();
}

void LayoutSaver::flush() { write_pending(); }

void LayoutSaver::remove_file() {
    std::lock_guard write(m_write_mutex);
    {
        std::lock_guard lock(m_mutex);
        m_pending.reset();
        m_written.reset();
    }
    std::error_code ignored;
    std::filesystem::remove(m_file, ignored);
}

std::size_t LayoutSaver::writes() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void LayoutSaver::write_pending() {
    std::lock_guard write(m_write_mutex);
    OverlayLayout layout;
    {
        std::lock_guard lock(m_mutex);
        if (!m_pending) return;
        // Taking the rectangle out lets a submit during the write leave a newer one for the next
        // pass.
        layout = *std::exchange(m_pending, std::nullopt);
        if (m_written == layout) return;
    }
    // A failed write (the support folder missing, a full disk) keeps the old file; the next
    // move tries again.
    if (!tavo_base::write_atomic(m_file, layout_file_text(layout))) return;
    std::lock_guard lock(m_mutex);
    m_written = layout;
    ++m_writes;
}

void LayoutSaver::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (!m_pending) {
            m_wake.wait(lock);
            continue;
        }
        // Each submit moves m_last_submit, so the due time is worked out again after a wake.
        const auto due = m_last_submit + m_delay;
        if (std::chrono::steady_clock::now() < due) {
            m_wake.wait_until(lock, due);
            continue;
        }
        // write_pending takes m_write_mutex and then m_mutex, so m_mutex must be let go first.
        lock.unlock();
        write_pending();
        lock.lock();
    }
}

}  // namespace tavo_overlay_lib
