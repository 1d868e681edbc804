// The value of one header of an answer of the application origin, for checks on what it sends.
// Any thread.
#pragma once

#include "framework/asset_provider.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vexil::testing {

// The value of the header named name (exactly), empty when there is none; a header sent twice
// fails the test.
inline std::string header(const HttpResponse& r, std::string_view name) {
    std::string value;
    int count = 0;
    for (const auto& h : r.headers)
        if (h.name == name) value = h.value, ++count;
    EXPECT_LE(count, 1) << "repeated header " << name;
    return value;
}

} // namespace vexil::testing
