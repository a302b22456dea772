#pragma once

// The one way a library step that can fail answers: what it made, or one
// sentence (no final full stop) saying why not. std::expected would do this,
// but it needs C++23.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

struct Failure {
    std::string reason;
};

inline Failure Fail(std::string reason) { return Failure{std::move(reason)}; }

template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T &value() & { return std::get<0>(state_); }
    const T &value() const & { return std::get<0>(state_); }
    T &&value() && { return std::get<0>(std::move(state_)); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }

    // Only when !ok().
    const std::string &reason() const { return std::get<1>(state_).reason; }

private:
    std::variant<T, Failure> state_;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : reason_(std::move(failure.reason)) {}

    bool ok() const { return !reason_; }
    explicit operator bool() const { return ok(); }
    const std::string &reason() const { return *reason_; }

private:
    std::optional<std::string> reason_;
};

using Status = Result<void>;

// For the calls that still hand their reason back through `std::string *error`
// (their shape is fixed): the reason, when the caller asked for it.
inline void SetReason(std::string *out, const std::string &reason)
{
    if (out)
        *out = reason;
}

} // namespace base
