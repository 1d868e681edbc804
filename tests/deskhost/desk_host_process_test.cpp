#include "deskhost/desk_host_process.hpp"

#include "desk_host_fixture.hpp"
#include "deskhost/desk_host_ready.hpp"

#include <csignal>
#include <fcntl.h>
#include <future>
#include <set>
#include <spawn.h>

extern char** environ;

namespace vexil::deskhost {
namespace {

using testing::error_of;
using testing::json_of;
using Clock = std::chrono::steady_clock;

const Json kRunning = Json::parse(R"({"running":true,"origin":"http://127.0.0.1:17824"})");
const Json kStopped = Json::parse(R"({"running":false})");

class DeskHostProcessTest : public DeskHostFixture {};

TEST_F(DeskHostProcessTest, StartsReportsAndStopsPromptly) {
    EXPECT_EQ(json_of(status()), kStopped);
    EXPECT_EQ(json_of(start()), kRunning);
    EXPECT_EQ(json_of(status()), kRunning);
    const pid_t pid = host_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::getpgid(pid), pid) << "the host leads a process group of its own";

    // The host exits as soon as its input ends, so the stop does not wait its grace time (as
    // long as the test's patience here).
    build_.times.stop_grace = testing::patience();
    const auto begun = Clock::now();
    EXPECT_EQ(json_of(stop()), Json(nullptr));
    EXPECT_LT(Clock::now() - begun, testing::patience());
    EXPECT_EQ(json_of(status()), kStopped);
    EXPECT_EQ(::kill(pid, 0), -1) << "the host was collected";
    EXPECT_EQ(json_of(stop()), Json(nullptr)) << "a stop without a host is no failure";
}

TEST_F(DeskHostProcessTest, TwoStartsAtOnceStartOneProcess) {
    auto first = std::async(std::launch::async, [&] { return start(); });
    auto second = std::async(std::launch::async, [&] { return start(); });
    EXPECT_EQ(json_of(first.get()), kRunning);
    EXPECT_EQ(json_of(second.get()), kRunning);
    EXPECT_EQ(json_of(start()), kRunning);
    // The host's process group holds the one process that was started.
    std::set<pid_t> group;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (const pid_t pid = std::stoi(name); ::getpgid(pid) == host_pid()) group.insert(pid);
    }
    EXPECT_EQ(group, std::set<pid_t>{host_pid()});
}

struct ReadinessCase {
    const char* mode;
    std::string text;
};
void PrintTo(const ReadinessCase& c, std::ostream* os) {
    *os << c.mode;
}

class ReadinessFailureTest : public DeskHostFixture,
                             public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(ReadinessFailureTest, FailsWithItsTextAndLeavesNothingRunning) {
    set_mode(GetParam().mode);
    // Only the silent host waits the limit out; the others answer as soon as node runs.
    if (GetParam().text == kNotInTimeText) build_.times.ready = std::chrono::milliseconds(1500);
    build_.times.stop_grace = std::chrono::milliseconds(500);
    EXPECT_EQ(error_of(start()), GetParam().text);
    EXPECT_EQ(host_pid(), 0);
    EXPECT_EQ(json_of(status()), kStopped);
    expect_no_children();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReadinessFailureTest,
    ::testing::Values(ReadinessCase{"silent", std::string(kNotInTimeText)},
                      ReadinessCase{"exit", std::string(kNoReadinessText)},
                      ReadinessCase{"wrong-port", std::string(kInvalidReadinessText)},
                      ReadinessCase{"wrong-event", std::string(kInvalidReadinessText)},
                      ReadinessCase{"token-42", std::string(kInvalidReadinessText)},
                      ReadinessCase{"token-44", std::string(kInvalidReadinessText)},
                      ReadinessCase{"non-utf8", "Desktop host readiness failed: stream did not "
                                                "contain valid UTF-8"}),
    [](const auto& info) {
        std::string name = info.param.mode;
        std::erase(name, '-');
        return name;
    });

TEST_F(DeskHostProcessTest, HostIgnoringTheEndOfInputIsKilledAfterTheGrace) {
    set_mode("ignore-eof");
    build_.times.stop_grace = std::chrono::milliseconds(700);
    ASSERT_EQ(json_of(start()), kRunning);
    const pid_t pid = host_pid();
    const auto begun = Clock::now();
    EXPECT_EQ(json_of(stop()), Json(nullptr));
    EXPECT_GE(Clock::now() - begun, std::chrono::milliseconds(700));
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(DeskHostProcessTest, GrandchildGoesWithTheHostsGroup) {
    set_mode("grandchild");
    ASSERT_EQ(json_of(start()), kRunning);
    std::ifstream in(data_dir() / "grandchild.pid");
    pid_t grandchild = 0;
    ASSERT_TRUE(in >> grandchild);
    EXPECT_EQ(::getpgid(grandchild), host_pid());
    EXPECT_EQ(json_of(stop()), Json(nullptr));
    expect_no_children();
    EXPECT_EQ(::kill(grandchild, 0), -1) << "the grandchild was killed and collected";
}

TEST_F(DeskHostProcessTest, WatcherNoticesAKilledHostWithinItsPeriod) {
    ASSERT_EQ(json_of(start()), kRunning);
    const pid_t pid = host_pid();
    ASSERT_EQ(::kill(-pid, SIGKILL), 0);
    // The watcher checks every 2 s; the slot empties without anyone asking for the status.
    EXPECT_TRUE(testing::eventually([&] { return host_pid() == 0; }));
    EXPECT_EQ(json_of(status()), kStopped);
}

TEST_F(DeskHostProcessTest, StatusClearsAHostThatDied) {
    build_.times.watch = std::chrono::hours(1);
    ASSERT_EQ(json_of(start()), kRunning);
    const pid_t pid = host_pid();
    ASSERT_EQ(::kill(-pid, SIGKILL), 0);
    ASSERT_TRUE(testing::wait_ended(pid, testing::patience_deadline()));
    EXPECT_EQ(json_of(status()), kStopped);
    EXPECT_EQ(host_pid(), 0);
}

TEST_F(DeskHostProcessTest, StartAfterAHostDiedStartsANewOne) {
    set_mode("die-after-ready");
    ASSERT_EQ(json_of(start()), kRunning);
    const pid_t first = host_pid();
    ::unsetenv("VEXIL_STUB_MODE");
    // It exits 100 ms after its ready line; the start finds it gone and starts another.
    ASSERT_TRUE(testing::wait_ended(first, testing::patience_deadline()));
    EXPECT_EQ(json_of(start()), kRunning);
    EXPECT_NE(host_pid(), first);
}

TEST_F(DeskHostProcessTest, MissingFilesStartNothing) {
    std::filesystem::remove(host_dir_ / "web" / "index.html");
    EXPECT_EQ(error_of(start()), kHostMissingText);
    EXPECT_EQ(host_pid(), 0);
}

TEST_F(DeskHostProcessTest, UnstartableRuntimeAndUncreatableDataFolderAreReported) {
    std::filesystem::create_directories(tmp_ / "data" / "app.thevexil");
    std::ofstream(data_dir()) << "a file where the data folder goes";
    EXPECT_TRUE(error_of(start()).starts_with("Cannot create desktop host data: "));
    std::filesystem::remove(data_dir());

    const auto node = host_dir_ / "node";
    std::filesystem::remove(node);
    std::ofstream(node) << "not a program";
    std::filesystem::permissions(node, std::filesystem::perms::owner_read);
    EXPECT_EQ(error_of(start()), "Cannot start desktop host: Permission denied (os error 13)");
}

TEST_F(DeskHostProcessTest, HostPipesDoNotLeakIntoOtherChildren) {
    ASSERT_EQ(json_of(start()), kRunning);
    // A child that the program starts afterwards inherits every descriptor that is not
    // close-on-exec. Had it inherited the host's input, the host would never see the end of
    // its input and the stop would wait its whole grace time. It is started by posix_spawnp
    // itself: spawn_program closes every descriptor past the standard streams and would hide
    // a leak.
    // The grace time is the test's patience, and the child outlives both.
    build_.times.stop_grace = testing::patience();
    pid_t other = 0;
    const char* argv[] = {"sleep", "infinity", nullptr};
    ASSERT_EQ(::posix_spawnp(&other, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    const auto begun = Clock::now();
    EXPECT_EQ(json_of(stop()), Json(nullptr));
    EXPECT_LT(Clock::now() - begun, testing::patience());
    ::kill(other, SIGKILL);
    int st = 0;
    ::waitpid(other, &st, 0);
}

} // namespace
} // namespace vexil::deskhost
