// SPDX-License-Identifier: MIT
#include "app/shell/event_hub.hpp"

#include <fmt/format.h>

#include "app/shell/bridge_message.hpp"

namespace tavo_shell {

// Keeps the listener ids of each window by event name, so that an event can be turned into the
// windows and ids to notify. listen() adds an id after checking the name and the window's limit,
// and unlisten() removes it along with containers that become empty. The limit applies to the sum
// over a window's events, so one id listening to two events counts twice.
std::size_t EventHub::count(std::string_view window) const {
    auto it = m_listeners.find(window);
    if (it == m_listeners.end()) return 0;
    std::size_t n = 0;
    for (const auto& [event, ids] : it->second) n += ids.size();
    return n;
}

tavo_base::Result<void> EventHub::listen(std::string_view window, std::string_view event,
                                         std::uint32_t listener_id) {
    if (!is_valid_event_name(event)) {
        return tavo_base::fail(fmt::format("invalid event name {}", js_string_literal(event)));
    }
    // Checked before the table is touched, so a refused call leaves no empty window entry behind.
    if (count(window) >= k_max_listeners_per_window) {
        return tavo_base::fail(fmt::format("too many event listeners in window {} (limit {})", window,
                                           k_max_listeners_per_window));
    }
    auto& events = m_listeners[std::string(window)];
    auto it = events.find(event);
    if (it == events.end()) {
        it = events.emplace(std::string(event), std::set<std::uint32_t>{}).first;
    }
    // The ids form a set, so listening twice with the same id stores it once and one unlisten()
    // removes it.
    it->second.insert(listener_id);
    return {};
}

void EventHub::unlisten(std::string_view window, std::string_view event, std::uint32_t listener_id) {
    auto w = m_listeners.find(window);
    if (w == m_listeners.end()) return;
    auto e = w->second.find(event);
    if (e == w->second.end()) return;
    e->second.erase(listener_id);
    // Empty sets and maps are dropped from the inside out; is_listening() relies on this, as it
    // takes a present event key as proof of a listener.
    if (e->second.empty()) w->second.erase(e);
    if (w->second.empty()) m_listeners.erase(w);
}

void EventHub::clear_window(std::string_view window) {
    if (auto it = m_listeners.find(window); it != m_listeners.end()) {
        m_listeners.erase(it);
    }
}

// The result copies labels and ids, so it stays usable if listeners change while it is worked
// through. Windows come in label order and ids in ascending order.
std::vector<EventHub::Target> EventHub::targets(std::string_view event) const {
    std::vector<Target> out;
    for (const auto& [window, events] : m_listeners) {
        auto it = events.find(event);
        if (it != events.end() && !it->second.empty()) {
            out.push_back({window, {it->second.begin(), it->second.end()}});
        }
    }
    return out;
}

bool EventHub::is_listening(std::string_view window, std::string_view event) const {
    auto w = m_listeners.find(window);
    return w != m_listeners.end() && w->second.find(event) != w->second.end();
}

}  // namespace tavo_shell
