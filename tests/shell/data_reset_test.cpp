/*
 * Tests two steps that work on the application folders under the data, config and cache bases:
 * deleting them when a marker file asks for it, and renaming legacy folders to the current
 * identifier. The DataReset tests place a marker, call reset() and judge by the folders left, the
 * marker itself and the error text returned. The Migration tests do the same for renames in a home
 * of their own. The last test runs both steps, reset first, because migration leaves a base alone
 * when the current name already exists there.
 */
#include "shell/data_reset.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexil::shell {
namespace {

namespace fs = std::filesystem;
using vexil::testing::TempDir;

constexpr const char* kId = "app.thevexil";

// A home with the three application folders, each holding a file, and a temporary folder.
class DataReset : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* base : {".local/share", ".config", ".cache"}) {
            fs::create_directories(home_ / base / kId / "sub");
            std::ofstream(home_ / base / kId / "sub/file") << "data";
        }
        fs::create_directories(home_ / "tmp");
        // TMPDIR points into the test's home, so the stale marker is looked for there and not in
        // the machine's shared temporary folder.
        env_ = MapEnvironment(EnvVars{{"HOME", home_.str()}, {"TMPDIR", (home_ / "tmp").string()}});
    }

    // The marker lies beside the application folder, not in it, so deleting
    // .local/share/app.thevexil does not take the marker along; it has to be removed separately.
    fs::path marker() const { return home_ / ".local/share" / (std::string(kId) + ".reset-data"); }
    fs::path stale_marker() const { return home_ / "tmp" / (std::string(kId) + ".reset-data"); }
    int app_dirs_left() const {
        int n = 0;
        for (const char* base : {".local/share", ".config", ".cache"})
            n += fs::exists(home_ / base / kId);
        return n;
    }
    std::string reset(uid_t owner = geteuid()) {
        std::ostringstream err;
        reset_app_data(kId, env_, owner, err);
        return err.str();
    }

    TempDir home_;
    MapEnvironment env_;
};

TEST_F(DataReset, UserOwnedMarkerRemovesEveryFolderAndItself) {
    std::ofstream(marker()).close();
    EXPECT_EQ(reset(), "");
    EXPECT_EQ(app_dirs_left(), 0);
    EXPECT_FALSE(fs::exists(marker()));
    // The next start finds no marker and resets nothing.
    fs::create_directories(home_ / ".config" / kId);
    EXPECT_EQ(reset(), "");
    EXPECT_EQ(app_dirs_left(), 1);
}

TEST_F(DataReset, SymbolicLinkMarkerResetsNothingAndStays) {
    std::ofstream(home_ / "target").close();
    // The link belongs to the right user and leads to a regular file, so a check that followed it
    // would accept it. The reset has to look at the link itself.
    fs::create_symlink(home_ / "target", marker());
    reset();
    EXPECT_EQ(app_dirs_left(), 3);
    EXPECT_TRUE(fs::is_symlink(marker()));
}

TEST_F(DataReset, MarkerOfAnotherUserResetsNothing) {
    std::ofstream(marker()).close();
    // Giving a file to another user needs privileges, so the expected owner is changed instead:
    // the test's own file then counts as foreign.
    reset(geteuid() + 1);
    EXPECT_EQ(app_dirs_left(), 3);
    EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(DataReset, FolderMarkerResetsNothing) {
    fs::create_directory(marker());
    reset();
    EXPECT_EQ(app_dirs_left(), 3);
}

TEST_F(DataReset, MarkerOnlyInTheTemporaryFolderIsRemovedAndTriggersNothing) {
    std::ofstream(stale_marker()).close();
    reset();
    EXPECT_EQ(app_dirs_left(), 3);
    EXPECT_FALSE(fs::exists(stale_marker()));
}

TEST_F(DataReset, LinksInsideAFolderAreRemovedNotFollowed) {
    fs::create_directories(home_ / "outside");
    std::ofstream(home_ / "outside/keep") << "x";
    fs::create_directory_symlink(home_ / "outside", home_ / ".config" / kId / "link");
    std::ofstream(marker()).close();
    reset();
    EXPECT_EQ(app_dirs_left(), 0);
    EXPECT_TRUE(fs::exists(home_ / "outside/keep"));
}

TEST_F(DataReset, WithoutAnyBaseFolderTheStaleMarkerIsStillRemoved) {
    // Without HOME there is no base folder to reset, but the stale marker's path depends on TMPDIR
    // alone.
    env_ = MapEnvironment(EnvVars{{"TMPDIR", (home_ / "tmp").string()}});
    std::ofstream(stale_marker()).close();
    reset();
    EXPECT_FALSE(fs::exists(stale_marker()));
}

// A folder that cannot be removed is reported, and the others and the marker still go. The
// removal is refused by a folder without write permission, so the reset runs as an unprivileged
// user in a child process.
TEST_F(DataReset, FolderThatCannotBeRemovedIsReportedAndTheRestGoOn) {
    std::ofstream(marker()).close();
    const fs::path locked = home_ / ".config" / kId / "sub";
    // Giving up root cannot be undone within a process, so it happens in a child and the parent
    // keeps its rights for the remaining tests.
    const pid_t pid = fork();
    if (pid == 0) {
        uid_t user = geteuid();
        if (user == 0) {
            user = 65534;
            for (const auto& entry : fs::recursive_directory_iterator(home_.path()))
                if (lchown(entry.path().c_str(), user, user) != 0) _exit(3);
            // The group must change before the user, because a process that has given up root may
            // no longer set its group. The short-circuit keeps that order.
            if (chown(home_.path().c_str(), user, user) != 0 || setgid(user) != 0 ||
                setuid(user) != 0)
                _exit(3);
        }
        // Mode 0500 has no write permission, so sub/file cannot be deleted and the folders above
        // it stay. Root would ignore the mode, hence the change of user above.
        if (chmod(locked.c_str(), 0500) != 0) _exit(3);
        std::ostringstream err;
        reset_app_data(kId, env_, user, err);
        const std::string want = "app data reset: " + (home_ / ".config" / kId).string() +
                                 ": Permission denied (os error 13)\n";
        // _exit skips destructors and exit handlers, which are the parent's to run. The status
        // carries the verdict: 0 for the expected text, 4 for any other, and 3 for a failed
        // preparation.
        _exit(err.str() == want ? 0 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(home_ / ".local/share" / kId));
    EXPECT_FALSE(fs::exists(home_ / ".cache" / kId));
    EXPECT_TRUE(fs::exists(locked / "file"));
    EXPECT_FALSE(fs::exists(marker()));
}

class Migration : public ::testing::Test {
protected:
    std::string migrate(const char* id) {
        std::ostringstream err;
        migrate_legacy_dirs(id, MapEnvironment(EnvVars{{"HOME", home_.str()}}), err);
        return err.str();
    }
    fs::path data() const { return home_ / ".local/share"; }
    TempDir home_;
};

TEST_F(Migration, LegacyFolderTakesTheCurrentName) {
    fs::create_directories(data() / "app.vexil.orvane/boards");
    fs::create_directories(home_ / ".cache/app.vexil.orvane");
    EXPECT_EQ(migrate("app.thevexil"), "");
    EXPECT_TRUE(fs::is_directory(data() / "app.thevexil/boards"));
    EXPECT_FALSE(fs::exists(data() / "app.vexil.orvane"));
    EXPECT_TRUE(fs::is_directory(home_ / ".cache/app.thevexil"));
}

TEST_F(Migration, DevIdentifierHasItsOwnLegacyName) {
    fs::create_directories(data() / "app.vexil.orvane.dev");
    fs::create_directories(data() / "app.vexil.orvane");
    migrate("app.thevexil.dev");
    EXPECT_TRUE(fs::is_directory(data() / "app.thevexil.dev"));
    EXPECT_TRUE(fs::is_directory(data() / "app.vexil.orvane"));
}

TEST_F(Migration, ExistingCurrentNameIsLeftAloneSilently) {
    fs::create_directories(data() / "app.vexil.orvane");
    // A plain file at the current name counts as existing just as a folder does, and it is not
    // reported as an error.
    std::ofstream(data() / "app.thevexil") << "a plain file";
    EXPECT_EQ(migrate("app.thevexil"), "");
    EXPECT_TRUE(fs::is_directory(data() / "app.vexil.orvane"));
    EXPECT_TRUE(fs::is_regular_file(data() / "app.thevexil"));
}

TEST_F(Migration, OtherIdentifiersMigrateNothing) {
    fs::create_directories(data() / "app.vexil.orvane");
    migrate("app.thevexil.beta");
    EXPECT_TRUE(fs::is_directory(data() / "app.vexil.orvane"));
    EXPECT_FALSE(fs::exists(data() / "app.thevexil.beta"));
}

TEST_F(Migration, FailedRenameNamesTheBaseFolderAndTheOthersGoOn) {
    fs::create_directories(data() / "app.vexil.orvane");
    // A dangling link at the current name: its status cannot be read, and the rename of a
    // folder over it fails.
    fs::create_symlink(home_ / "nowhere", data() / "app.thevexil");
    fs::create_directories(home_ / ".config/app.vexil.orvane");
    // rename does not follow a link at the destination, so it sees a folder being moved onto
    // something that is no folder and fails with ENOTDIR, which is 20 on Linux.
    EXPECT_EQ(migrate("app.thevexil"),
              "data migration: " + data().string() + ": Not a directory (os error 20)\n");
    EXPECT_TRUE(fs::is_directory(home_ / ".config/app.thevexil"));
}

TEST_F(Migration, RunsAfterAResetSoTheLegacyFolderReplacesTheRemovedOne) {
    fs::create_directories(data() / "app.thevexil/old");
    fs::create_directories(data() / "app.vexil.orvane/legacy");
    std::ofstream(data() / "app.thevexil.reset-data").close();
    const MapEnvironment env(EnvVars{{"HOME", home_.str()}});
    std::ostringstream err;
    // The reset deletes the current folder with old in it, which frees the name for the legacy
    // folder. In the reverse order migration would find the name taken and skip the rename, and
    // the reset would then leave no current folder.
    reset_app_data("app.thevexil", env, geteuid(), err);
    migrate_legacy_dirs("app.thevexil", env, err);
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(fs::is_directory(data() / "app.thevexil/legacy"));
    EXPECT_FALSE(fs::exists(data() / "app.thevexil/old"));
}

} // namespace
} // namespace vexil::shell
