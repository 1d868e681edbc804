// The desk host's readiness handshake on its output pipes: the reader of its first output line,
// which hands that line (or a read error) to the waiting start over a one-message channel and
// then discards the rest, the drain of its error output, and the check of the ready line.
// Thread bodies run on plain threads of their own; parse_ready_line is thread-safe (pure).
#pragma once

#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <cstdint>
#include <future>
#include <string>
#include <string_view>

namespace vexil::deskhost {

inline constexpr std::string_view kNoReadinessText = "Desktop host did not report readiness";
inline constexpr std::string_view kInvalidReadinessText = "Desktop host reported invalid readiness";

// The readiness channel's one message: the first line with its line feed (empty when the host
// closed its output first), or the read error's text.
using ReadyMessage = Result<std::string>;

// Reads up to and including the first line feed (or to the end of output), sends it, then reads
// and discards the rest until the end of output, and closes the pipe. A message nobody waits
// for any more is dropped.
void read_first_line(UniqueFd pipe, std::promise<ReadyMessage> channel);

// Reads and discards until the end of output or a read error, then closes the pipe.
void drain_pipe(UniqueFd pipe);

// The token of a ready line {"event":"ready","port":port,"token":<43 token characters>}.
// Fails with kNoReadinessText when the line is not such a record, kInvalidReadinessText when
// its values are wrong.
Result<std::string> parse_ready_line(std::string_view line, std::uint16_t port);

} // namespace vexil::deskhost
