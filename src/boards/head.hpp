// The head file ("head.json") of a board: the current and previous generation it names. It is
// written compact in a fixed member order and read leniently (object or array form, unknown
// keys skipped, repeated known keys refused, nesting capped). Callable from any thread.
#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "boards/store_io.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexil::boards {

struct Generation {
    std::uint64_t generation = 0;
    std::string directory;
    std::string hash;
    std::vector<std::string> asset_hashes;

    bool operator==(const Generation&) const = default;
};

struct Head {
    Generation current;
    std::optional<Generation> previous;

    bool operator==(const Head&) const = default;
};

// The written form: {"current":G,"previous":G-or-null}, compact, no trailing newline.
std::string serialize_head(const Head& head);

// Parses the text of a head file; the error is the reader's description of the fault.
Result<Head> parse_head(std::string_view text);

// Checks hashes, generation range, folder name and ticket of current, then of previous.
Status validate_head(const Head& head);

// board/"head.json": none when absent; the probe, read, parse and check errors as texts.
Result<std::optional<Head>> read_board_head(const StoreIo& io, const std::string& board);

} // namespace vexil::boards
