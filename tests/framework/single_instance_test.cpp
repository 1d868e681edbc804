// The single-instance plugin between real processes on a private session bus of the test's own:
// a second launch hands its arguments and folder to the running instance and ends with 0; an
// owner that leaves the bus without answering is replaced; without a bus the application runs
// alone and says so once.
#include "base/json.hpp"
#include "base/spawn.hpp"
#include "base/unique_fd.hpp"
#include "framework/gtk/single_instance.hpp"
#include "framework/single_instance_name.hpp"
#include "support/child_exit.hpp"
#include "support/eventually.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vexil {
namespace {

constexpr const char* kAppId = "app.vexil.instancetest";

using vexil::testing::read_file;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Starts program with args (argv[0] first), this process's environment with extra on top, in
// folder cwd, its standard error to the file err.
pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& extra,
            const std::filesystem::path& cwd, const std::filesystem::path& err) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || x.rfind(key, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    const UniqueFd err_file(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!err_file) throw std::runtime_error("could not open " + err.string());
    SpawnSetup setup;
    setup.err = err_file.get();
    setup.env = std::move(env);
    setup.cwd = cwd;
    const auto pid = spawn_program(args.at(0), args, setup);
    if (!pid) throw std::runtime_error("could not start " + args[0] + ": " + pid.error());
    return *pid;
}

// Waits for the child to end, turning this process's main context meanwhile (a bus object of
// the test may have to answer), and gives its exit status; -1 when a signal ended it. A child
// that hangs is killed at the end of the test's patience.
int wait_for_exit(pid_t pid) {
    int status = 0;
    const bool ended = testing::eventually([&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return waitpid(pid, &status, WNOHANG) == pid;
    });
    if (!ended) {
        testing::kill_and_reap(pid);
        throw std::runtime_error("a test process did not end");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A session bus of this test alone, which prints its address when it listens.
        auto daemon = find_program("dbus-daemon", search_path_from_environment());
        ASSERT_TRUE(daemon) << "dbus-daemon is not installed";
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        // Its complaints about resource limits are not the test's business.
        const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        SpawnSetup setup;
        setup.out = out[1];
        setup.err = null.get();
        const auto pid = spawn_program(
            *daemon, {daemon->string(), "--session", "--nofork", "--print-address"}, setup);
        ASSERT_TRUE(pid) << pid.error();
        bus_pid_ = *pid;
        close(out[1]);
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            bus_address_ += c;
        close(out[0]);
        ASSERT_FALSE(bus_address_.empty());
    }

    void TearDown() override {
        if (bus_pid_ > 0) {
            kill(bus_pid_, SIGTERM);
            waitpid(bus_pid_, nullptr, 0);
        }
    }

    std::vector<std::string> app_env(const std::string& bus_address,
                                     const std::string& app_id = kAppId) const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + bus_address, "VEXIL_TEST_APP_ID=" + app_id,
                "VEXIL_TEST_LOG=" + (dir_ / "log").string(),
                "VEXIL_TEST_RECORD=" + (dir_ / "record").string()};
    }

    pid_t launch(std::vector<std::string> args, std::vector<std::string> extra,
                 const std::filesystem::path& cwd, const std::string& err) {
        args.insert(args.begin(), SINGLE_INSTANCE_APP);
        return start(args, extra, cwd, dir_ / err);
    }

    std::vector<std::string> log() const { return lines_of(read_file(dir_ / "log")); }

    // Waits until the running instance has run its setup hook, and so owns the name.
    void wait_for_setup(pid_t pid) {
        ASSERT_TRUE(testing::eventually([&] {
            return !log().empty() || testing::wait_ended(pid, std::chrono::steady_clock::now());
        })) << "the first instance never set up";
        ASSERT_FALSE(log().empty()) << "the first instance ended early";
    }

    testing::TempDir dir_;
    pid_t bus_pid_ = 0;
    std::string bus_address_;
};

// The identifiers: a plain one, and one with "-", which a bus name holds and an interface name
// does not.
class SingleInstanceHandOffTest : public SingleInstanceTest,
                                  public ::testing::WithParamInterface<const char*> {};

TEST_P(SingleInstanceHandOffTest, SecondLaunchHandsItsArgumentsAndFolderToTheRunningInstance) {
    const pid_t first = launch({}, app_env(bus_address_, GetParam()), dir_.path(), "first.err");
    wait_for_setup(first);

    const std::filesystem::path folder = dir_ / "dossier é";
    std::filesystem::create_directory(folder);
    const std::vector<std::string> args{"",    "naïve файл.pdf",   "--flag=1",
                                        "a b", "thevexil:x?y=1&z", ""};
    const pid_t second = launch(args, app_env(bus_address_, GetParam()), folder, "second.err");
    EXPECT_EQ(wait_for_exit(second), 0) << read_file(dir_ / "second.err");
    // The running instance ends with 0 once it has written what it received.
    EXPECT_EQ(wait_for_exit(first), 0) << read_file(dir_ / "first.err");

    auto record = parse_json(read_file(dir_ / "record"));
    ASSERT_TRUE(record) << record.error();
    std::vector<std::string> expected{SINGLE_INSTANCE_APP};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ((*record)["argv"].get<std::vector<std::string>>(), expected);
    EXPECT_EQ((*record)["cwd"], folder.string());
    EXPECT_EQ((*record)["main_thread"], true);
    // Only the first process got as far as its setup: the second never opened a window.
    EXPECT_EQ(log(), std::vector<std::string>{"setup"});
}

INSTANTIATE_TEST_SUITE_P(Identifiers, SingleInstanceHandOffTest,
                         ::testing::Values(kAppId, "app.the-vexil.instance-test"));

// The test holds the application's name with an object that leaves the bus when it is called,
// without answering, as a running instance that ends between the name check and the hand-off.
TEST_F(SingleInstanceTest, LaunchTakesTheNameWhenTheOwnerLeavesWithoutAnswering) {
    GError* err = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        bus_address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    ASSERT_NE(bus, nullptr) << err->message;
    const std::string name = *single_instance_bus_name(kAppId);
    GDBusNodeInfo* node =
        g_dbus_node_info_new_for_xml(single_instance_interface_xml(name).c_str(), nullptr);
    ASSERT_NE(node, nullptr);
    int calls = 0;
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant*, GDBusMethodInvocation*, gpointer calls) {
            ++*static_cast<int*>(calls);
            g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    ASSERT_NE(g_dbus_connection_register_object(bus, kSingleInstancePath, node->interfaces[0],
                                                &vtable, &calls, nullptr, nullptr),
              0u);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    auto env = app_env(bus_address_);
    env.push_back("VEXIL_TEST_EXIT_AT_SETUP=1");
    const pid_t launched = launch({"doc.pdf"}, env, dir_.path(), "launch.err");
    EXPECT_EQ(wait_for_exit(launched), 0) << read_file(dir_ / "launch.err");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log(), std::vector<std::string>{"setup"});
    EXPECT_EQ(read_file(dir_ / "launch.err").find("single instance:"), std::string::npos);
    g_object_unref(bus);
}

TEST_F(SingleInstanceTest, WithoutASessionBusTheApplicationRunsAloneAndSaysSoOnce) {
    auto env = app_env("unix:path=" + (dir_ / "no-bus").string());
    env.push_back("VEXIL_TEST_EXIT_AT_SETUP=1");
    const pid_t alone = launch({}, env, dir_.path(), "alone.err");
    EXPECT_EQ(wait_for_exit(alone), 0);
    EXPECT_EQ(log(), std::vector<std::string>{"setup"});
    std::vector<std::string> said;
    for (const std::string& line : lines_of(read_file(dir_ / "alone.err")))
        if (line.rfind("single instance:", 0) == 0) said.push_back(line);
    ASSERT_EQ(said.size(), 1u) << read_file(dir_ / "alone.err");
    EXPECT_NE(said[0].find("no session bus"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("running alone"), std::string::npos) << said[0];
}

} // namespace
} // namespace vexil
