// The child of the process-kill test: commits generation after generation of board "k" under
// the data folder given as its only argument, until it is killed. It prints "ready" on its own
// line when it starts and then each acknowledged generation number on its own line; every
// third generation it also stages a ticket and discards it again.
#include "base/random.hpp"
#include "boards/cleanup.hpp"
#include "boards/head.hpp"
#include "boards/layout.hpp"
#include "crash_script.hpp"

#include <cstdio>
#include <string>

using namespace vexil;
using namespace vexil::boards;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string base = argv[1];
    const StoreIo& io = real_store_io();
    auto lock = std::make_shared<PoisonMutex>();
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        auto board = board_dir(io, base, "k", false);
        if (!board) return 3;
        std::optional<std::uint64_t> current;
        if (*board) {
            auto head = read_board_head(io, **board);
            if (!head) return 4;
            if (*head) current = (*head)->current.generation;
        }
        const std::uint64_t next = current.value_or(0) + 1;
        auto done = testing::stage_and_commit(lock, io, base, "k", new_uuid_v4(), current, next);
        if (!done) {
            std::fprintf(stderr, "commit failed: %s\n", done.error().c_str());
            return 5;
        }
        std::printf("%llu\n", static_cast<unsigned long long>(*done));
        std::fflush(stdout);
        if (next % 3 == 0) {
            const std::string ticket = new_uuid_v4();
            const std::uint8_t byte = 1;
            if (!stage_board_object(io, base, "k", ticket, "envelope", {&byte, 1}) ||
                !discard_ticket(lock, io, base, "k", ticket))
                return 6;
        }
    }
}
