// One row of a table test that maps an input text to an expected text, named by its label.
#pragma once

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace vexil::files {

struct TextCase {
    const char* label;
    const char* input;
    const char* expected;
};

inline void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.label << ": " << c.input;
}

// Names each row of INSTANTIATE_TEST_SUITE_P after its label.
inline std::string case_label(const ::testing::TestParamInfo<TextCase>& info) {
    return info.param.label;
}

} // namespace vexil::files
