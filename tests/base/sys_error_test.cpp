#include "base/sys_error.hpp"

#include <cerrno>
#include <clocale>

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(SysErrorTest, CLocaleDescriptionAndNumber) {
    EXPECT_EQ(sys_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(sys_error_text(EACCES), "Permission denied (os error 13)");
    // The user's locale does not change the text.
    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    EXPECT_EQ(sys_error_text(ENOSPC), "No space left on device (os error 28)");
    std::setlocale(LC_ALL, "C");
}

} // namespace
} // namespace vexil
