// A race against a check-then-act file command: a thread that keeps swapping a folder for a
// symbolic link to another folder and back, as an attacker who owns the parent folder can.
// A command that acts on what it checked never lands in the other folder, however the swaps
// fall; one that acts on the path text again after the check does, now and then.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace vexil::testing {

class FolderSwap {
public:
    // folder must exist; while the swap runs it is sometimes a link to elsewhere.
    FolderSwap(const std::filesystem::path& folder, const std::filesystem::path& elsewhere)
        : folder_(folder), aside_(folder.string() + ".aside"), link_(folder.string() + ".link") {
        ::symlink(elsewhere.c_str(), link_.c_str());
        thread_ = std::thread([this] {
            // Each state lasts about as long as the other, so that a check in one and an act
            // in the other fall together often.
            while (!stop_.load()) {
                std::rename(folder_.c_str(), aside_.c_str());
                std::rename(link_.c_str(), folder_.c_str());
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                std::rename(folder_.c_str(), link_.c_str());
                std::rename(aside_.c_str(), folder_.c_str());
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    ~FolderSwap() {
        stop_.store(true);
        thread_.join();
        ::unlink(link_.c_str());
    }
    FolderSwap(const FolderSwap&) = delete;
    FolderSwap& operator=(const FolderSwap&) = delete;

private:
    std::filesystem::path folder_, aside_, link_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace vexil::testing
