/*
 * Checks what startup does to environment variables and to the core-dump limit. Most cases are
 * rows of variables before and after, applied to an environment object filled from the row and
 * then compared as a whole. The NVIDIA part depends on whether a version file exists, so each run
 * points it at a path in a temporary directory. Core-dump limits belong to the process, so they
 * are checked in a forked child that answers through its exit status.
 */
#include "shell/startup_env.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexil::shell {
namespace {

namespace fs = std::filesystem;
using vexil::testing::TempDir;
using Vars = EnvVars;

struct NvidiaCase {
    const char* label;
    bool nvidia;
    Vars before;
    Vars after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Failures then show the label rather than a dump of the struct's bytes.
void PrintTo(const NvidiaCase& c, std::ostream* os) {
    *os << c.label;
}

class NvidiaWorkarounds : public ::testing::TestWithParam<NvidiaCase> {};

TEST_P(NvidiaWorkarounds, SetsOnlyAbsentSwitchesOnNvidiaSystems) {
    TempDir dir;
    const fs::path version = dir / "version";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // call below looks for it. Otherwise the path stays absent.
    if (GetParam().nvidia) std::ofstream(version) << "NVRM version";
    MapEnvironment env(GetParam().before);
    EXPECT_EQ(apply_nvidia_workarounds(env, version), GetParam().nvidia);
    EXPECT_EQ(env.vars(), GetParam().after);
}

// Labels become test names, so they must be unique and hold only letters, digits and underscores.
// In user_value_kept the "0" survives while the absent switch becomes "1"; an empty value is
// likewise left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, NvidiaWorkarounds,
    ::testing::Values(NvidiaCase{"no_driver", false, {{"A", "b"}}, {{"A", "b"}}},
                      NvidiaCase{"driver_sets_both",
                                 true,
                                 {},
                                 {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                  {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}},
                      NvidiaCase{"empty_value_counts_as_present",
                                 true,
                                 {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}},
                                 {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                  {"WEBKIT_DISABLE_DMABUF_RENDERER", ""}}},
                      NvidiaCase{"user_value_kept",
                                 true,
                                 {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}},
                                 {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"},
                                  {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Runs the workaround in a child process and reports the child's core-dump limits by its exit
// status: 0 when both are 0, 1 when they are as before.
int core_limit_after(bool nvidia) {
    TempDir dir;
    const fs::path version = dir / "version";
    if (nvidia) std::ofstream(version) << "NVRM version";
    rlimit before{};
    getrlimit(RLIMIT_CORE, &before);
    // An unprivileged process cannot raise a hard limit again once it is lowered, so the change is
    // made in a child and the test process keeps its own limits for later tests.
    const pid_t pid = fork();
    if (pid == 0) {
        MapEnvironment env;
        apply_nvidia_workarounds(env, version);
        rlimit now{};
        getrlimit(RLIMIT_CORE, &now);
        // _exit skips the destructors and exit handlers copied from the parent, so the child does
        // not delete the temporary directory or run the test program's own shutdown.
        if (now.rlim_cur == 0 && now.rlim_max == 0) _exit(0);
        // Status 2 means the limits changed to something other than zero, which neither check
        // expects.
        _exit(now.rlim_cur == before.rlim_cur && now.rlim_max == before.rlim_max ? 1 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NvidiaWorkarounds, SwitchesCoreDumpsOffOnlyOnNvidiaSystems) {
    EXPECT_EQ(core_limit_after(true), 0);
    rlimit current{};
    getrlimit(RLIMIT_CORE, &current);
    // With both limits already 0 the child answers 0 even when nothing was changed, so the check
    // for an untouched limit could not pass. The check above holds either way.
    if (current.rlim_cur == 0 && current.rlim_max == 0)
        GTEST_SKIP() << "core dumps are off already";
    EXPECT_EQ(core_limit_after(false), 1);
}

struct BackendCase {
    const char* label;
    Vars before;
    Vars after;
};

void PrintTo(const BackendCase& c, std::ostream* os) {
    *os << c.label;
}

class GdkBackend : public ::testing::TestWithParam<BackendCase> {};

TEST_P(GdkBackend, CopiesOnlyAUsableValueUnchanged) {
    MapEnvironment env(GetParam().before);
    apply_gdk_backend(env);
    EXPECT_EQ(env.vars(), GetParam().after);
}

// Only an empty value or one that is not UTF-8 is passed over: the byte 0xff never occurs in
// UTF-8, so no GDK_BACKEND appears. A leading space is copied untrimmed, and a usable value
// overwrites an existing GDK_BACKEND.
INSTANTIATE_TEST_SUITE_P(
    Cases, GdkBackend,
    ::testing::Values(BackendCase{"unset", {{"GDK_BACKEND", "x11"}}, {{"GDK_BACKEND", "x11"}}},
                      BackendCase{"empty_leaves_backend",
                                  {{"VEXIL_GDK_BACKEND", ""}, {"GDK_BACKEND", "x11"}},
                                  {{"VEXIL_GDK_BACKEND", ""}, {"GDK_BACKEND", "x11"}}},
                      BackendCase{"leading_space_kept",
                                  {{"VEXIL_GDK_BACKEND", " wayland"}},
                                  {{"VEXIL_GDK_BACKEND", " wayland"}, {"GDK_BACKEND", " wayland"}}},
                      BackendCase{"replaces_existing",
                                  {{"VEXIL_GDK_BACKEND", "x11"}, {"GDK_BACKEND", "wayland"}},
                                  {{"VEXIL_GDK_BACKEND", "x11"}, {"GDK_BACKEND", "x11"}}},
                      BackendCase{"invalid_utf8_ignored",
                                  {{"VEXIL_GDK_BACKEND", "x\xff"}},
                                  {{"VEXIL_GDK_BACKEND", "x\xff"}}}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace vexil::shell
