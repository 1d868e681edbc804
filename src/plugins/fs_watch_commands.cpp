// watch and unwatch: changes below the watched paths, sent to the page's channel as
// {"paths": [...]} with only the paths that the scope admits; at once, or with the option
// "delayMs" in batches once the paths have been quiet that long.
#include "plugins/fs_commands.hpp"

#include "base/atomic_file.hpp"
#include "files/debouncer.hpp"
#include "files/inotify_hub.hpp"
#include "framework/ipc_router.hpp"
#include "plugins/call_options.hpp"
#include "plugins/resource_table.hpp"

namespace vexil::plugins {

namespace {

// Sends the paths that the scope admits, when there are any.
class ChangeSender final : public files::RawChangeSink {
public:
    ChangeSender(std::shared_ptr<Channel> channel, SharedFsScope scope)
        : channel_(std::move(channel)), scope_(std::move(scope)) {}

    void on_raw_changes(std::vector<std::string> paths) override {
        Json out = Json::array();
        for (const std::string& p : paths)
            if (scope_->admit(p, FinalLink::keep)) out.push_back(lossy_utf8(p));
        if (out.empty()) return;
        Json event = Json::object();
        event["paths"] = std::move(out);
        (void)channel_->send_json(event);
    }

private:
    std::shared_ptr<Channel> channel_;
    SharedFsScope scope_;
};

// The subscriptions of one watch, ended when the page closes it.
class Watch final : public Resource {
public:
    Watch(std::shared_ptr<files::InotifyHub> hub, std::shared_ptr<files::RawChangeSink> sink,
          std::shared_ptr<files::Debouncer> debouncer)
        : hub_(std::move(hub)), sink_(std::move(sink)), debouncer_(std::move(debouncer)) {}
    ~Watch() override {
        for (std::uint64_t id : subscriptions_)
            hub_->unsubscribe(id);
        if (debouncer_) debouncer_->stop();
    }

    Status subscribe(const fs::path& root, bool recursive) {
        auto id = hub_->subscribe(root.string(), recursive, sink_);
        if (!id) return std::move(id).take_error();
        subscriptions_.push_back(*id);
        return {};
    }

private:
    std::shared_ptr<files::InotifyHub> hub_;
    // What the hub delivers to: the sender itself, or the debouncer in front of it.
    std::shared_ptr<files::RawChangeSink> sink_;
    std::shared_ptr<files::Debouncer> debouncer_;
    std::vector<std::uint64_t> subscriptions_; // written before the watch is shared
};

} // namespace

void add_fs_watch_commands(CommandTable& t, SharedFsScope scope) {
    t.add_sync(plugin_command_name("fs", "watch"), [scope](Invocation& inv) -> Reply {
        std::vector<fs::path> roots;
        for (const std::string& text : inv.strings("paths")) {
            auto real = scope->admit(text, FinalLink::follow);
            if (!real) return reject(real.error());
            roots.push_back(std::move(*real));
        }
        const Json options = call_options(inv);
        const Json* delay = json_member(options, "delayMs");
        auto channel = inv.app().channel(inv.window_label(), inv.string("onEvent"));
        if (!channel) return reject(channel.error());
        auto hub = files::InotifyHub::instance();
        if (!hub) return reject(hub.error());

        auto sender = std::make_shared<ChangeSender>(std::move(*channel), scope);
        std::shared_ptr<files::RawChangeSink> sink = sender;
        std::shared_ptr<files::Debouncer> debouncer;
        if (delay != nullptr && delay->is_number_unsigned()) {
            auto started = files::Debouncer::start(
                [sender](const std::vector<files::DebouncedChange>& changes) {
                    std::vector<std::string> paths;
                    for (const files::DebouncedChange& c : changes)
                        paths.push_back(c.path);
                    sender->on_raw_changes(std::move(paths));
                },
                std::chrono::milliseconds(delay->get<std::uint64_t>()));
            if (!started) return reject(started.error());
            debouncer = *started;
            sink = debouncer;
        }
        auto watch = std::make_shared<Watch>(*hub, sink, debouncer);
        for (const fs::path& root : roots)
            if (Status s = watch->subscribe(root, option_flag(options, "recursive", false)); !s)
                return reject(s.error());
        return Json(resource_table(inv.app()).add(std::move(watch)));
    });
    t.add_sync(plugin_command_name("fs", "unwatch"), [](Invocation& inv) -> Reply {
        const ResourceId rid = inv.u32("rid");
        auto& table = resource_table(inv.app());
        if (auto watch = table.get<Watch>(rid); !watch) return reject(watch.error());
        return to_reply(table.close(rid));
    });
}

} // namespace vexil::plugins
