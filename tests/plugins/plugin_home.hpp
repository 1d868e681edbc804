// A home of its own for a test: HOME, the XDG data, configuration and cache homes and TMPDIR
// inside a temporary folder, with a folder "outside" that no scope covers, and a harness whose
// application (identifier "app.test") resolves its folders there.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>

#include "support/command_harness.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

namespace vexil::testing {

// A reply of JSON null: what a command without a result answers.
inline ::testing::AssertionResult answered_null(const Reply& r) {
    if (const auto* e = std::get_if<Error>(&r))
        return ::testing::AssertionFailure() << "error: " << e->text;
    const auto* j = std::get_if<Json>(&r);
    if (j == nullptr || !j->is_null()) return ::testing::AssertionFailure() << "not null";
    return ::testing::AssertionSuccess();
}

class PluginHome : public ::testing::Test {
protected:
    PluginHome() {
        for (const char* d : {"home", "data", "config", "cache", "tmp", "outside"})
            std::filesystem::create_directories(root_.path() / d);
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        std::filesystem::create_directories(app_data());
    }
    ~PluginHome() override {
        for (const char* v :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"})
            unsetenv(v);
    }

    std::filesystem::path app_data() const { return root_ / "data" / "app.test"; }
    std::filesystem::path outside() const { return root_ / "outside"; }

    static void write(const std::filesystem::path& p, const std::string& text) {
        write_file(p, text);
    }
    static std::string read(const std::filesystem::path& p) { return read_file(p); }

    TempDir root_;
    CommandHarness harness_{"app.test"};
};

} // namespace vexil::testing
