// A headless application with the desk host commands, a data folder of its own and a host
// folder whose "node" is the system's node running the stand-in host of tests/fixtures. Tests
// run in a private network namespace (the test main makes it), so the fixed ports are theirs;
// the test process is the reaper of every orphan, and each test ends by checking that no
// process it started is left.
#pragma once

#include "base/spawn.hpp"
#include "deskhost/desk_host_commands.hpp"
#include "deskhost/desk_host_process.hpp"
#include "deskhost/desk_host_state.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sys/wait.h>
#include <thread>

namespace vexil::deskhost {

// Set by the test main: whether the process has its own network namespace.
bool private_network();

// Reaps every child that has ended; fails the test when a child still runs after a few seconds.
inline void expect_no_children() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(-1, &status, WNOHANG);
        if (r > 0) continue;
        if (r < 0 && errno == ECHILD) return;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "a process started by the test is still running";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Makes <root>/desktop-host with the three host files, the runtime and the script as links.
inline std::filesystem::path make_host_folder(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const fs::path dir = root / "desktop-host";
    fs::create_directories(dir / "scripts");
    fs::create_directories(dir / "web");
    const auto node = find_program("node", search_path_from_environment());
    if (!node) throw std::runtime_error("node is not installed");
    fs::create_symlink(fs::canonical(*node), dir / "node");
    fs::create_symlink(VEXIL_STUB_HOST_DIR "/desktop-host.mjs",
                       dir / "scripts" / "desktop-host.mjs");
    fs::copy_file(VEXIL_STUB_HOST_DIR "/web/index.html", dir / "web" / "index.html");
    return dir;
}

class DeskHostFixture : public ::testing::Test {
protected:
    // blocking_threads: the size of the runtime's blocking pool.
    explicit DeskHostFixture(std::string identifier = "app.thevexil",
                             unsigned blocking_threads = 40)
        : harness_(std::move(identifier), blocking_threads) {}

    void SetUp() override {
        if (!private_network()) GTEST_SKIP() << "needs a private network namespace (root)";
        ::setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        ::unsetenv("VEXIL_STUB_MODE");
        host_dir_ = make_host_folder(tmp_ / "resources");
        build_.resource_dir = [root = tmp_ / "resources"]() -> Result<fs::path> { return root; };
        build_.times.ready = std::chrono::seconds(20);
        harness_.app().state().manage(host_);
        register_desk_host_commands(harness_.table(), build_);
    }

    void TearDown() override {
        if (!private_network()) return;
        EXPECT_TRUE(stop_desktop_host(*host_, std::chrono::seconds(5)));
        ::unsetenv("VEXIL_STUB_MODE");
        expect_no_children();
    }

    static void set_mode(const char* mode) { ::setenv("VEXIL_STUB_MODE", mode, 1); }

    Reply start() { return harness_.call("desktop_host_start"); }
    Reply stop() { return harness_.call("desktop_host_stop"); }
    Reply status() { return harness_.call("desktop_host_status"); }
    Reply request(Json r) {
        return harness_.call("desktop_host_request", Json{{"request", std::move(r)}});
    }

    // Dispatches a request without waiting for its answer.
    std::future<Reply> send_request(Json r) {
        auto answered = std::make_shared<std::promise<Reply>>();
        CommandCall call;
        call.name = "desktop_host_request";
        call.payload = Json{{"request", std::move(r)}};
        call.app = harness_.app_ptr();
        call.respond = [answered](Reply reply) { answered->set_value(std::move(reply)); };
        EXPECT_TRUE(harness_.table().dispatch(std::move(call)));
        return answered->get_future();
    }

    // The process id of the host in the slot, or 0.
    pid_t host_pid() {
        auto lock = desk_host_state_lock(*host_);
        return lock && lock->host() ? lock->host()->pid : 0;
    }

    std::filesystem::path data_dir() const {
        return tmp_ / "data" / "app.thevexil" / "desktop-host";
    }

    testing::TempDir tmp_;
    DeskHostBuild build_;
    std::shared_ptr<DesktopHost> host_ = std::make_shared<DesktopHost>();
    testing::CommandHarness harness_;
    std::filesystem::path host_dir_;
};

} // namespace vexil::deskhost
