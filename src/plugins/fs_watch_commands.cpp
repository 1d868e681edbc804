// watch and unwatch: changes below the watched paths, sent to the page's channel as
// {"paths": [...]} with only the paths that the scope admits.
#include "plugins/fs_commands.hpp"

#include "base/atomic_file.hpp"
#include "files/inotify_hub.hpp"
#include "framework/ipc_router.hpp"
#include "plugins/call_options.hpp"
#include "plugins/resource_table.hpp"

namespace vexil::plugins {

namespace {

class Watch final : public Resource, public files::RawChangeSink {
public:
    Watch(std::shared_ptr<files::InotifyHub> hub, std::shared_ptr<Channel> channel, SharedFsScope scope)
        : hub_(std::move(hub)), channel_(std::move(channel)), scope_(std::move(scope)) {}
    ~Watch() override {
        for (std::uint64_t id : subscriptions_) hub_->unsubscribe(id);
    }

    void subscribed(std::uint64_t id) { subscriptions_.push_back(id); }

    void on_raw_changes(std::vector<std::string> paths) override {
        Json out = Json::array();
        for (const std::string& p : paths)
            if (scope_->admit(p, config::FinalLink::keep)) out.push_back(lossy_utf8(p));
        if (out.empty()) return;
        Json event = Json::object();
        event["paths"] = std::move(out);
        (void)channel_->send_json(event);
    }

private:
    std::shared_ptr<files::InotifyHub> hub_;
    std::shared_ptr<Channel> channel_;
    SharedFsScope scope_;
    std::vector<std::uint64_t> subscriptions_; // written before the watch is shared
};

} // namespace

void add_fs_watch_commands(CommandTable& t, SharedFsScope scope) {
    t.add_sync(plugin_command_name("fs", "watch"), [scope](Invocation& inv) -> Reply {
        std::vector<fs::path> roots;
        const std::vector<std::string> texts = inv.strings("paths");
        for (const std::string& text : texts) {
            auto real = scope->admit(text, config::FinalLink::follow);
            if (!real) return reject(real.error());
            roots.push_back(std::move(*real));
        }
        const bool recursive = option_flag(call_options(inv), "recursive", false);
        auto channel = inv.app().channel(inv.window_label(), inv.string("onEvent"));
        if (!channel) return reject(channel.error());
        auto hub = files::InotifyHub::instance();
        if (!hub) return reject(hub.error());
        auto watch = std::make_shared<Watch>(*hub, std::move(*channel), scope);
        for (const fs::path& root : roots) {
            auto id = (*hub)->subscribe(root.string(), recursive, watch);
            if (!id) return reject(id.error());
            watch->subscribed(*id);
        }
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
