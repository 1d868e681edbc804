// A bridge in a process of its own: the program's headless command runner (vexil-invoke) started
// in the test's network, with a home of its own and, when asked, a hosts file of its own, driven
// line by line. A test can kill it outright (SIGKILL), the way a crash or a power cut ends a peer.
// Thread-safe.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/base64.hpp"
#include "base/file_ops.hpp"
#include "rtc/bridge_driver.hpp"
#include "support/line_reader.hpp"
#include "support/piped_child.hpp"
#include "support/temp_dir.hpp"

namespace vexil::testing {

class BridgeProcess : public BridgeEnd {
public:
    // hosts: the text of the /etc/hosts that the process sees instead of the machine's (a mount
    // namespace of its own), so that a test can give a name to an address of its network.
    explicit BridgeProcess(std::optional<std::string> hosts = std::nullopt) {
        std::vector<std::string> env{"LC_ALL=C", "HOME=" + home_.str() + "/home",
                                     "XDG_DATA_HOME=" + home_.str() + "/data",
                                     "XDG_CONFIG_HOME=" + home_.str() + "/config",
                                     "XDG_CACHE_HOME=" + home_.str() + "/cache"};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        SpawnSetup setup;
        setup.env = std::move(env);
        std::vector<std::string> argv{VEXIL_INVOKE};
        if (hosts) {
            const std::string file = (home_ / "hosts").string();
            std::ofstream(file) << *hosts;
            argv = {"/usr/bin/unshare",
                    "--mount",
                    "--propagation",
                    "private",
                    "--",
                    "/bin/sh",
                    "-c",
                    "mount --bind \"$0\" /etc/hosts && exec \"$1\"",
                    file,
                    VEXIL_INVOKE};
        }
        PipedChild child = spawn_piped(argv.front(), argv, std::move(setup));
        if (child.pid < 0) throw std::runtime_error("could not start vexil-invoke: " + child.error);
        pid_ = child.pid;
        to_ = child.in;
        reader_ = std::thread([this, out = LineReader(child.out)]() mutable { read_lines(out); });
    }

    ~BridgeProcess() override {
        if (to_ >= 0) ::close(to_);
        kill();
        reader_.join();
    }

    Reply call(const std::string& name, Json args) override {
        return request(Json{{"cmd", name}, {"args", std::move(args)}});
    }

    Reply call_raw(const std::string& name, Bytes body, Headers headers) override {
        Json fields = Json::object();
        for (const Header& h : headers)
            fields[h.name] = h.value;
        return request(Json{
            {"cmd", name}, {"headers", std::move(fields)}, {"bodyBase64", base64_encode(body)}});
    }

    std::vector<Json> events(std::uint32_t channel) override {
        std::lock_guard lock(mutex_);
        auto found = channels_.find(channel);
        return found == channels_.end() ? std::vector<Json>() : found->second;
    }

    // Ends the process at once: no close reaches its peers.
    void kill() {
        std::lock_guard lock(mutex_);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    // Sends one request line and waits for the answer that carries its id.
    Reply request(Json line_fields) {
        std::unique_lock lock(mutex_);
        const int id = ++next_id_;
        line_fields["id"] = id;
        const std::string line = dump_json(line_fields) + "\n";
        if (to_ < 0 || write_all(to_, std::string_view(line)) != 0)
            return Error{"the bridge process is gone"};
        if (!cv_.wait_for(lock, std::chrono::seconds(30),
                          [&] { return answers_.count(id) != 0 || ended_; }))
            return Error{"the bridge process gave no answer within 30 s"};
        auto found = answers_.find(id);
        if (found == answers_.end()) return Error{"the bridge process is gone"};
        const Json answer = std::move(found->second);
        answers_.erase(found);
        if (answer.contains("err")) return Error{answer["err"].get<std::string>()};
        return answer.value("ok", Json());
    }

    void read_lines(LineReader& out) {
        while (!out.closed()) {
            auto line = out.next(std::chrono::steady_clock::now() + std::chrono::seconds(10));
            if (!line) continue;
            auto parsed = parse_json(*line);
            if (!parsed || !parsed->is_object()) continue;
            std::lock_guard lock(mutex_);
            if (parsed->contains("id") && (*parsed)["id"].is_number_integer()) {
                const int id = (*parsed)["id"].get<int>();
                answers_[id] = std::move(*parsed);
            } else if (parsed->contains("channel") && parsed->contains("message"))
                channels_[(*parsed)["channel"].get<std::uint32_t>()].push_back(
                    (*parsed)["message"]);
            cv_.notify_all();
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }

    TempDir home_;
    pid_t pid_ = -1;
    int to_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<int, Json> answers_;
    std::map<std::uint32_t, std::vector<Json>> channels_;
    int next_id_ = 0;
    bool ended_ = false;
};

} // namespace vexil::testing
