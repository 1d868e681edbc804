// A large file write from a page leaves the window thread free: while write_file_bytes waits for
// its data to reach the disk, the page's other calls are answered.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "files/file_commands.hpp"
#include "files/path_scope.hpp"
#include "support/gui_driver.hpp"
#include "support/pass_through_file_ops.hpp"

namespace vexil::testing {
namespace {

// The real file system, except that an fsync waits until the test lets it go (or a minute has
// passed, so that a write stuck on the window thread ends the test instead of hanging it).
class HeldSyncOps final : public PassThroughFileOps {
public:
    bool syncing() const { return syncing_.load(); }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

    int fsync(int fd) override {
        syncing_ = true;
        {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
        }
        return real().fsync(fd);
    }

private:
    std::atomic<bool> syncing_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false; // guarded by mutex_
};

TEST(GuiFileWrite, ThePagesCallsAnswerWhileALargeWriteIsSyncing) {
    GuiDriver driver;
    HeldSyncOps ops;
    files::register_file_commands(driver.commands(), ops);
    driver.start(
        [](AppBuilder& builder) { builder.state().manage(std::make_shared<files::PathScope>()); });
    driver.open("main");
    const std::string folder = driver.home().str();
    const std::string target = folder + "/large.bin";
    driver.eval("main", "await __VEXIL__.invoke('allow_path', {path: '" + folder +
                            "'}); window.saved = null; __VEXIL__.invoke('write_file_bytes', "
                            "new Uint8Array(64 << 20), {headers: {'x-path': '" +
                            target +
                            "'}}).then(() => window.saved = 'saved', e => window.saved = e); "
                            "return null;");
    driver.pump_until([&] { return ops.syncing(); });

    EXPECT_EQ(driver.eval("main", "return await __VEXIL__.invoke('home_dir');"), folder);
    EXPECT_TRUE(driver.eval("main", "return window.saved;").is_null())
        << "the write answered before the page's other call";

    ops.release();
    driver.pump_until([&] { return !driver.eval("main", "return window.saved;").is_null(); });
    EXPECT_EQ(driver.eval("main", "return window.saved;"), "saved");
    EXPECT_EQ(std::filesystem::file_size(target), 64u << 20);
}

} // namespace
} // namespace vexil::testing
