#pragma once

// The one way a library step that can fail answers: what it made, or one
// sentence (no final full stop) saying why not, and beside it a code for the
// failures a caller acts on. std::expected would do this, but it needs C++23.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// What a caller may act on, beside the sentence a person reads: callers tell
// failures apart by these, never by their words.
enum class Code {
    Other,     // nothing a caller acts on: the sentence says it all
    NotAnyKey, // keys::ReadAnyKey, PublicBlobOfAnyKey: bytes of no format they read
};

struct Failure {
    std::string reason;
    Code code = Code::Other;
};

inline Failure Fail(std::string reason, Code code = Code::Other) { return Failure{std::move(reason), code}; }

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
    Code code() const { return std::get<1>(state_).code; }

private:
    std::variant<T, Failure> state_;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }
    const std::string &reason() const { return failure_->reason; }
    Code code() const { return failure_->code; }

private:
    std::optional<Failure> failure_;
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
