// The file commands through the headless runner, as its own process: the setup steps allow the
// application's folders, calls arrive as request lines, answers leave in order.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "support/file_content.hpp"
#include "support/invoke_process.hpp"
#include "support/temp_dir.hpp"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Gives each test a private root with its own home, data, config, cache and temporary folders, and
// the variables that point the runner at them. "/out" belongs to none of these, so the tests use
// it as the folder outside the scope.
class InvokeFilesTest : public ::testing::Test {
protected:
    // The root is made canonical because answers are compared as exact text containing it; a
    // symbolic link in the temporary path would otherwise make them differ. tmp is declared before
    // root, so it exists by now.
    InvokeFilesTest() : root(fs::canonical(tmp.path()).string()) {
        for (const char* dir : {"/home", "/data", "/config", "/cache", "/tmp", "/out", "/bin"})
            fs::create_directories(root + dir);
        env = {"LC_ALL=C",
               "HOME=" + root + "/home",
               "XDG_DATA_HOME=" + root + "/data",
               "XDG_CONFIG_HOME=" + root + "/config",
               "XDG_CACHE_HOME=" + root + "/cache",
               "TMPDIR=" + root + "/tmp",
               "PATH=" + root + "/bin"};
        // The list is built from nothing, so sanitizer options have to be carried over by hand for
        // the runner to see them.
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            env.push_back(std::string("ASAN_OPTIONS=") + asan);
    }

    // All requests of one call go to the same run, which lets a later request see the effect of an
    // earlier one.
    std::vector<Json> run(const std::vector<Json>& requests) {
        return testing::run_invoke(VEXIL_INVOKE, env, requests, tmp.path());
    }

    TempDir tmp;
    std::string root;
    std::vector<std::string> env;
};

// Answers 0 to 4 are paths under the application's folders or the temporary folder, and most of
// them need not exist to be accepted. The last two are refused: "/out" is unrelated, and "/data"
// is only the parent of an allowed folder, which does not bring it into scope.
TEST_F(InvokeFilesTest, TheApplicationFoldersAreInScopeAndNothingElse) {
    const std::string data_file = root + "/data/app.thevexil/notes.txt";
    fs::create_directories(root + "/data/app.thevexil");
    std::ofstream(data_file) << "abc";
    const auto answers = run({
        {{"cmd", "stat"}, {"args", {{"path", data_file}}}},
        {{"cmd", "path_info"}, {"args", {{"path", root + "/config/app.thevexil/none"}}}},
        {{"cmd", "path_info"}, {"args", {{"path", root + "/cache/app.thevexil"}}}},
        {{"cmd", "path_info"}, {"args", {{"path", root + "/data/app.thevexil/logs/x"}}}},
        {{"cmd", "path_info"}, {"args", {{"path", root + "/tmp/x"}}}},
        {{"cmd", "stat"}, {"args", {{"path", root + "/out"}}}},
        {{"cmd", "stat"}, {"args", {{"path", root + "/data"}}}},
    });
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(answers[0]["ok"]["size"], 3);
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(answers[i].contains("ok")) << answers[i];
    EXPECT_EQ(answers[5], Json({{"err", "путь вне разрешённой области: " + root + "/out"}}));
    EXPECT_EQ(answers[6], Json({{"err", "путь вне разрешённой области: " + root + "/data"}}));
}

// An explicit null counts as a wrong type, not as a missing window; the other tests leave the key
// out and are answered. A bad request takes up its own answer and does not stop the ones after it.
TEST_F(InvokeFilesTest, AWindowThatIsNotAStringIsABadRequestAndTheRestIsAnswered) {
    const auto answers = run({
        {{"cmd", "home_dir"}, {"window", 5}},
        {{"cmd", "home_dir"}, {"window", nullptr}},
        {{"cmd", "home_dir"}, {"window", "main"}},
    });
    ASSERT_EQ(answers.size(), 3u);
    const Json bad{{"err", "bad request: \"window\" must be a string"}};
    EXPECT_EQ(answers[0], bad);
    EXPECT_EQ(answers[1], bad);
    EXPECT_EQ(answers[2], Json({{"ok", root + "/home"}}));
}

// The order matters: the same read_dir is refused before allow_path and succeeds after it. Its
// answer is then an empty array, since the fixture creates "/out" with nothing in it.
TEST_F(InvokeFilesTest, AllowPathWidensTheScopeForLaterCalls) {
    const auto answers = run({
        {{"cmd", "read_dir"}, {"args", {{"path", root + "/out"}}}},
        {{"cmd", "allow_path"}, {"args", {{"path", root + "/out"}}}},
        {{"cmd", "read_dir"}, {"args", {{"path", root + "/out"}}}},
    });
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[0].contains("err"));
    EXPECT_EQ(answers[1]["ok"], Json({{"isDir", true}, {"canonical", root + "/out"}}));
    EXPECT_EQ(answers[2]["ok"], Json::array());
}

TEST_F(InvokeFilesTest, WriteFileBytesTakesARawBodyAndAnEncodedHeader) {
    // The test does not create the folder "новый", so the write succeeds only if the command makes
    // missing parents.
    const std::string target = root + "/cache/app.thevexil/новый/файл.bin";
    std::string encoded;
    // Bytes are taken as unsigned, since a negative char would print as more than two hex digits.
    // ASCII stays as it is and the rest is escaped byte by byte: "ф" is D1 84 and becomes
    // "%D1%84". Three characters and the terminator fill buf exactly.
    for (unsigned char c : target) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        encoded += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(buf);
    }
    // Holds a zero byte and 255, which is not valid UTF-8, so any handling of the body as text
    // would show in the file.
    const Bytes body{0, 1, 2, 255};
    const auto answers = run({
        {{"cmd", "write_file_bytes"},
         {"headers", {{"x-path", encoded}}},
         {"bodyBase64", base64_encode(body)}},
        {{"cmd", "write_file_bytes"},
         {"headers", {{"x-path", root + "/out/x"}}},
         {"bodyBase64", "AA=="}},
        {{"cmd", "stat"}, {"headers", Json::object()}, {"bodyBase64", "AA=="}},
    });
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], Json({{"ok", nullptr}}));
    // The length is given because the literal begins with a zero byte; without it the expected
    // string would be empty.
    EXPECT_EQ(read_file(target), std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(answers[1], Json({{"err", "путь вне разрешённой области: " + root + "/out/x"}}));
    EXPECT_EQ(answers[2],
              Json({{"err", "invalid args `path` for command `stat`: command stat expected "
                            "a value for key path but the IPC call used a bytes payload"}}));
}

TEST_F(InvokeFilesTest, UserFoldersAndRevealUseTheEnvironment) {
    // Only the download folder is configured, so desktop and documents must come back as null.
    std::ofstream(root + "/config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n";
    const std::string log = root + "/xdg-open.log";
    // Stands in for the system's opener, as PATH holds only this folder. It writes one line per
    // argument to the log, and needs nothing from PATH itself because the shell is named by its
    // full path.
    std::ofstream(root + "/bin/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log << "'\n";
    fs::permissions(root + "/bin/xdg-open", fs::perms::owner_all);
    std::ofstream(root + "/out/a.txt") << "x";
    const auto answers = run({
        {{"cmd", "home_dir"}},
        {{"cmd", "known_dirs"}},
        {{"cmd", "reveal_in_file_manager"}, {"args", {{"path", root + "/out/a.txt"}}}},
    });
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], Json({{"ok", root + "/home"}}));
    // Compared as text, so the order of the keys is checked along with the values.
    EXPECT_EQ(dump_json(answers[1]["ok"]),
              R"({"home":")" + root + R"(/home","desktop":null,"documents":null,"downloads":")" +
                  root + R"(/home/Загрузки"})");
    EXPECT_EQ(answers[2], Json({{"ok", nullptr}}));
    // A single line shows that the opener got one argument: the folder that holds the file, not
    // the file.
    EXPECT_EQ(read_file(log), root + "/out\n");
}

} // namespace
} // namespace vexil
