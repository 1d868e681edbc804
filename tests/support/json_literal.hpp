// JSON written out in a test's source, parsed for the code under test. Text that does not parse
// fails the test that wrote it (and gives null) instead of ending the program. Any thread.
#pragma once

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vexil::testing {

inline Json parse(std::string_view text) {
    Result<Json> json = parse_json(text);
    if (json) return std::move(json).value();
    ADD_FAILURE() << "not JSON (" << json.error() << "): " << text;
    return Json();
}

} // namespace vexil::testing
