#include "base/process_arguments.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "base/spawn.hpp"

namespace vexil {
namespace {

TEST(ProcessArguments, StartWithTheProgram) {
    const auto args = process_arguments();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("base_test"), std::string::npos);
}

// The test program runs itself with these arguments; the child compares its own list and
// answers by its exit status. An empty argument must come back as one, neither dropped nor
// added (a restart or a hand-off passes the list on).
constexpr const char* kChildFilter = "--gtest_filter=ProcessArguments.KeepEveryArgumentExactly";

TEST(ProcessArguments, KeepEveryArgumentExactly) {
    const auto args = process_arguments();
    if (std::getenv("VEXIL_ARGUMENTS_CHILD") != nullptr) {
        const std::vector<std::string> expected{kChildFilter, "a", "", "b"};
        const bool same =
            args.size() == 5 && std::equal(expected.begin(), expected.end(), args.begin() + 1);
        std::_Exit(same ? 0 : 1);
    }
    ASSERT_EQ(setenv("VEXIL_ARGUMENTS_CHILD", "1", 1), 0);
    const auto program = std::filesystem::read_symlink("/proc/self/exe");
    const auto status = run_and_wait(program, {kChildFilter, "a", "", "b"});
    unsetenv("VEXIL_ARGUMENTS_CHILD");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(*status, 0);
}

} // namespace
} // namespace vexil
