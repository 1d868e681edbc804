/*
 * Runs the write_file_bytes command through the fixture's handler and checks both the reply and
 * what is left on disk. The path travels percent-encoded in the x-path header and the contents
 * travel in the body: write_to encodes the path and passes both to write_raw, while the table
 * cases and the JSON test build a CommandCall by hand to control its payload and headers. Success
 * is the outcome "null", and errors are compared as whole strings. Files live under root, where
 * "in" is inside the permitted scope and "out" is outside it.
 */
#include "files/write_file_bytes.hpp"

#include "base/percent_decode.hpp"

#include <sys/stat.h>

#include "file_commands_fixture.hpp"
#include "support/deep_link.hpp"
#include "support/folder_swap.hpp"

namespace vexil::files {
namespace {

namespace fs = std::filesystem;
using vexil::testing::error_of;
using vexil::testing::json_of;
using vexil::testing::read_file;

// Encodes every byte outside unreserved ASCII, as the page does.
std::string percent_encode(const std::string& text) {
    std::string out;
    // Unsigned, because isalnum is undefined for negative values, which UTF-8 bytes become where
    // char is signed.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_')
            out += static_cast<char>(c);
        else {
            // Room for the percent sign, two hex digits and the terminating zero: byte 0xD0
            // becomes "%D0".
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

class WriteFileBytesTest : public FileCommandsTest {
protected:
    // Headers go out exactly as given, so a caller that passes a path here has to encode it first.
    Reply write_raw(const std::string& body, Headers headers) {
        return h.call_raw("write_file_bytes", Bytes(body.begin(), body.end()), std::move(headers));
    }
    // The encoding is needed for names outside ASCII: the command refuses a header value with raw
    // high bytes, as the header_with_high_byte case shows.
    Reply write_to(const std::string& path, const std::string& body) {
        return write_raw(body, {{"x-path", percent_encode(path)}});
    }
};

struct CheckCase {
    const char* label;
    bool json_body; // the body as JSON (the array or value below) instead of raw bytes
    // Parsed only when json_body is true; the raw cases leave it empty.
    const char* json;
    std::vector<std::pair<std::string, std::string>> headers;
    // A std::string and not a C string, because the nul_refused text contains a zero byte in its
    // middle.
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the bytes of
// the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.label;
}

class WriteChecks : public WriteFileBytesTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(WriteChecks, FirstFailingCheckGivesItsText) {
    const CheckCase& c = GetParam();
    CommandCall call;
    call.name = "write_file_bytes";
    // The parse result is dereferenced unchecked, so each JSON case needs text that parses. The
    // raw body is a valid two bytes, which leaves the header as the only thing that can fail.
    if (c.json_body)
        call.payload = *parse_json(c.json);
    else
        call.payload = RawBody{std::make_shared<const Bytes>(Bytes{1, 2})};
    for (const auto& [name, value] : c.headers)
        call.headers.push_back({name, value});
    EXPECT_EQ(error_of(h.call(std::move(call))), c.error);
}

// Indices in the UTF-8 errors count decoded bytes. "/a%E2%82%41" becomes '/', 'a', E2, 82, 41: the
// sequence starts at index 2 and breaks after two bytes, because 41 cannot continue it.
// "/ab%E2%82" simply ends inside a sequence that starts at index 3, so it is incomplete and not
// invalid. "%zz" is no escape, stays as it is and gets as far as the scope check. The X-Path
// spelling shows that header names match in either case. The last expected text is joined from
// parts because a plain literal would be cut at its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteChecks,
    ::testing::Values(
        // The body is checked before the header, so both missing report the body.
        CheckCase{"object_body_no_header",
                  true,
                  "{}",
                  {},
                  "write_file_bytes ожидает бинарное тело (ArrayBuffer/Uint8Array)"},
        CheckCase{"array_above_255",
                  true,
                  "[256]",
                  {{"x-path", "/x"}},
                  "write_file_bytes ожидает бинарное тело (ArrayBuffer/Uint8Array)"},
        CheckCase{"array_negative",
                  true,
                  "[-1]",
                  {{"x-path", "/x"}},
                  "write_file_bytes ожидает бинарное тело (ArrayBuffer/Uint8Array)"},
        CheckCase{"array_fraction",
                  true,
                  "[1.5]",
                  {{"x-path", "/x"}},
                  "write_file_bytes ожидает бинарное тело (ArrayBuffer/Uint8Array)"},
        CheckCase{"no_header", false, "", {{"x-other", "/x"}}, "не задан заголовок x-path"},
        CheckCase{"header_with_line_feed",
                  false,
                  "",
                  {{"x-path", "/a\nb"}},
                  "некорректный заголовок x-path: failed to convert header to a str"},
        CheckCase{"header_with_high_byte",
                  false,
                  "",
                  {{"X-Path", "/a\xC3\xA9"}},
                  "некорректный заголовок x-path: failed to convert header to a str"},
        CheckCase{
            "decoded_ff",
            false,
            "",
            {{"x-path", "%FF"}},
            "не удалось раскодировать x-path: invalid utf-8 sequence of 1 bytes from index 0"},
        CheckCase{
            "decoded_bad_third_byte",
            false,
            "",
            {{"x-path", "/a%E2%82%41"}},
            "не удалось раскодировать x-path: invalid utf-8 sequence of 2 bytes from index 2"},
        CheckCase{"decoded_incomplete",
                  false,
                  "",
                  {{"x-path", "/ab%E2%82"}},
                  "не удалось раскодировать x-path: incomplete utf-8 byte sequence from index 3"},
        CheckCase{"empty_path", false, "", {{"x-path", ""}}, "пустой путь в заголовке x-path"},
        CheckCase{"literal_percent_tested_against_scope",
                  false,
                  "",
                  {{"x-path", "%zz"}},
                  "путь вне разрешённой области: %zz"},
        CheckCase{"nul_refused",
                  false,
                  "",
                  {{"x-path", "/tmp/a%00b"}},
                  std::string("путь содержит нулевой байт: /tmp/a") + '\0' + "b"}),
    [](const auto& info) { return std::string(info.param.label); });

// The name mixes Cyrillic, a space and a plus, which must come back as a plus and not a space. The
// body "%PDF" shows that only the header is decoded, never the contents.
TEST_F(WriteFileBytesTest, WritesTheDecodedNameAndCreatesFolders) {
    const std::string target = root + "/in/Документы/new/отчёт 1+1.pdf";
    EXPECT_EQ(outcome(write_to(target, "%PDF")), "null");
    EXPECT_EQ(read_file(target), "%PDF");
}

// Each array element is one byte of the file. An empty array is a valid body, not a missing one:
// it replaces the two bytes with an empty file.
TEST_F(WriteFileBytesTest, JsonArrayBodies) {
    const std::string target = root + "/in/arr";
    CommandCall call;
    call.name = "write_file_bytes";
    call.headers = {{"x-path", target}};
    call.payload = *parse_json("[0,255]");
    ASSERT_EQ(outcome(h.call(call)), "null");
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    EXPECT_EQ(read_file(target), std::string("\x00\xFF", 2));
    call.payload = Json::array();
    ASSERT_EQ(outcome(h.call(call)), "null");
    EXPECT_EQ(read_file(target), "");
}

// A new file put in the old one's place has a mode of its own, so the old bits must be carried
// over; otherwise a private file could become readable to others.
TEST_F(WriteFileBytesTest, ReplacingKeepsPermissionBits) {
    const std::string target = root + "/in/secret";
    write(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(outcome(write_to(target, "new")), "null");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(target), "new");
}

TEST_F(WriteFileBytesTest, FailureInAReadOnlyFolderLeavesNoTemporaryFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const std::string dir = root + "/in/ro";
    write(dir + "/keep", "old");
    // Mode 0555 forbids new entries in the folder but not writing to a file already there, so the
    // expected refusal shows that replacing needs to create an entry beside the target.
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    // EXPECT and not ASSERT, so that a mismatch still reaches the chmod that makes the folder
    // writable again.
    EXPECT_EQ(error_of(write_to(dir + "/keep", "new")),
              dir + "/keep: Permission denied (os error 13)");
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(read_file(dir + "/keep"), "old");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"keep"});
}

// A file cannot be renamed over a folder, so the failure comes at the last step, after the new
// contents were written. The error names the requested path, and the listing must hold nothing but
// the folder itself.
TEST_F(WriteFileBytesTest, FailedRenameOverAFolderLeavesNoTemporaryFile) {
    const std::string dir = root + "/in/w";
    write(dir + "/target/inner", "kept");
    EXPECT_EQ(error_of(write_to(dir + "/target", "new")),
              dir + "/target: Is a directory (os error 21)");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"target"});
    EXPECT_EQ(read_file(dir + "/target/inner"), "kept");
}

// Writing through the link would change "target". Instead the link's own directory entry is
// replaced by a regular file and "target" keeps its text.
TEST_F(WriteFileBytesTest, ALinkInsideTheScopeIsReplacedNotFollowed) {
    write(root + "/in/target", "target");
    fs::create_symlink(root + "/in/target", root + "/in/link");
    ASSERT_EQ(outcome(write_to(root + "/in/link", "new")), "null");
    EXPECT_FALSE(fs::is_symlink(root + "/in/link"));
    EXPECT_EQ(read_file(root + "/in/link"), "new");
    EXPECT_EQ(read_file(root + "/in/target"), "target");
}

TEST_F(WriteFileBytesTest, LinksLeadingOutOfTheScopeAreRefused) {
    fs::create_directory_symlink(root + "/out", root + "/in/escape");
    fs::create_symlink(root + "/out/file", root + "/in/file-link");
    write(root + "/out/file", "outside");
    // The paths put the link in different places: above a folder that does not exist yet, directly
    // above the file, after a missing folder and "..", and as the last component. The error
    // repeats the path as requested, not as resolved.
    for (const std::string& path : {root + "/in/escape/new/x", root + "/in/escape/x",
                                    root + "/in/missing/../escape/x", root + "/in/file-link"}) {
        EXPECT_EQ(error_of(write_to(path, "bad")), "путь вне разрешённой области: " + path);
    }
    // The refusal has to come before any folder is created, or "new" would appear outside the
    // scope.
    EXPECT_FALSE(fs::exists(root + "/out/new"));
    EXPECT_FALSE(fs::exists(root + "/out/x"));
    EXPECT_EQ(read_file(root + "/out/file"), "outside");
}

TEST_F(WriteFileBytesTest, AFolderSwappedForALinkAfterTheCheckLeadsNowhere) {
    fs::create_directories(root + "/in/dir");
    {
        // The inner block ends the swapping before the final check looks at "out".
        const vexil::testing::FolderSwap swap(root + "/in/dir", root + "/out");
        // Replies are ignored because a write may succeed or fail depending on timing. Many
        // attempts give the swap a chance to fall between check and write; what must hold each
        // time is that nothing lands in "out".
        for (int i = 0; i < 400; ++i)
            write_to(root + "/in/dir/f" + std::to_string(i), "x");
    }
    EXPECT_TRUE(fs::is_empty(root + "/out"));
}

// A failure to resolve the path counts as being outside the scope and gives the same text, so
// doubt ends in refusal.
TEST_F(WriteFileBytesTest, APathThatCannotBeResolvedIsRefused) {
    const vexil::testing::DeepLink deep(root + "/in", root + "/out");
    const std::string path = deep.through() + "/x";
    EXPECT_EQ(error_of(write_to(path, "bad")), "путь вне разрешённой области: " + path);
    EXPECT_FALSE(fs::exists(root + "/out/x"));
}

TEST(PercentDecode, DecodesOnlyValidEscapes) {
    // Hex digits may be of either case: %41 gives 'A' and %6a gives 'j'. "%zz", "%4+" and the
    // final lone percent lack two hex digits and pass through unchanged.
    EXPECT_EQ(percent_decode("%41%6a%zz%4+%"), "Aj%zz%4+%");
    EXPECT_EQ(percent_decode("%D0%B4"), "д");
}

} // namespace
} // namespace vexil::files
