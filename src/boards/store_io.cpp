/*
 * Supplies one process-wide StoreIo, built on first use, whose clock is read afresh at each call.
 */
#include "boards/store_io.hpp"

namespace vexil::boards {

const StoreIo& real_store_io() {
    static const StoreIo io{real_file_ops(), [] {
                                timespec ts{};
                                clock_gettime(CLOCK_REALTIME, &ts);
                                return ts;
                            }};
    return io;
}

} // namespace vexil::boards
