// Headless Chromium as a remote peer: runs browser/peer.js under node with pipes of its own,
// sends it page commands and collects what the page reports, line by line. The browser runs in
// this process's network namespace. Thread-safe.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "support/child_exit.hpp"
#include "support/eventually.hpp"
#include "support/file_content.hpp"
#include "support/line_reader.hpp"
#include "support/piped_child.hpp"

namespace vexil::testing {

class BrowserPeer {
public:
    // script: the path of peer.js; its node_modules must hold playwright-core.
    explicit BrowserPeer(const std::string& script) {
        PipedChild child = spawn_piped("/usr/bin/node", {"/usr/bin/node", script}, {});
        if (child.pid < 0) throw std::runtime_error("could not start node: " + child.error);
        pid_ = child.pid;
        to_ = child.in;
        reader_ = std::thread([this, out = LineReader(child.out)]() mutable { read_lines(out); });
        if (!wait_line([](const Json& j) { return j.contains("ready"); })) {
            end();
            throw std::runtime_error("the browser peer did not start");
        }
    }

    ~BrowserPeer() { end(); }

    // Runs window.cmd({op, ...args}) in the page; its value, or the page's error text thrown.
    Json call(const std::string& op, Json args = Json::object()) {
        int id = 0;
        {
            std::lock_guard lock(mutex_);
            id = ++next_id_;
        }
        args["op"] = op;
        args["id"] = id;
        const std::string line = dump_json(args) + "\n";
        if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("the browser peer is gone");
        auto reply = wait_line([id](const Json& j) { return j.value("id", 0) == id; });
        if (!reply) throw std::runtime_error("no answer from the page to " + op);
        if (reply->contains("error"))
            throw std::runtime_error(op + ": " + (*reply)["error"].get<std::string>());
        return (*reply)["value"];
    }

    // The page's reports so far.
    std::vector<Json> events() {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (const Json& j : lines_)
            if (j.contains("event")) out.push_back(j["event"]);
        return out;
    }

    std::optional<Json> wait_event(const std::function<bool(const Json&)>& match) {
        auto line =
            wait_line([&](const Json& j) { return j.contains("event") && match(j["event"]); });
        if (!line) return std::nullopt;
        return (*line)["event"];
    }

    // Ends the browser and its page at once, the way a crash or a power cut does: no close
    // reaches its peers. Playwright starts Chromium as the leader of a process group of its own,
    // so the group of each child of the peer's goes, then the peer.
    void kill() {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string text = read_file(entry.path() / "stat");
            // The parent's id is the second field after the command's closing parenthesis.
            const auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(text.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            if (parent != pid_) continue;
            const pid_t child = std::stoi(name);
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
        }
        ::kill(pid_, SIGKILL);
    }

private:
    // Ends the peer: it closes the browser and ends once its input closes, or is killed.
    void end() {
        ::close(to_);
        if (!wait_exit(pid_, patience_deadline())) kill_and_reap(pid_);
        reader_.join();
    }

    // The first line that matches, waiting for it within the test's patience; none when the
    // output ends first.
    std::optional<Json> wait_line(const std::function<bool(const Json&)>& match) {
        std::unique_lock lock(mutex_);
        std::optional<Json> found;
        cv_.wait_for(lock, patience(), [&] {
            for (const Json& j : lines_)
                if (match(j)) {
                    found = j;
                    return true;
                }
            return closed_;
        });
        return found;
    }

    // Keeps every line that is JSON until the peer's output ends.
    void read_lines(LineReader& out) {
        while (!out.closed()) {
            auto line = out.next(patience_deadline());
            if (!line) continue;
            auto parsed = parse_json(*line);
            if (!parsed) continue;
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(*parsed));
            cv_.notify_all();
        }
        std::lock_guard lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = 0;
    int to_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Json> lines_;
    bool closed_ = false;
    int next_id_ = 0;
};

} // namespace vexil::testing
