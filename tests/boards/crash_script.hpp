// The workload the crash tests run against the board store, and the invariants they check
// after every simulated failure. Envelope and asset bytes are derived from the generation
// number and the asset name, so a checker can tell what any generation must read back.
//
// Invariants, checked after the start-up sweep has run on what survived:
//  1. An acknowledged commit is never lost: the head of a board whose commit of generation g
//     was acknowledged names g or g+1 (an unacknowledged next commit may have landed).
//  2. Every generation the head names (current and previous) reads back byte for byte: its
//     envelope, and each of its assets, with the asset list that was committed for it.
//  3. An acknowledged deletion stays: the board is not listed and refuses staging.
//  4. The sweep leaves no trash folder behind.
//  5. The store is not wedged: a new ticket commits on top of the current generation.
#pragma once

#include "boards/commit.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexil::boards::testing {

// The bytes every generation's envelope holds, and every asset by name.
std::string envelope_for(std::uint64_t generation);
std::string asset_content(const std::string& hash);
// The asset hashes committed with generation g of the workload.
std::vector<std::string> assets_for(std::uint64_t generation);

// Stages the envelope and assets of generation g under ticket, then commits it on expected.
Result<std::uint64_t> stage_and_commit(const BoardLockHandle& lock, const StoreIo& io,
                                       const std::string& base, const std::string& id,
                                       const std::string& ticket,
                                       std::optional<std::uint64_t> expected, std::uint64_t g);

// Checks invariants 1, 2 and 4 for one board after a sweep, reading only; last_ack is the
// highest acknowledged generation (0 for none). Returns "" or a description of the first
// violation.
std::string check_board_reads(const StoreIo& io, const std::string& base, const std::string& id,
                              std::uint64_t last_ack);

// Checks invariant 5 for one board: a new ticket commits on top of the generation its head
// names. Returns "" or a description of the failure.
std::string check_next_commit(const StoreIo& io, const std::string& base, const std::string& id);

// Both: invariants 1, 2, 4 and 5.
std::string check_board(const StoreIo& io, const std::string& base, const std::string& id,
                        std::uint64_t last_ack);

} // namespace vexil::boards::testing
