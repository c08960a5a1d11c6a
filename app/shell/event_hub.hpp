#pragma once
// Which window listens to which event: the backend's side of the pages' `listen`.
// Main thread only.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavo_shell {

class EventHub {
public:
    static constexpr std::size_t k_max_listeners_per_window = 1024;

    tavo_base::Result<void> listen(std::string_view window, std::string_view event,
                                   std::uint32_t listener_id);
    void unlisten(std::string_view window, std::string_view event, std::uint32_t listener_id);
    // A new document starts with no listeners.
    void clear_window(std::string_view window);

    struct Target {
        std::string window;
        std::vector<std::uint32_t> listener_ids;
    };
    std::vector<Target> targets(std::string_view event) const;
    bool is_listening(std::string_view window, std::string_view event) const;

private:
    // window -> event -> listener ids
    std::map<std::string, std::map<std::string, std::set<std::uint32_t>, std::less<>>, std::less<>> m_listeners;
    std::size_t count(std::string_view window) const;
};

}  // namespace tavo_shell
