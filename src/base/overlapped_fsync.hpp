// fsyncs of several descriptors at the same time, so that a caller waits about as long as for the
// slowest one instead of for their sum: the real file system's FileOps::fsync_all. Threads kept
// for it take the descriptors after the first, which the caller syncs itself; the caller also
// takes back whatever no helper has picked up yet, so a batch never waits on a busy helper.
// Thread-safe.
#pragma once

#include <span>

namespace vexil {

// errors[i] becomes 0 or the errno of fds[i]'s fsync; errors has at least fds.size() elements.
void fsync_overlapped(std::span<const int> fds, std::span<int> errors);

} // namespace vexil
