// watch and unwatch: changes below the watched paths, sent to the page's channel as
// {"paths": [...]} with only the paths that the scope admits; at once, or with the option
// "delayMs" in batches once the paths have been quiet that long.
#include "plugins/fs_commands.hpp"

#include "base/utf8.hpp"
#include "framework/ipc_router.hpp"
#include "plugins/call_options.hpp"
#include "plugins/resource_table.hpp"

namespace vexil::plugins {

namespace {

// One watch, ended when the page closes it.
class Watch final : public Resource {
public:
    explicit Watch(std::shared_ptr<void> running) : running_(std::move(running)) {}

private:
    std::shared_ptr<void> running_;
};

} // namespace

void add_fs_watch_commands(CommandTable& t, SharedFsScope scope, StartWatch start_watch) {
    // Resolving the paths and setting up the watch read the disk: on the window's lane, in order
    // with its unwatch.
    t.add(
        fs_command_name("watch"), Runs::window_lane, [scope, start_watch](Invocation& inv) -> Next {
            const std::vector<std::string> paths = inv.strings("paths");
            const Json options = call_options(inv);
            std::optional<std::chrono::milliseconds> wait;
            if (const Json* delay = json_member(options, "delayMs");
                delay != nullptr && delay->is_number_unsigned())
                wait = std::chrono::milliseconds(delay->get<std::uint64_t>());
            const bool recursive = option_flag(options, "recursive", false);
            auto channel = inv.app().channel(inv.window_label(), inv.string("onEvent"));
            if (!channel) return fail(channel);
            return Work([scope, start_watch, paths, wait, recursive, channel = std::move(*channel),
                         app = inv.call().app]() -> Reply {
                std::vector<fs::path> roots;
                for (const std::string& text : paths) {
                    auto real = scope->admit(text, FinalLink::follow);
                    if (!real) return fail(real);
                    roots.push_back(std::move(*real));
                }
                // Sends the paths that the scope admits, when there are any.
                auto send = [channel, scope](std::vector<std::string> changed) {
                    Json out = Json::array();
                    for (const std::string& p : changed)
                        if (scope->admit(p, FinalLink::keep)) out.push_back(lossy_utf8(p));
                    if (out.empty()) return;
                    Json event = Json::object();
                    event["paths"] = std::move(out);
                    (void)channel->send_json(event);
                };
                auto running = start_watch(roots, recursive, wait, std::move(send));
                if (!running) return fail(running);
                return Json(resource_table(*app).add(std::make_shared<Watch>(std::move(*running))));
            });
        });
    t.add(fs_command_name("unwatch"), Runs::window_lane, [](Invocation& inv) -> Next {
        return Work([rid = inv.u32("rid"), app = inv.call().app]() -> Reply {
            auto& table = resource_table(*app);
            if (auto watch = table.get<Watch>(rid); !watch) return fail(watch);
            return to_reply(table.close(rid));
        });
    });
}

} // namespace vexil::plugins
