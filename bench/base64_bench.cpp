// The way of a desk room answer's body to the page: the Base64 encoder against OpenSSL's
// EVP_EncodeBlock on the same bytes, and the answer's JSON text (dump_json) against the JSON
// library's own dump of the same reply, in the same run (paired rounds, see paired_rounds.hpp):
// a 1 MiB answer, and a 1 KiB one where the set-up of each call counts. Every side writes a
// fresh text, as an answer does.
// Usage: vexil-base64-bench [rounds]
#include "base/base64.hpp"
#include "base/json.hpp"

#include "paired_rounds.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using namespace vexil;

Bytes answer_of(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
    return data;
}

// Compares two ways of writing one text for an answer of `size` bytes, each called often enough
// per round for some milliseconds of work, and prints the figures.
void compare(const char* what, std::size_t size, int rounds, const char* peer_name,
             const std::function<std::size_t()>& ours, const std::function<std::size_t()>& peer) {
    const int calls = static_cast<int>(std::max<std::size_t>(4, (64u << 20) / size / 8));
    std::size_t sink = 0;
    const auto timed = [&](const std::function<std::size_t()>& write) {
        return [&, write] {
            return bench::seconds_of([&] {
                for (int k = 0; k < calls; ++k)
                    sink += write();
            });
        };
    };
    const auto r = bench::paired_rounds(rounds, timed(ours), timed(peer));
    const auto rate = [&](double seconds) { return size * calls / seconds / 1e9; };
    std::printf("%-12s %7zu bytes  time ours/%s %s  ours %.2f GB/s  %s %.2f GB/s%s\n", what, size,
                peer_name, bench::spread_text(r.ratio).c_str(), rate(r.ours.median), peer_name,
                rate(r.peer.median), sink == 0 ? " (nothing written)" : "");
}

void compare_encoding(std::size_t size, int rounds) {
    const Bytes data = answer_of(size);
    compare(
        "Base64", size, rounds, "OpenSSL", [&] { return base64_encode(data).size(); },
        [&] {
            // EVP_EncodeBlock writes a terminating zero after the text.
            std::string text((size + 2) / 3 * 4 + 1, '\0');
            return static_cast<std::size_t>(
                EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                static_cast<int>(size)));
        });
}

// The reply as desktop_host_request gives it, written out as the page receives it.
void compare_reply_text(std::size_t size, int rounds) {
    Json reply = Json::object();
    reply["status"] = 200;
    reply["headers"] = {{"content-type", "application/octet-stream"}};
    reply["bodyBase64"] = base64_encode(answer_of(size));
    compare(
        "reply text", size, rounds, "library", [&] { return dump_json(reply).size(); },
        [&] { return reply.dump(-1, ' ', false, Json::error_handler_t::replace).size(); });
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    std::printf("Answer bodies, %d paired rounds; %s\n", rounds, bench::load_text().c_str());
    for (const std::size_t size : {std::size_t{1024}, std::size_t{1} << 20})
        compare_encoding(size, rounds);
    for (const std::size_t size : {std::size_t{1024}, std::size_t{1} << 20})
        compare_reply_text(size, rounds);
    return 0;
}
