// libFuzzer target of the add-on's tar reader: any bytes, read in uneven pieces, must end in
// entries or an error text, never a crash, a hang or unbounded memory.
#include "deskhost/addon/host_addon_tar.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    vexil::deskhost::TarReader tar(
        [&](std::uint8_t* buf, std::size_t len) -> vexil::Result<std::size_t> {
            // Pieces of 1 to 700 bytes, chosen by the data itself, to cross block edges.
            const std::size_t piece =
                std::min({len, size - at, std::size_t{1} + (at * 7 + size) % 700});
            std::copy_n(data + at, piece, buf);
            at += piece;
            return piece;
        });
    std::uint8_t buf[4096];
    for (int entries = 0; entries < 10000; ++entries) {
        auto entry = tar.next();
        if (!entry || !*entry) break;
        for (;;) {
            auto n = tar.read(buf, sizeof buf);
            if (!n || *n == 0) break;
        }
    }
    return 0;
}
