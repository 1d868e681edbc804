#include "framework/gtk/gtk_channel.hpp"

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/web_context.hpp"

namespace vexil {

Status GtkChannel::send_json(const Json& value) { return send(channel_json_script(id_, value)); }

Status GtkChannel::send_bytes(Bytes bytes) { return send(channel_bytes_script(id_, bytes)); }

Status GtkChannel::send(std::string script) {
    auto app = app_.lock();
    if (!app || app->page_generation(label_) != generation_)
        return error("the page of channel " + std::to_string(id_) + " is gone");
    app->main_queue().run([weak = app_, label = label_, generation = generation_,
                           script = std::move(script)] {
        if (auto app = weak.lock()) app->run_script(label, script, generation);
    });
    return {};
}

} // namespace vexil
