// Ownership of a handle that a C library gives out, together with the library's function that
// gives it back, so that every handle is freed exactly once on every path. Thread-safe as the
// handles themselves are.
#pragma once

#include <memory>

namespace vexil {

// Frees a handle with Free; unique_ptr never passes it a null one.
template <auto Free> struct FreeWith {
    template <class T> void operator()(T* handle) const noexcept { (void)Free(handle); }
};

// A C handle that Free releases when its owner goes.
template <class T, auto Free> using CHandle = std::unique_ptr<T, FreeWith<Free>>;

} // namespace vexil
