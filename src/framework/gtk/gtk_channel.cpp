/*
 * Wraps a channel's JSON or bytes in a page message and queues it for the page, checking the page
 * generation at the send and again on delivery.
 */
#include "framework/gtk/gtk_channel.hpp"

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/web_context.hpp"

namespace vexil {

Status GtkChannel::send_json(const Json& value) {
    return send(channel_json_message(id_, value));
}

Status GtkChannel::send_bytes(Bytes bytes) {
    auto message = channel_bytes_message(id_, bytes);
    if (!message) return fail(message);
    return send(std::move(*message));
}

Status GtkChannel::send(PageMessage message) {
    auto app = app_.lock();
    // The empty optional of a closed window also differs from generation_, so one comparison
    // covers both cases.
    if (!app || app->page_generation(label_) != generation_)
        return error("the page of channel " + std::to_string(id_) + " is gone");
    app->main_queue().run(
        [weak = app_, label = label_, generation = generation_, message = std::move(message)] {
            if (auto app = weak.lock()) app->send_to_page(label, message, generation);
        });
    return {};
}

} // namespace vexil
