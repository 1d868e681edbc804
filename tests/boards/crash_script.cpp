/*
 * Drives a board through generations whose envelope, asset list and asset bytes are all computed,
 * and checks a store by computing them again and comparing. stage_and_commit writes one
 * generation; check_board_reads finds the head, bounds its number by the last acknowledged one and
 * reads back each generation it names. check_next_commit then shows that the store still accepts
 * work, and changes the store by doing so. Each check answers an empty string when all is well,
 * otherwise the first violation found.
 */
#include "crash_script.hpp"

#include "base/random.hpp"
#include "boards/head.hpp"
#include "boards/layout.hpp"
#include "boards/reader.hpp"
#include "support/byte_text.hpp"

namespace vexil::boards::testing {

namespace {

using ::vexil::testing::text_of;

// The span only borrows the string's bytes. Passing a temporary is fine within one call, because
// the temporary lives until the full expression ends; the span must not be kept longer.
std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Invariant 2 for one generation the head names.
std::string check_generation(const StoreIo& io, const std::string& base, const std::string& id,
                             const Generation& g) {
    const std::string where = "generation " + std::to_string(g.generation) + ": ";
    auto envelope = read_board_envelope(io, base, id, g.generation);
    if (!envelope) return where + envelope.error();
    if (text_of(*envelope) != envelope_for(g.generation)) return where + "envelope bytes differ";
    // Compared in order and before any asset is read: reading the listed assets alone would not
    // notice one that had dropped out of the list.
    if (g.asset_hashes != assets_for(g.generation)) return where + "asset list differs";
    for (const std::string& h : g.asset_hashes) {
        auto asset = read_board_asset(io, base, id, h);
        if (!asset) return where + asset.error();
        if (text_of(*asset) != asset_content(h)) return where + "asset bytes differ: " + h;
    }
    return "";
}

} // namespace

// The text is repeated 1 + generation % 5 times, so lengths differ between neighbours: generation
// 5 has one copy, generation 7 has three.
std::string envelope_for(std::uint64_t generation) {
    std::string out;
    for (std::uint64_t i = 0; i < 1 + generation % 5; ++i)
        out += "envelope of generation " + std::to_string(generation) + ";";
    return out;
}

// Each of the first three characters is repeated 40 + 30 times its low four bits. For a name of
// all '2' that is 100 each, 300 bytes in total; for all '0' it is 120.
std::string asset_content(const std::string& hash) {
    std::string out;
    for (char c : hash.substr(0, 3))
        out += std::string(40 + (c & 0x0F) * 30, c);
    return out;
}

std::vector<std::string> assets_for(std::uint64_t generation) {
    // Consecutive generations share an asset, so commits meet one already in the store.
    const char digits[] = "0123456789abcdef";
    std::vector<std::string> out;
    // Generation 1 lists the names made of 1 and 2, generation 2 those of 2 and 3, generation 3
    // only 4, and generation 4 those of 4 and 5. The two digits always differ, so a list never
    // holds a duplicate, which a commit would refuse. Names come round again after 16 generations.
    if (generation % 4 != 3) out.push_back(std::string(64, digits[generation % 16]));
    out.push_back(std::string(64, digits[(generation + 1) % 16]));
    return out;
}

// The number g only selects the contents; the store derives the committed number from expected.
// Callers pass g as expected + 1, or 1 for a new board, or the later checks would compare against
// the wrong contents. The first failed stage ends the call and leaves what was already staged
// under the ticket.
Result<std::uint64_t> stage_and_commit(const BoardLockHandle& lock, const StoreIo& io,
                                       const std::string& base, const std::string& id,
                                       const std::string& ticket,
                                       std::optional<std::uint64_t> expected, std::uint64_t g) {
    auto staged = stage_board_object(io, base, id, ticket, "envelope", span_of(envelope_for(g)));
    if (!staged) return staged;
    for (const std::string& h : assets_for(g)) {
        staged = stage_board_object(io, base, id, ticket, h, span_of(asset_content(h)));
        if (!staged) return staged;
    }
    return commit_board_generation(lock, io, base,
                                   {id, ticket, expected, std::string(64, 'f'), assets_for(g)});
}

namespace {

// The head of the board, none when the board or its head is not there.
Result<std::optional<Head>> head_of(const StoreIo& io, const std::string& base,
                                    const std::string& id) {
    auto board = board_dir(io, base, id, false);
    if (!board) return fail(board);
    if (!*board) return std::optional<Head>();
    return read_board_head(io, **board);
}

} // namespace

std::string check_board_reads(const StoreIo& io, const std::string& base, const std::string& id,
                              std::uint64_t last_ack) {
    auto root = boards_root(io, base, false);
    if (!root) return root.error();
    if (*root) {
        std::vector<std::string> names;
        if (list_dir(io, **root, names) != 0) return "root cannot be listed";
        for (const std::string& name : names)
            if (name.starts_with(kTrashPrefix)) return "trash left after the sweep: " + name;
    }
    auto head = head_of(io, base, id);
    if (!head) return head.error();
    // Zero stands for a board without a head, so with last_ack 0 both no head and generation 1
    // pass.
    const std::uint64_t current = *head ? (*head)->current.generation : 0;
    // One generation more is allowed because a commit can land before its acknowledgement is seen:
    // with last_ack 5, heads 5 and 6 pass, 4 and 7 do not.
    if (current < last_ack || current > last_ack + 1)
        return "acknowledged generation " + std::to_string(last_ack) + " but the head names " +
               std::to_string(current);
    if (*head) {
        if (std::string e = check_generation(io, base, id, (*head)->current); !e.empty()) return e;
        if (const auto& previous = (*head)->previous) {
            if (previous->generation + 1 != current)
                return "previous is not the generation before current";
            if (std::string e = check_generation(io, base, id, *previous); !e.empty()) return e;
        }
    }
    return "";
}

std::string check_next_commit(const StoreIo& io, const std::string& base, const std::string& id) {
    auto head = head_of(io, base, id);
    if (!head) return head.error();
    const std::optional<std::uint64_t> current =
        *head ? std::optional((*head)->current.generation) : std::nullopt;
    // A new lock and a new ticket keep the outcome free of anything an interrupted job left in
    // either.
    auto lock = std::make_shared<PoisonMutex>();
    auto next =
        stage_and_commit(lock, io, base, id, new_uuid_v4(), current, current.value_or(0) + 1);
    if (!next) return "store wedged: " + next.error();
    // A commit that succeeds under another number is also a failure, since the next one must be
    // exactly one above the head, or 1 without a head.
    if (*next != current.value_or(0) + 1) return "next commit answered " + std::to_string(*next);
    return "";
}

std::string check_board(const StoreIo& io, const std::string& base, const std::string& id,
                        std::uint64_t last_ack) {
    // Reading must come first: the commit moves the head on, and the generation that was previous
    // is then no longer named and may be collected before it was checked.
    if (std::string e = check_board_reads(io, base, id, last_ack); !e.empty()) return e;
    return check_next_commit(io, base, id);
}

} // namespace vexil::boards::testing
