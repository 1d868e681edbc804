// A headless application with the file commands and a PathScope whose one allowed folder is a
// fresh temporary folder (its real path in root).
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "files/file_commands.hpp"
#include "files/path_scope.hpp"
#include "support/command_harness.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

namespace vexil::files {

class FileCommandsTest : public ::testing::Test {
protected:
    FileCommandsTest() : root(std::filesystem::canonical(tmp.path()).string()) {
        register_file_commands(h.table());
        h.app().state().manage(scope);
        scope_allow_dir(*scope, root + "/in");
        std::filesystem::create_directories(root + "/in");
        std::filesystem::create_directories(root + "/out");
    }

    // Writes a file with this content, creating its folders.
    static void write(const std::string& path, const std::string& content = "") {
        vexil::testing::write_file(path, content);
    }

    // "null" for a null answer, the error text for a rejection, else the JSON text.
    static std::string outcome(const Reply& r) {
        if (const auto* e = std::get_if<Error>(&r)) return e->text;
        if (const auto* j = std::get_if<Json>(&r)) return j->dump();
        return "bytes";
    }

    Reply call(const std::string& name, Json args = Json::object()) {
        return h.call(name, std::move(args));
    }

    vexil::testing::TempDir tmp;
    std::string root;
    std::shared_ptr<PathScope> scope = std::make_shared<PathScope>();
    vexil::testing::CommandHarness h;
};

} // namespace vexil::files
