#pragma once
// One owned GObject reference. How the reference was obtained is said at every construction
// site: adopt (a full reference we were given), ref (a borrowed pointer we keep), ref_sink (a
// fresh floating object).

#include <glib-object.h>

#include <utility>

namespace tavo_shell {

template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    static GObjectPtr adopt(T* p) { return GObjectPtr(p); }
    static GObjectPtr ref(T* p) {
        return GObjectPtr(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
    }
    static GObjectPtr ref_sink(T* p) {
        return GObjectPtr(p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr);
    }

    GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(); }

    T* get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    void reset() {
        if (m_ptr) g_object_unref(std::exchange(m_ptr, nullptr));
    }

  private:
    explicit GObjectPtr(T* p) : m_ptr(p) {}
    T* m_ptr = nullptr;
};

}  // namespace tavo_shell
