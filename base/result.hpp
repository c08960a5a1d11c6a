#pragma once
// Errors are values: Result<T> holds a T or a short English message.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tavo_base {

template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
public:
    using std::expected<T, std::string>::expected;
    using Base = std::expected<T, std::string>;

    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}

    // A failure of another value type carries its message over.
    template <class U>
        requires(!std::is_same_v<U, T>)
    Result(const Result<U>& other) : Base(std::unexpect, other.error()) {}
};

// Builds the failure side: `return fail("bad value ", x);` reads better than std::unexpected.
inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

// Prints the message on stderr and ends the process with status 101.
[[noreturn]] void panic(std::string_view message);

namespace detail {
template <class E>
typename E::value_type take_value(E& r) {
    if constexpr (!std::is_void_v<typename E::value_type>) {
        return std::move(*r);
    }
}
}  // namespace detail

}  // namespace tavo_base

// Early return of a failure; yields the value otherwise. Never use on an expression yielding a reference.
#define TAVO_TRY(expr)                                                         \
    __extension__({                                                            \
        auto tavo_try_result_ = (expr);                                        \
        if (!tavo_try_result_.has_value()) {                                   \
            return ::std::unexpected<std::string>(                             \
                std::move(tavo_try_result_.error()));                          \
        }                                                                      \
        ::tavo_base::detail::take_value(tavo_try_result_);                     \
    })

// For failures that cannot happen or are fatal: panics with the message.
#define TAVO_MUST(expr)                                                        \
    __extension__({                                                            \
        auto tavo_must_result_ = (expr);                                       \
        if (!tavo_must_result_.has_value()) {                                  \
            ::tavo_base::panic(tavo_must_result_.error());                     \
        }                                                                      \
        ::tavo_base::detail::take_value(tavo_must_result_);                    \
    })
