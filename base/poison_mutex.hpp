#pragma once
// A mutex that owns the value it guards and remembers a holder that was unwound by an exception:
// later lockers learn that the value may be half-changed instead of reading it silently.

#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace tavo_base {

template <typename T>
class PoisonMutex {
public:
    // Exclusive access to the value; destroying the guard while an exception unwinds poisons the
    // mutex.
    class Guard {
    public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        T& get() const { return owner_->value_; }

    private:
        friend class PoisonMutex;
        explicit Guard(PoisonMutex& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guard(PoisonMutex& owner, std::try_to_lock_t)
            : owner_(&owner), lock_(owner.mutex_, std::try_to_lock),
              exceptions_(std::uncaught_exceptions()) {
            if (!lock_.owns_lock()) owner_ = nullptr;
        }
        PoisonMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    template <typename... Args>
    explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    // The guard, or nothing when an earlier holder was unwound by an exception (asynchronous
    // callers answer with their own sentence then).
    std::optional<Guard> try_lock() {
        Guard guard(*this);
        if (poisoned_) return std::nullopt;
        return std::optional<Guard>(std::move(guard));
    }

    // The guard; a poisoned mutex ends the process (synchronous callers cannot go on safely).
    Guard lock(std::string_view what = "state mutex poisoned") {
        Guard guard(*this);
        if (poisoned_) panic(what);
        return guard;
    }

    // The guard when no one holds the mutex at this moment, without waiting; nothing while
    // another holder has it. A poisoned mutex ends the process, as `lock` does.
    std::optional<Guard> lock_if_free(std::string_view what = "state mutex poisoned") {
        Guard guard(*this, std::try_to_lock);
        if (guard.owner_ == nullptr) return std::nullopt;
        if (poisoned_) panic(what);
        return std::optional<Guard>(std::move(guard));
    }

    bool is_poisoned() const {
        std::lock_guard<std::mutex> held(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

}  // namespace tavo_base
