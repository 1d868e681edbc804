/*
 * Tests an uninstall in its steps: package_kind tells from the AppImage path and the executable
 * how the program was installed, removal_arguments packs that with a process id and the folders
 * into arguments for /bin/sh, and the script among them does the removal. The script is really
 * run, against stub package tools whose common log shows which were called, in what order and with
 * what. The registered commands come last; app_uninstall ends the process that calls it, so it
 * runs in a forked child. Environment and working directory belong to the whole process, so these
 * tests must not share it in parallel.
 */
#include "maintenance/uninstall_commands.hpp"

#include "base/spawn.hpp"
#include "support/command_harness.hpp"
#include "support/eventually.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexil::maintenance {
namespace {

namespace fs = std::filesystem;
using vexil::testing::CommandHarness;
using vexil::testing::read_file;
using vexil::testing::TempDir;

struct KindCase {
    const char* label;
    bool appimage_set;
    // Not read when appimage_set is false: package_kind then gets nullopt, as when the variable is
    // not set.
    const char* appimage; // relative to a temporary folder that holds a file "app.AppImage"
    const char* exe;
    PackageKind kind;
    bool target_is_appimage;
};

class PackageKindOf : public ::testing::TestWithParam<KindCase> {};

TEST_P(PackageKindOf, TellsHowTheProgramWasInstalled) {
    const KindCase& c = GetParam();
    TempDir tmp;
    std::ofstream(tmp / "app.AppImage") << "ELF";
    fs::create_directories(tmp / "folder");
    std::optional<std::string> appimage;
    if (c.appimage_set) appimage = (tmp / c.appimage).string();
    const Installation got = package_kind(appimage, c.exe);
    EXPECT_EQ(package_kind_text(got.kind), package_kind_text(c.kind));
    // The target is what has to be removed: the executable for a package, whose owner is looked up
    // later, the image itself for an AppImage, and an empty string for kind none.
    const std::string target = c.kind == PackageKind::package ? c.exe
                               : c.target_is_appimage         ? *appimage
                                                              : "";
    EXPECT_EQ(got.target, target);
}

// An AppImage counts only when its path is a regular file, and then it wins over the place of the
// executable. Otherwise the executable must lie under the absolute folder /usr: /usrlocal shares
// the letters but not the folder, and a relative usr/bin does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageKindOf,
    ::testing::Values(
        KindCase{"appimage_file", true, "app.AppImage", "/tmp/.mount_x/usr/bin/vexil",
                 PackageKind::app_image, true},
        KindCase{"appimage_wins_over_usr", true, "app.AppImage", "/usr/bin/vexil",
                 PackageKind::app_image, true},
        KindCase{"missing_appimage_under_usr", true, "gone.AppImage", "/usr/bin/vexil",
                 PackageKind::package, false},
        KindCase{"appimage_folder_is_not_one", true, "folder", "/opt/vexil/vexil",
                 PackageKind::none, false},
        KindCase{"usr_local", false, "", "/usr/local/bin/vexil", PackageKind::package, false},
        KindCase{"usrlocal_is_another_folder", false, "", "/usrlocal/bin/vexil", PackageKind::none,
                 false},
        KindCase{"relative_usr", false, "", "usr/bin/vexil", PackageKind::none, false},
        KindCase{"unknown_executable", false, "", "", PackageKind::none, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RemovalArguments, NameTheProcessKindTargetAndFoldersInOrder) {
    const auto args = removal_arguments(4242, {PackageKind::app_image, "/home/u/Vexil.AppImage"},
                                        {"/d/app", "/c/app", "/k/app"});
    // Nine is "-c", the script, its $0, the three values that the script takes with shift 3, and
    // the three folders, which are what "$@" holds after the shift.
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[0], "-c");
    EXPECT_TRUE(args[1].starts_with("pid=$1; kind=$2; target=$3; shift 3")) << args[1];
    EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end()),
              (std::vector<std::string>{"vexil-uninstall", "4242", "appImage",
                                        "/home/u/Vexil.AppImage", "/d/app", "/c/app", "/k/app"}));
    // An empty target still takes its place as an argument; if it were left out, shift 3 would
    // swallow the first folder or fail.
    const auto none = removal_arguments(7, {}, {});
    EXPECT_EQ(std::vector<std::string>(none.begin() + 2, none.end()),
              (std::vector<std::string>{"vexil-uninstall", "7", "none", ""}));
    // Index 4 is the kind, after "-c", the script, $0 and the process id. A Windows installation
    // is passed on as none, so the shell script treats it like an unknown one.
    const auto windows = removal_arguments(7, {PackageKind::windows_installer, "x"}, {});
    EXPECT_EQ(windows[4], "none");
}

// A name full of what a shell would expand or split if a quote were missing.
constexpr const char* kHostileName = "my app 'q' \"dq\" $(touch pwned) `touch pwned2` ;x";

// The removal script run by /bin/sh with stub pkexec, dpkg, apt-get and rpm first on PATH; each
// stub writes its name and arguments, one per line, to the log, and dpkg and rpm answer what
// the test puts in their answer files.
class RemovalScript : public ::testing::Test {
protected:
    RemovalScript() {
        fs::create_directories(stubs());
        fs::create_directories(work());
        fs::create_directories(root_ / "data" / "applications");
        // The stubs append to one log, so it also keeps the order of calls between tools. One
        // argument a line shows a split argument as an extra line. The single quotes hold because
        // the path of the log does not carry the hostile name.
        const std::string record =
            "{ echo \"== $(basename \"$0\")\"; for a in \"$@\"; do echo \"$a\"; done; } >> '" +
            log().string() + "'\n";
        stub("pkexec", record);
        stub("apt-get", record);
        // A missing or empty answer file makes the stub exit with 1, as dpkg does when no package
        // owns the path. The call is logged before that, so a lookup that fails is still seen.
        stub("dpkg", record + "[ -s '" + (root_ / "dpkg.answer").string() + "' ] || exit 1\ncat '" +
                         (root_ / "dpkg.answer").string() + "'\n");
        stub("rpm", record + "[ -s '" + (root_ / "rpm.answer").string() + "' ] || exit 1\ncat '" +
                        (root_ / "rpm.answer").string() + "'\n");
        saved_path_ = getenv("PATH");
        // The stubs go in front and the old PATH stays behind them, since the script and the stubs
        // need the ordinary tools as well.
        setenv("PATH", (stubs().string() + ":" + saved_path_).c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        saved_cwd_ = fs::current_path();
        // If the script let a part of kHostileName be expanded, touch would create its file in the
        // working directory, which is where run() looks for it.
        fs::current_path(work());
    }
    // This body runs before root_ is destroyed, so the process has left the temporary folder by
    // then. The PATH must be put back too, or later tests would look for their tools among the
    // stubs.
    ~RemovalScript() override {
        fs::current_path(saved_cwd_);
        setenv("PATH", saved_path_.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
    }

    fs::path stubs() const { return root_ / "stubs"; }
    fs::path work() const { return root_ / "work"; }
    fs::path log() const { return root_ / "calls.log"; }
    void stub(const std::string& name, const std::string& body) {
        std::ofstream(stubs() / name) << "#!/bin/sh\n" << body;
        fs::permissions(stubs() / name, fs::perms::owner_all);
    }
    void answer(const char* tool, const std::string& text) {
        std::ofstream(root_ / (std::string(tool) + ".answer")) << text;
    }
    // Empty when no stub has run, because the log is created by the first call.
    std::string calls() const { return read_file(log()); }
    // Application folders with hostile names, each with a file inside.
    std::vector<fs::path> make_folders() {
        std::vector<fs::path> out;
        for (const char* base : {"d", "c"}) {
            const fs::path f = root_ / base / kHostileName;
            fs::create_directories(f / "sub");
            std::ofstream(f / "sub" / "file") << "x";
            out.push_back(f);
        }
        return out;
    }
    // Runs the script to its end for a process that no longer exists.
    void run(const Installation& installation, const std::vector<fs::path>& folders) {
        // The child ends at once and is reaped below, so its number belongs to no process when the
        // script starts. Without the waitpid it would stay as a zombie that still holds the
        // number, and a script waiting for it to go could hang.
        const pid_t gone = ::fork();
        if (gone == 0) ::_exit(0);
        ::waitpid(gone, nullptr, 0);
        const auto status = run_and_wait("/bin/sh", removal_arguments(gone, installation, folders));
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, 0);
        // The two names tell the forms apart: pwned comes from $(...), pwned2 from backquotes.
        EXPECT_FALSE(fs::exists(work() / "pwned"));
        EXPECT_FALSE(fs::exists(work() / "pwned2"));
    }

    TempDir root_;
    std::string saved_path_;
    fs::path saved_cwd_;
};

// The desktop entry is found by the image path in its Exec line, quoted there because of the
// blanks. An entry for another program in the same folder stays, and no package tool is called.
TEST_F(RemovalScript, AppImageGoesWithItsDesktopEntriesAndTheFolders) {
    const fs::path image = root_ / (std::string(kHostileName) + ".AppImage");
    std::ofstream(image) << "ELF";
    const fs::path mine = root_ / "data" / "applications" / "vexil.desktop";
    const fs::path other = root_ / "data" / "applications" / "other.desktop";
    std::ofstream(mine) << "[Desktop Entry]\nExec=\"" << image.string() << "\" %u\n";
    std::ofstream(other) << "[Desktop Entry]\nExec=/usr/bin/other %u\n";
    const auto folders = make_folders();
    run({PackageKind::app_image, image.string()}, folders);
    EXPECT_FALSE(fs::exists(image));
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(other));
    for (const fs::path& f : folders)
        EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_EQ(calls(), "");
}

struct PackageCase {
    const char* label;
    const char* dpkg_answer;
    const char* rpm_answer;
    // What pkexec is asked to run, one argument a line; empty when it must not run.
    const char* removal;
    bool rpm_asked;
};

// Takes the stubs from RemovalScript and only the parameter from WithParamInterface, since
// TestWithParam would bring in a second ::testing::Test base.
class RemovalScriptPackage : public RemovalScript,
                             public ::testing::WithParamInterface<PackageCase> {};

TEST_P(RemovalScriptPackage, RemovesThePackageThatOwnsTheExecutable) {
    const PackageCase& c = GetParam();
    answer("dpkg", c.dpkg_answer);
    answer("rpm", c.rpm_answer);
    const std::string exe = (root_ / kHostileName).string();
    const auto folders = make_folders();
    run({PackageKind::package, exe}, folders);
    // dpkg is asked first in every case, and rpm only when dpkg gave no usable name. The "--"
    // keeps a path from being read as an option.
    std::string expected = "== dpkg\n-S\n--\n" + exe + "\n";
    if (c.rpm_asked) expected += "== rpm\n-qf\n--\n" + exe + "\n";
    if (*c.removal) expected += std::string("== pkexec\n") + c.removal;
    EXPECT_EQ(calls(), expected);
    // The folders go even when no package was removed.
    for (const fs::path& f : folders)
        EXPECT_FALSE(fs::exists(f)) << f;
}

// The package name is what stands before the first colon, so "vexil-beta:amd64: /usr/bin/vexil"
// gives vexil-beta. The name ends up in a command run with raised rights, so one that starts with
// a dash or holds a blank or a $ is refused, and two owners are refused as well. A refused dpkg
// name leads on to rpm; a refused rpm name ends the search without pkexec.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalScriptPackage,
    ::testing::Values(
        PackageCase{"debian", "vexil: /usr/bin/vexil\n", "", "apt-get\nremove\n-y\nvexil\n", false},
        PackageCase{"debian_multiarch", "vexil-beta:amd64: /usr/bin/vexil\n", "",
                    "apt-get\nremove\n-y\nvexil-beta\n", false},
        PackageCase{"rpm", "", "vexil-1.0.7-1.x86_64\n", "rpm\n-e\nvexil-1.0.7-1.x86_64\n", true},
        PackageCase{"debian_name_like_an_option", "-oAPT::x=y: /usr/bin/vexil\n", "", "", true},
        PackageCase{"debian_name_with_a_space", "vexil other: /usr/bin/vexil\n", "", "", true},
        PackageCase{"rpm_name_with_expansion", "", "$(touch pwned)\n", "", true},
        PackageCase{"rpm_two_owners", "", "a-1.0-1.noarch\nb-1.0-1.noarch\n", "", true},
        PackageCase{"no_database_knows_it", "", "", "", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RemovalScript, KindNoneRemovesOnlyTheFolders) {
    const auto folders = make_folders();
    // A default Installation has kind none and an empty target.
    run({}, folders);
    for (const fs::path& f : folders)
        EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_EQ(calls(), "");
}

// The command itself, in a child that it ends: the script outlives it, waits until it is gone
// and then removes the application's folders.
TEST(AppUninstall, EndsTheProcessAndTheScriptRemovesTheFoldersAfterIt) {
    TempDir root;
    const std::string id = "app.thevexil.test";
    for (const char* base : {"data", "config"})
        fs::create_directories(root / base / id / "inner");
    // Set before the fork, so that the child and the script it starts inherit them and the folders
    // they find lie under root. With APPIMAGE unset and the test program outside /usr the kind is
    // none, so only folders are removed.
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    unsetenv("APPIMAGE");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CommandHarness harness(id);
        register_uninstall_commands(harness.table());
        harness.call("app_uninstall");
        // Reached only if app_uninstall returns; status 3 then fails the check for 0 below. _Exit
        // also keeps the child from running on into the parent's tests.
        std::_Exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The script is no child of this process and cannot be waited for, so its result is polled.
    EXPECT_TRUE(vexil::testing::eventually(
        [&] { return !fs::exists(root / "data" / id) && !fs::exists(root / "config" / id); }));
    EXPECT_FALSE(fs::exists(root / "data" / id));
    EXPECT_FALSE(fs::exists(root / "config" / id));
    // Only the folder named by the identifier goes, not the one that holds it for all programs.
    EXPECT_TRUE(fs::exists(root / "data"));
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        unsetenv(v);
}

TEST(AppUninstallKind, AnswersTheKindText) {
    CommandHarness harness;
    register_uninstall_commands(harness.table());
    unsetenv("APPIMAGE");
    // The test program lies in the build folder, never under /usr.
    EXPECT_EQ(vexil::testing::json_of(harness.call("app_uninstall_kind")), Json("none"));
}

} // namespace
} // namespace vexil::maintenance
