#include "base/process_arguments.hpp"

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(ProcessArguments, StartWithTheProgram) {
    const auto args = process_arguments();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("base_test"), std::string::npos);
}

} // namespace
} // namespace vexil
