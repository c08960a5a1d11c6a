#pragma once
// Coalesced writes of the overlay's layout file. Every move or resize of the overlay hands its
// rectangle over; a worker thread writes the last one once no new one came for `delay`, so a drag
// of hundreds of events costs one synced write, and never on the main thread. `flush` writes what
// is pending at once (at quit).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "app/runtime/layout_file.hpp"

namespace tavo_overlay_lib {

class LayoutSaver {
public:
    LayoutSaver(std::filesystem::path file, std::chrono::milliseconds delay);
    ~LayoutSaver();  // writes what is pending, then stops the worker
    LayoutSaver(const LayoutSaver&) = delete;
    LayoutSaver& operator=(const LayoutSaver&) = delete;

    // Keeps a valid rectangle for the next write; an invalid one is dropped.
    void submit(const OverlayLayout& layout);
    // Writes the pending rectangle now, if there is one.
    void flush();
    // Drops the pending rectangle and deletes the file (a missing file is no error). A write in
    // progress ends first, so no older rectangle comes back after this.
    void remove_file();
    // Files written so far (a rectangle equal to the one last written is not written again).
    std::size_t writes() const;

private:
    void run();
    void write_pending();

    const std::filesystem::path m_file;
    const std::chrono::milliseconds m_delay;
    // Held across one whole write, so writes land in the order their rectangles were taken.
    std::mutex m_write_mutex;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<OverlayLayout> m_pending;
    std::optional<OverlayLayout> m_written;
    std::chrono::steady_clock::time_point m_last_submit;
    std::size_t m_writes = 0;
    bool m_stop = false;
    std::thread m_worker;
};

}  // namespace tavo_overlay_lib
