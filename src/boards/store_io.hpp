// What every board-store job reaches the outside world through: the file-system layer and the
// real-time clock. Production code uses real_store_io(); tests pass a layer that counts calls,
// injects failures or models power loss, and a clock they set. Thread-safe.
#pragma once

#include "base/file_ops.hpp"

#include <ctime>
#include <functional>

namespace vexil::boards {

struct StoreIo {
    FileOps& fs;
    // The current real-time clock (garbage collection compares ticket ages with it).
    std::function<timespec()> now;
};

// The real file system and CLOCK_REALTIME.
const StoreIo& real_store_io();

} // namespace vexil::boards
