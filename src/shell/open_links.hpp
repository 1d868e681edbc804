// The links and files handed to the running program: the pending-links queue OpenLinks, the
// delivery of links to the page ("vexil://open-links"), the hand-off of a second launch
// ("vexil://open-files" and its links), and the commands startup_files and take_open_links.
// OpenLinks is thread-safe; the rest may run on any thread (window requests are carried to the
// main thread by the application).
#pragma once

#include "base/app_handle.hpp"
#include "base/command_table.hpp"
#include "base/poison_mutex.hpp"
#include "shell/environment.hpp"

#include <string>
#include <vector>

namespace vexil::shell {

inline constexpr const char* kOpenLinksEvent = "vexil://open-links";
inline constexpr const char* kOpenFilesEvent = "vexil://open-files";

// Links waiting for the page, oldest first: no link twice, at most the newest 8.
class OpenLinks {
public:
    static constexpr std::size_t kCapacity = 8;

    // Appends the links not yet queued, then drops the oldest beyond the capacity. A poisoned
    // lock leaves the queue as it is.
    void push(const std::vector<std::string>& links);
    // Takes every queued link, oldest first; a poisoned lock gives none and changes nothing.
    std::vector<std::string> take();

private:
    PoisonMutex mutex_;
    std::vector<std::string> links_; // guarded by mutex_
};

// Queues the allowed links and announces them: "main" is brought forward and receives
// "vexil://open-links" with them; without "main" every window does. Nothing happens when no
// link is allowed.
void deliver_open_links(AppHandle& app, const std::vector<std::string>& links);

// A second launch of the program: its existing files go to the page ("vexil://open-files"),
// its links are collected and delivered, and "main" is brought forward in every case. argv is
// the second process's whole argument list; an empty cwd means this process's current folder.
void on_second_instance(AppHandle& app, const std::vector<std::string>& argv,
                        const std::string& cwd, const Environment& env);

// The process's own launch links (arguments without argv[0]), collected and delivered; the
// setup hook's step for links.
void deliver_own_launch_links(AppHandle& app, const Environment& env);

// startup_files and take_open_links.
void register_link_commands(CommandTable& table);

} // namespace vexil::shell
