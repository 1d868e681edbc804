// The two phases that bring a board version to disk: staging its objects under a ticket (no
// lock; any number at once) and the compare-and-swap commit that turns the ticket into the
// board's next generation under the store's lock. Until the commit's single rename of the head
// file, the old head stays in force and every generation it names stays readable. Run these on
// the blocking pool.
#pragma once

#include "base/result.hpp"
#include "boards/storage_lock.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexil::boards {

// Fails with the "BOARD_DELETED" text when the board has a tombstone.
Status ensure_board_not_deleted(const StoreIo& io, const std::string& base, const std::string& id);
// The same under a boards root the caller has already, for an id it has checked.
Status ensure_board_not_deleted_under(const StoreIo& io, const std::string& root,
                                      const std::string& id);

// current + 1, or the too-large text at the highest generation.
Result<std::uint64_t> next_generation(std::uint64_t current);

// Byte-for-byte comparison of two files.
Result<bool> files_equal(const StoreIo& io, const std::string& a, const std::string& b);

// Writes one object ("envelope" or an asset hash) of a ticket; answers the bytes written.
Result<std::uint64_t> stage_board_object(const StoreIo& io, const std::string& base,
                                         const std::string& id, const std::string& ticket,
                                         const std::string& object,
                                         std::span<const std::uint8_t> bytes);

struct CommitRequest {
    std::string board_id;
    std::string ticket;
    std::optional<std::uint64_t> expected_generation;
    std::string hash;
    std::vector<std::string> asset_hashes;
};

// Answers the new generation number.
Result<std::uint64_t> commit_board_generation(const BoardLockHandle& lock, const StoreIo& io,
                                              const std::string& base,
                                              const CommitRequest& request);

} // namespace vexil::boards
