#pragma once
// Managed shared state: one object per type, registered once and reachable from every command.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace tavo_shell {

class StateStore {
public:
    // Registers `value`; false (and nothing changes) when a value of that type is already there.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(m_mutex);
        return m_values.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The registered value, or null when none of that type was registered.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        return it == m_values.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_values;
};

}  // namespace tavo_shell
