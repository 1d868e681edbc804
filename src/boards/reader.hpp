// The read side of the board store: one asset's bytes, the envelope of a generation the head
// names, a board's recovery candidates and the list of live boards. These jobs take no lock
// and change nothing on disk; they may run during a commit or a deletion, and meet each file
// before or after its rename. Callable from any thread (the blocking pool in the program).
#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "boards/store_io.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vexil::boards {

struct BoardCandidate {
    std::uint64_t generation = 0;
    std::string hash;
    std::vector<std::string> asset_hashes;
};

// The compact answer form: [{"generation":N,"hash":"...","assetHashes":[...]}, ...].
Json candidates_json(const std::vector<BoardCandidate>& candidates);

Result<Bytes> read_board_asset(const StoreIo& io, const std::string& base, const std::string& id,
                               const std::string& hash);
Result<Bytes> read_board_envelope(const StoreIo& io, const std::string& base, const std::string& id,
                                  std::uint64_t generation);
Result<std::vector<BoardCandidate>>
load_board_candidates(const StoreIo& io, const std::string& base, const std::string& id);
// Ids of the boards with a head file and no tombstone, in ascending byte order.
Result<std::vector<std::string>> list_boards(const StoreIo& io, const std::string& base);

} // namespace vexil::boards
