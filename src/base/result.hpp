// Result<T>: a value or one error text. Commands and the helpers below them return these
// instead of throwing, so that a failure always reaches the page as a plain message. A failed
// step hands its error on with one idiom: `if (!r) return fail(r);`.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vexil {

struct Error {
    std::string text;
};

inline Error error(std::string text) {
    return Error{std::move(text)};
}

template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_).text; }
    Error take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : error_(std::move(e.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    Error take_error() && { return Error{std::move(error_)}; }

private:
    std::string error_;
    bool failed_ = false;
};

using Status = Result<void>;

// The error of a failed result, moved out so that the caller can return it as its own.
template <class T> Error fail(Result<T>& failed) {
    return std::move(failed).take_error();
}

} // namespace vexil
