#include "rtc/media_commands.hpp"

#include "base/raw_body.hpp"
#include "rtc/command_support.hpp"
#include "rtc/description.hpp"
#include "rtc/events.hpp"
#include "rtc/media.hpp"

namespace vexil::rtc {

namespace {

Task<Reply> add_transceiver(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    std::string kind = inv.string("kind");
    std::string direction = inv.string("direction");
    auto connection = lookup(*rtc, id);
    auto job = [connection, kind = std::move(kind), direction = std::move(direction)]() -> Reply {
        auto& local = connection.media->local;
        const auto slot = local.reserve();
        if (!slot) return reject("too many tracks");
        if (kind != "audio" && kind != "video") {
            local.give_back(*slot);
            return reject("unknown track kind " + kind);
        }
        TrackInit init;
        init.kind = kind == "audio" ? MediaKind::audio : MediaKind::video;
        init.direction = rtc_parse_direction(direction);
        init.track_id = "vexil-" + kind + "-" + std::to_string(*slot);
        init.stream_id = "vexil-" + std::to_string(*slot);
        // The RTCP watch of the sender: a keyframe request for it becomes an event naming the
        // slot. It holds the events, never the connection.
        init.on_keyframe_request = [events = connection.events, slot = *slot] {
            events->send(keyframe_event(slot));
        };
        // The stack builds the track with no lock of the bridge held.
        auto track = connection.peer->add_track(std::move(init));
        if (!track) {
            local.give_back(*slot);
            return reject(track.error());
        }
        local.publish(*slot, std::move(*track));
        Json out = Json::object();
        out["slot"] = *slot;
        out["transceivers"] = transceivers_json(connection.peer->transceivers());
        return out;
    };
    co_return co_await on_pool(inv, std::move(job));
}

Task<Reply> write_sample(Invocation& inv) {
    const auto* raw = std::get_if<RawBody>(&inv.call().payload);
    if (raw == nullptr) co_return reject("raw body expected");
    const Header* header = find_header(inv.call().headers, "x-rtc-id");
    const auto id = header ? parse_rtc_id(header->value) : std::nullopt;
    if (!id) co_return reject("connection expected");
    const std::span<const std::uint8_t> body(raw->bytes->data(), raw->bytes->size());
    auto head = read_sample_head(body);
    if (!head) co_return reject(head.error());
    auto rtc = rtc_of(inv);
    auto media = lookup(*rtc, *id).media;
    auto track = media->local_track(head->slot);
    if (!track) co_return reject("no such track");
    co_return to_reply(track->write_sample(body.subspan(8), head->duration_us));
}

Task<Reply> media_channel(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    const std::string frames_arg = inv.string("frames");
    if (auto parsed = parse_channel_argument(frames_arg); !parsed)
        co_return reject(invalid_args_text("frames", inv.name(), parsed.error()));
    auto frames = inv.app().channel(inv.window_label(), frames_arg);
    if (!frames) co_return reject(frames.error());
    lookup(*rtc, id).media->set_frames(std::move(*frames));
    co_return Json(nullptr);
}

Task<Reply> request_keyframe(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    const std::string mid = inv.string("mid");
    auto connection = lookup(*rtc, id);
    const auto ssrc = connection.media->remote_ssrc(mid);
    if (!ssrc) co_return reject("no such track");
    auto job = [peer = connection.peer, ssrc = *ssrc] {
        return to_reply(peer->send_picture_loss(ssrc));
    };
    co_return co_await on_pool(inv, std::move(job));
}

} // namespace

void register_media_commands(CommandTable& table) {
    table.add_task("rtc_add_transceiver", add_transceiver);
    table.add_task("rtc_write_sample", write_sample);
    table.add_task("rtc_media_channel", media_channel);
    table.add_task("rtc_request_keyframe", request_keyframe);
}

} // namespace vexil::rtc
