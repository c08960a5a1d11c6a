#pragma once
// Errors are values: Result<T> holds a T or a short English message.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tavo_base {

// Prints the message on stderr and ends the process with status 101.
[[noreturn]] void panic(std::string_view message);

template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
public:
    using std::expected<T, std::string>::expected;
    using Base = std::expected<T, std::string>;

    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}

    // A failure of another value type carries its message over. Only a failure converts: a
    // success has no message to carry, and reading one would be undefined.
    template <class U>
        requires(!std::is_same_v<U, T>)
    Result(const Result<U>& other) : Base(std::unexpect, error_of(other)) {}

private:
    template <class U>
    static const std::string& error_of(const Result<U>& other) {
        if (other.has_value()) panic("a successful Result was converted as a failure");
        return other.error();
    }
};

// Builds the failure side: `return fail("bad value ", x);` reads better than std::unexpected.
inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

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
