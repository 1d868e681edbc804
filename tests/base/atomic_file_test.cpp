/*
 * Checks that write_file_atomic leaves a target either wholly old or wholly new and removes its
 * own temporary file when it fails. The tests work in real temporary folders; for faults that are
 * hard to provoke there, they pass a FileOps that forwards to real_file_ops() but fails one call
 * or changes the folder just before it. Results are judged by the Status text, the target's
 * content and the .vexil-tmp names left beside it.
 */
#include "base/atomic_file.hpp"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// The span only borrows the text, so the characters must outlive the write that receives it.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Names left beside a target that look like the writer's temporary files.
int temp_files_in(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // The suffix is 10 bytes long, so a file named by the suffix alone is not counted.
        if (name.size() > 10 && name.ends_with(".vexil-tmp")) ++n;
    }
    return n;
}

// The mask drops the file type but keeps the set-id and sticky bits along with the permissions. A
// path that cannot be read gives 0, because the structure starts zeroed.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(AtomicFileTest, CreatesParentsAndWritesZeroBytes) {
    TempDir dir;
    const fs::path target = dir / "a/b/c/tombstone";
    ASSERT_TRUE(write_file_atomic(target.string(), {}).ok());
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(temp_files_in(target.parent_path()), 0);
}

TEST(AtomicFileTest, ReplacesWholeAndKeepsPermissionBits) {
    TempDir dir;
    const fs::path target = dir / "doc.txt";
    // The first text is the longer one, so any of its tail surviving the second write would show
    // in the content check.
    ASSERT_TRUE(write_file_atomic(target.string(), as_bytes("first version, longer")).ok());
    ::chmod(target.c_str(), 0600);
    ASSERT_TRUE(write_file_atomic(target.string(), as_bytes("second")).ok());
    EXPECT_EQ(read_file(target), "second");
    // A new file would get its mode from the umask, so 0600 here shows that the old target's bits
    // were carried over to its replacement.
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicFileTest, NewFileGetsUmaskedMode) {
    TempDir dir;
    // The umask belongs to the whole process, so the test sets a known one: 0666 without the bits
    // of 022 is 0644.
    const mode_t old = ::umask(022);
    const fs::path target = dir / "new.bin";
    ASSERT_TRUE(write_file_atomic(target.string(), as_bytes("x")).ok());
    ::umask(old);
    EXPECT_EQ(mode_of(target), 0644u);
}

TEST(AtomicFileTest, RenameOverNonEmptyFolderFailsCleanly) {
    TempDir dir;
    const fs::path target = dir / "folder";
    // A plain file cannot be renamed over a folder, so the write has to fail, and the temporary
    // file must go while the folder keeps its content.
    fs::create_directories(target / "inside");
    const Status s = write_file_atomic(target.string(), as_bytes("data"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Is a directory (os error 21)");
    EXPECT_EQ(temp_files_in(dir.path()), 0);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST(AtomicFileTest, ParentThatIsAFileFails) {
    TempDir dir;
    std::ofstream(dir / "plain") << "x";
    const Status s = write_file_atomic((dir / "plain/child").string(), as_bytes("data"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Not a directory (os error 20)");
}

// Passes every call to the real file system but fails the named one with an error number.
class FailingOps final : public FileOps {
public:
    FailingOps(std::string which, int err) : which_(std::move(which)), err_(err) {}
    int open(const std::string& p, int f, mode_t m) override {
        return fail("open") ? -1 : real().open(p, f, m);
    }
    ssize_t write(int fd, const void* b, std::size_t n) override {
        // Accepts one byte at a time until a single byte remains, so a writer has to continue from
        // the count returned. If "new content" is handed over whole, its 11 bytes take 11 calls.
        if (which_ == "short-write" && n > 1) return real().write(fd, b, 1);
        return fail("write") ? -1 : real().write(fd, b, n);
    }
    ssize_t read(int fd, void* b, std::size_t n) override { return real().read(fd, b, n); }
    int fsync(int fd) override { return fail("fsync") ? -1 : real().fsync(fd); }
    int close(int fd) override { return real().close(fd); }
    int stat(const std::string& p, struct ::stat* o) override { return real().stat(p, o); }
    int lstat(const std::string& p, struct ::stat* o) override { return real().lstat(p, o); }
    int mkdir(const std::string& p, mode_t m) override {
        return fail("mkdir") ? -1 : real().mkdir(p, m);
    }
    int chmod(const std::string& p, mode_t m) override {
        return fail("chmod") ? -1 : real().chmod(p, m);
    }
    int rename(const std::string& a, const std::string& b) override {
        return fail("rename") ? -1 : real().rename(a, b);
    }
    int unlink(const std::string& p) override { return real().unlink(p); }
    int rmdir(const std::string& p) override { return real().rmdir(p); }

private:
    static FileOps& real() { return real_file_ops(); }
    // Sets errno and lets the caller return -1, just as a failing system call would. "short-write"
    // matches no call name passed here, so that case acts only through the branch in write.
    bool fail(const char* call) {
        if (which_ != call) return false;
        errno = err_;
        return true;
    }
    std::string which_;
    int err_;
};

struct FaultCase {
    const char* call;
    int err;
    const char* text; // empty: the write still succeeds
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.call;
}

// Adds no state of its own; it ties the FaultCase parameter to the test below.
class AtomicFileFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(AtomicFileFaultTest, TargetUntouchedAndNoTemporaryLeft) {
    const FaultCase& c = GetParam();
    TempDir dir;
    const fs::path target = dir / "sub/doc.bin";
    // This write uses the real calls, so the folder and the old content exist before any fault is
    // set, and the second write has something to preserve.
    ASSERT_TRUE(write_file_atomic(target.string(), as_bytes("old")).ok());
    FailingOps ops(c.call, c.err);
    const Status s = write_file_atomic(target.string(), as_bytes("new content"), ops);
    // A successful Status has an empty error text, so this one comparison covers both the failing
    // and the succeeding cases.
    EXPECT_EQ(s.error(), c.text);
    EXPECT_EQ(read_file(target), s.ok() ? "new content" : "old");
    EXPECT_EQ(temp_files_in(target.parent_path()), 0);
}

// A failure of open, write, fsync or rename ends the write with that call's error. A failing chmod
// does not: keeping the permission bits is best effort, and the new content still replaces the
// old.
INSTANTIATE_TEST_SUITE_P(
    Calls, AtomicFileFaultTest,
    ::testing::Values(FaultCase{"open", EACCES, "Permission denied (os error 13)"},
                      FaultCase{"write", ENOSPC, "No space left on device (os error 28)"},
                      FaultCase{"short-write", 0, ""},
                      FaultCase{"fsync", EIO, "Input/output error (os error 5)"},
                      FaultCase{"chmod", EPERM, ""},
                      FaultCase{"rename", EXDEV, "Invalid cross-device link (os error 18)"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so the hyphen has to be
        // replaced.
        return std::string(info.param.call) == "short-write" ? std::string("short_write")
                                                             : std::string(info.param.call);
    });

// Another writer that happens to use the same temporary name owns it: the open is exclusive, so
// this write fails instead of writing into (and then renaming) the other writer's file.
TEST(AtomicFileTest, TemporaryNameTakenByAnotherWriterIsNotShared) {
    class ClashingOps final : public FileOps {
    public:
        int open(const std::string& p, int f, mode_t m) override {
            // The stream creates and closes the file within this statement, so the real open that
            // follows finds the name taken and fails with EEXIST.
            std::ofstream(p) << "other writer";
            return real_file_ops().open(p, f, m);
        }
        ssize_t write(int fd, const void* b, std::size_t n) override {
            return real_file_ops().write(fd, b, n);
        }
        ssize_t read(int fd, void* b, std::size_t n) override {
            return real_file_ops().read(fd, b, n);
        }
        int fsync(int fd) override { return real_file_ops().fsync(fd); }
        int close(int fd) override { return real_file_ops().close(fd); }
        int stat(const std::string& p, struct ::stat* o) override {
            return real_file_ops().stat(p, o);
        }
        int lstat(const std::string& p, struct ::stat* o) override {
            return real_file_ops().lstat(p, o);
        }
        int mkdir(const std::string& p, mode_t m) override { return real_file_ops().mkdir(p, m); }
        int chmod(const std::string& p, mode_t m) override { return real_file_ops().chmod(p, m); }
        int rename(const std::string& a, const std::string& b) override {
            return real_file_ops().rename(a, b);
        }
        int unlink(const std::string& p) override { return real_file_ops().unlink(p); }
        int rmdir(const std::string& p) override { return real_file_ops().rmdir(p); }
    };
    TempDir dir;
    const fs::path target = dir / "doc.bin";
    ClashingOps ops;
    const Status s = write_file_atomic(target.string(), as_bytes("mine"), ops);
    EXPECT_EQ(s.error(), "File exists (os error 17)");
    EXPECT_FALSE(fs::exists(target));
    // Cleanup may remove only a file this write created itself; unlinking after a failed open
    // would delete the other writer's data.
    EXPECT_EQ(temp_files_in(dir.path()), 1) << "the other writer's file is left alone";
}

TEST(AtomicFileTest, MissingParentThatCannotBeCreated) {
    TempDir dir;
    // The folder "new" does not exist yet, which is what makes the write reach mkdir and its
    // injected error.
    FailingOps ops("mkdir", EROFS);
    const Status s = write_file_atomic((dir / "new/x").string(), as_bytes("data"), ops);
    EXPECT_EQ(s.error(), "Read-only file system (os error 30)");
}

TEST(AtomicFileTest, TemporaryNameStaysWithin255BytesOnACharacterBoundary) {
    std::string name;
    for (int i = 0; i < 150; ++i)
        name += "\xD0\x96"; // 300 bytes of two-byte characters
    const std::string temp = atomic_temp_name(name, 123456, "1765929600123456789");
    EXPECT_LE(temp.size(), 255u);
    EXPECT_TRUE(temp.ends_with(".123456.1765929600123456789.vexil-tmp"));
    EXPECT_EQ(temp[0], '.');
    // What lies between the leading dot and the suffix is the kept part of the name. The dot takes
    // 1 byte and the suffix 37, leaving 217 of the 255; as each character here has two bytes, at
    // most 216 of them, or 108 characters, can be used.
    const std::string kept = temp.substr(
        1, temp.size() - 1 - std::string(".123456.1765929600123456789.vexil-tmp").size());
    EXPECT_EQ(kept.size() % 2, 0u) << "a character was cut in half";
    // lossy_utf8 would replace malformed bytes, so an unchanged result means the cut left valid
    // text.
    EXPECT_EQ(lossy_utf8(kept), kept);
}

TEST(AtomicFileTest, LongUtf8TargetWritesForReal) {
    TempDir dir;
    std::string name;
    for (int i = 0; i < 120; ++i)
        name += "\xD0\x96"; // 240 bytes: the temporary name must be cut
    // The target's own 240 bytes fit the usual 255-byte limit for a file name, so only an uncut
    // temporary name could make this write fail.
    const fs::path target = dir / name;
    ASSERT_TRUE(write_file_atomic(target.string(), as_bytes("ok")).ok());
    EXPECT_EQ(read_file(target), "ok");
}

TEST(AtomicFileTest, BareRelativeNameUsesCurrentFolder) {
    TempDir dir;
    const fs::path old = fs::current_path();
    // The current folder is shared by the whole process, so it is put back before the assertion,
    // which could leave the test early. A bare name has no parent part, so the temporary file and
    // the rename must both work relative to this folder.
    fs::current_path(dir.path());
    const Status s = write_file_atomic("bare.txt", as_bytes("here"));
    fs::current_path(old);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(read_file(dir / "bare.txt"), "here");
}

} // namespace
} // namespace vexil
