/*
 * Checks module_choice_in, which turns the note module-choice.txt in a folder into JSON with the
 * chosen word and the note's modification time in milliseconds, or into null when there is no
 * usable note. The tests write the note first and set its time afterwards, since a write would
 * move the time again, and only then read it back.
 */
#include "maintenance/module_choice_command.hpp"

#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vexil::maintenance {
namespace {

using vexil::testing::TempDir;

struct NoteCase {
    const char* label;
    const char* content;
    const char* choice; // null: the answer is null
};

class ModuleChoice : public ::testing::TestWithParam<NoteCase> {};

TEST_P(ModuleChoice, ReadsTheInstallersNote) {
    TempDir dir;
    std::ofstream(dir / "module-choice.txt", std::ios::binary) << GetParam().content;
    // 2021-01-02T03:04:05.678Z
    const timespec times[2] = {{0, UTIME_OMIT}, {1609556645, 678'900'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "module-choice.txt").c_str(), times, 0), 0);
    const Json got = module_choice_in(dir.path());
    if (GetParam().choice == nullptr) {
        EXPECT_TRUE(got.is_null()) << got;
    } else {
        // The fraction of 678.9 ms is cut, not rounded: 1609556645 * 1000 + 678 gives
        // 1609556645678.
        EXPECT_EQ(dump_json(got), std::string(R"({"choice":")") + GetParam().choice +
                                      R"(","written":1609556645678})");
    }
}

// Blanks around the word are dropped, Unicode ones included, and ASCII capitals are lowered. A
// second word, an empty note or a byte that is not UTF-8 gives null.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleChoice,
    ::testing::Values(NoteCase{"blank_word_line_feed", " Full\n", "full"},
                      NoteCase{"custom_upper", "CUSTOM", "custom"},
                      NoteCase{"unicode_space_around", "\u3000minimal\u00a0\r\n", "minimal"},
                      NoteCase{"two_words", "full mode", nullptr}, NoteCase{"empty", "", nullptr},
                      NoteCase{"not_utf8", "full\xff", nullptr},
                      NoteCase{"non_ascii_capital_stays", "FULL\u0130", nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ModuleChoiceNote, MissingGivesNullAndATimeBefore1970GivesZero) {
    TempDir dir;
    EXPECT_TRUE(module_choice_in(dir.path()).is_null());
    std::ofstream(dir / "module-choice.txt") << "minimal";
    // One day before the epoch would be -86400000 ms; the answer stops at 0.
    const timespec times[2] = {{0, UTIME_OMIT}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "module-choice.txt").c_str(), times, 0), 0);
    EXPECT_EQ(dump_json(module_choice_in(dir.path())), R"({"choice":"minimal","written":0})");
}

} // namespace
} // namespace vexil::maintenance
