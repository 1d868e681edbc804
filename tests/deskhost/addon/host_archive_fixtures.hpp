// The add-on archives of tests/fixtures/host_archive (<case>.tar.br), made once per test program
// into a temporary folder. Main thread of the test only.
#pragma once

#include "base/paths.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace vexil::deskhost {

inline const fs::path& host_archives() {
    static testing::TempDir dir;
    static const bool made = [] {
        const std::string command =
            std::string(VEXIL_SYSTEM_PYTHON " ") + VEXIL_ARCHIVE_MAKER + " " + dir.str();
        return std::system(command.c_str()) == 0;
    }();
    EXPECT_TRUE(made) << "the archive fixtures could not be made";
    return dir.path();
}

} // namespace vexil::deskhost
