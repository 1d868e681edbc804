/*
 * Checks the loops that write or read a whole range through FileOps against short transfers,
 * interruptions and errors. ScriptedFile stands in for the descriptor: each read or write takes
 * the next Step from its script, and the bytes move to or from a string in memory. The tests run
 * write_all, read_to_end and read_full over such files, then compare the result, errno and the
 * bytes moved. The descriptor number passed is ignored by the fake.
 */
#include "base/file_ops.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

namespace vexil {
namespace {

// What one read or write call does: move up to `most` bytes, or fail with `err` (EINTR for an
// interruption), or move nothing (most 0).
struct Step {
    // The largest size_t, so a default Step sets no limit.
    std::size_t most = static_cast<std::size_t>(-1);
    int err = 0;
};
constexpr Step kInterrupted{0, EINTR};
Step bytes(std::size_t n) {
    return {n, 0};
}
Step fails(int err) {
    return {0, err};
}

// A file in memory whose reads and writes follow a script, one step a call; calls past the
// script move everything asked.
class ScriptedFile final : public FileOps {
public:
    // Reads start at `at`.
    ScriptedFile(std::string content, std::vector<Step> script, std::size_t at = 0)
        : content_(std::move(content)), at_(at), script_(script.begin(), script.end()) {}

    ssize_t write(int, const void* buf, std::size_t len) override {
        const std::size_t n = next(len);
        if (n == kFailed) return -1;
        content_.append(static_cast<const char*>(buf), n);
        return static_cast<ssize_t>(n);
    }
    ssize_t read(int, void* buf, std::size_t len) override {
        // The request is cut to what is left before the script sees it, so at_ never passes the
        // end and the subtraction cannot wrap. At the end this gives 0, the usual sign of end of
        // file.
        const std::size_t n = next(std::min(len, content_.size() - at_));
        if (n == kFailed) return -1;
        content_.copy(static_cast<char*>(buf), n, at_);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    // The comma operator sets errno first and then yields -1, so the code under test gets no file
    // size from here.
    int fstat(int, struct ::stat*) override { return errno = EBADF, -1; }
    const std::string& content() const { return content_; }

    int open(const std::string&, int, mode_t) override { return -1; }
    int fsync(int) override { return 0; }
    int close(int) override { return 0; }
    int stat(const std::string&, struct ::stat*) override { return -1; }
    int lstat(const std::string&, struct ::stat*) override { return -1; }
    int mkdir(const std::string&, mode_t) override { return -1; }
    int chmod(const std::string&, mode_t) override { return -1; }
    int rename(const std::string&, const std::string&) override { return -1; }
    int unlink(const std::string&) override { return -1; }
    int rmdir(const std::string&) override { return -1; }

private:
    // Returned by next only for a step with an error. It cannot be mistaken for a count, as no
    // buffer here comes near that size.
    static constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
    std::size_t next(std::size_t asked) {
        if (script_.empty()) return asked;
        const Step step = script_.front();
        script_.pop_front();
        // An error step moves no bytes, whatever its most says, and leaves errno set as a failed
        // system call would.
        if (step.err != 0) return errno = step.err, kFailed;
        return std::min(asked, step.most);
    }
    std::string content_;
    std::size_t at_ = 0;
    std::deque<Step> script_;
};

struct WriteCase {
    const char* name;
    std::vector<Step> script;
    // Zero for success, otherwise the errno value that the call both returns and leaves in errno.
    int result;
    std::string written;
};

class WriteAll : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteAll, WritesEveryByteOrSaysWhyNot) {
    const WriteCase& c = GetParam();
    ScriptedFile file("", c.script);
    errno = 0;
    EXPECT_EQ(write_all(0, std::string_view("abcdef"), file), c.result);
    if (c.result != 0) {
        EXPECT_EQ(errno, c.result);
    }
    EXPECT_EQ(file.content(), c.written);
}

// In Interrupted two bytes go out between the interruptions and the rest follows once the script
// is used up. TakesNothing writes "abc" and then gets 0 from a write, which must end as EIO, as
// retrying might never finish. Bytes written before a failure stay in the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAll,
    ::testing::Values(WriteCase{"OneCall", {}, 0, "abcdef"},
                      WriteCase{"ByteAtATime",
                                {bytes(1), bytes(1), bytes(1), bytes(1), bytes(1), bytes(1)},
                                0,
                                "abcdef"},
                      WriteCase{"Interrupted", {kInterrupted, bytes(2), kInterrupted}, 0, "abcdef"},
                      WriteCase{"NoRoomPartWay", {bytes(4), fails(ENOSPC)}, ENOSPC, "abcd"},
                      WriteCase{"TakesNothing", {bytes(3), bytes(0)}, EIO, "abc"}),
    [](const auto& info) { return info.param.name; });

TEST(WriteAll, TheByteOverloadWritesTheSameBytes) {
    ScriptedFile file("", {bytes(1)});
    const std::vector<std::uint8_t> data{0, 255, 10};
    EXPECT_EQ(write_all(0, data, file), 0);
    // The explicit length 3 is needed because the first byte is a NUL, which would end a plain
    // literal at once.
    EXPECT_EQ(file.content(), std::string("\0\xff\n", 3));
}

struct ReadCase {
    const char* name;
    std::vector<Step> script;
    int result;
    std::string read;
};

class ReadToEnd : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadToEnd, AppendsTheRestOrSaysWhyNot) {
    const ReadCase& c = GetParam();
    // Two bytes were read before the call; what comes is appended to what out holds.
    ScriptedFile file("0123456789", c.script, 2);
    std::string out = "kept:";
    errno = 0;
    EXPECT_EQ(read_to_end(0, out, file), c.result);
    if (c.result != 0) {
        EXPECT_EQ(errno, c.result);
    }
    EXPECT_EQ(out, "kept:" + c.read);
}

// PieceByPiece scripts 3 + 1 + 2 = 6 of the 8 remaining bytes; a further read brings the last 2,
// and a read of 0 then ends the loop. FailsPartWay keeps the "234" that had arrived before the
// error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadToEnd,
    ::testing::Values(ReadCase{"OneCall", {}, 0, "23456789"},
                      ReadCase{"PieceByPiece", {bytes(3), bytes(1), bytes(2)}, 0, "23456789"},
                      ReadCase{
                          "Interrupted", {kInterrupted, bytes(5), kInterrupted}, 0, "23456789"},
                      ReadCase{"FailsPartWay", {bytes(3), fails(EIO)}, EIO, "234"}),
    [](const auto& info) { return info.param.name; });

TEST(ReadToEnd, TheByteOverloadReadsTheSameBytes) {
    ScriptedFile file(std::string("\0\xff\n", 3), {bytes(2)});
    std::vector<std::uint8_t> out;
    EXPECT_EQ(read_to_end(0, out, file), 0);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 255, 10}));
}

TEST(ReadFull, StopsAtTheLengthOrTheEndAndGoesOnAfterInterruptions) {
    char buf[16];
    // For the first 4 bytes the steps give 2, an interruption and 1, and an unscripted read gives
    // the last one. The next call finds 6 bytes before the end and returns that short count; the
    // one after returns 0.
    ScriptedFile ten("0123456789", {bytes(2), kInterrupted, bytes(1)});
    EXPECT_EQ(read_full(0, buf, 4, ten), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(read_full(0, buf, sizeof buf, ten), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(read_full(0, buf, sizeof buf, ten), 0);

    // After 3 bytes the read fails, and the result is -1 rather than the partial count.
    ScriptedFile broken("0123456789", {bytes(3), fails(EIO)});
    errno = 0;
    EXPECT_EQ(read_full(0, buf, sizeof buf, broken), -1);
    EXPECT_EQ(errno, EIO);
}

} // namespace
} // namespace vexil
