// Media helpers of the bridge tests: sample bodies written as a page writes them, the frames
// a bridge sent on its frames channel sorted by mid, and waits on both.
#pragma once

#include "rtc/bridge_driver.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace vexil::testing {

// The channel number that the tests register as the frames channel.
inline constexpr std::uint32_t kFrames = 9;

inline Bytes sample_body(std::uint32_t slot, std::uint32_t duration_us, const Bytes& sample) {
    Bytes out;
    out.reserve(8 + sample.size());
    for (const std::uint32_t field : {slot, duration_us})
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(field >> (8 * i)));
    out.insert(out.end(), sample.begin(), sample.end());
    return out;
}

inline Reply write(Peer& p, std::uint32_t slot, std::uint32_t duration_us, const Bytes& sample) {
    return p.bridge.call_raw("rtc_write_sample", sample_body(slot, duration_us, sample),
                             {{"x-rtc-id", std::to_string(p.id)}});
}

// The frames received so far on the frames channel, by mid.
inline std::map<std::string, std::vector<Bytes>> frames_by_mid(BridgeDriver& bridge) {
    std::map<std::string, std::vector<Bytes>> out;
    for (auto& m : bridge.harness().app().channel_messages("main", kFrames)) {
        const auto* bytes = std::get_if<Bytes>(&m);
        if (bytes == nullptr || bytes->empty() || bytes->size() < 1u + (*bytes)[0]) continue;
        const std::size_t length = (*bytes)[0];
        out[std::string(bytes->begin() + 1, bytes->begin() + 1 + std::ptrdiff_t(length))]
            .emplace_back(bytes->begin() + 1 + std::ptrdiff_t(length), bytes->end());
    }
    return out;
}

// Waits for done(frames by mid) within the test's patience.
inline bool
wait_frames(BridgeDriver& bridge,
            const std::function<bool(const std::map<std::string, std::vector<Bytes>>&)>& done) {
    return eventually([&] { return done(frames_by_mid(bridge)); });
}

// Equal sample lists, told apart by count and first difference rather than by their bytes.
inline ::testing::AssertionResult same_samples(const std::vector<Bytes>& got,
                                               const std::vector<Bytes>& sent) {
    if (got.size() != sent.size())
        return ::testing::AssertionFailure()
               << got.size() << " received, " << sent.size() << " sent";
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != sent[i])
            return ::testing::AssertionFailure()
                   << "sample " << i << " differs: " << got[i].size() << " bytes received, "
                   << sent[i].size() << " sent";
    return ::testing::AssertionSuccess();
}

} // namespace vexil::testing
