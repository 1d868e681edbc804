/*
 * Implements the media commands in two stages: each handler reads and checks its arguments and
 * looks up the connection, then returns a Work whose job does the rest. Jobs capture shared
 * handles, so what they use outlives a removal of the connection from the registry. The slot that
 * add_transceiver replies with is the one write_sample expects in the head of its body, and
 * request_keyframe depends on the SSRCs recorded when remote tracks were announced.
 */
#include "rtc/media_commands.hpp"

#include "base/raw_body.hpp"
#include "rtc/command_support.hpp"
#include "rtc/description.hpp"
#include "rtc/events.hpp"
#include "rtc/media.hpp"

namespace vexil::rtc {

namespace {

Next add_transceiver(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    std::string kind = inv.string("kind");
    std::string direction = inv.string("direction");
    auto connection = lookup(*rtc, id);
    auto job = [connection, kind = std::move(kind), direction = std::move(direction)]() -> Reply {
        auto& local = connection.media->local;
        // Reserved before the kind is checked, so with all eight slots taken even an unknown kind
        // gets "too many tracks". From here each failure path must give the slot back, or the
        // connection loses it for good.
        const auto slot = local.reserve();
        if (!slot) return error("too many tracks");
        if (kind != "audio" && kind != "video") {
            local.give_back(*slot);
            return error("unknown track kind " + kind);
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
            return fail(track);
        }
        // Published before the reply is built, so the page cannot learn of a slot that a sample
        // write would not find yet.
        local.publish(*slot, std::move(*track));
        Json out = Json::object();
        out["slot"] = *slot;
        out["transceivers"] = transceivers_json(connection.peer->transceivers());
        return out;
    };
    return Work(std::move(job));
}

Next write_sample(Invocation& inv) {
    const auto* raw = std::get_if<RawBody>(&inv.call().payload);
    if (raw == nullptr) return error("raw body expected");
    const Header* header = find_header(inv.call().headers, "x-rtc-id");
    // A missing header and a malformed id end in the same "connection expected" error.
    const auto id = header ? parse_rtc_id(header->value) : std::nullopt;
    if (!id) return error("connection expected");
    const std::span<const std::uint8_t> body(raw->bytes->data(), raw->bytes->size());
    auto head = read_sample_head(body);
    if (!head) return fail(head);
    auto rtc = rtc_of(inv);
    auto media = lookup(*rtc, *id).media;
    auto track = media->local_track(head->slot);
    if (!track) return error("no such track");
    // The job captures the bytes handle instead of the body span, which would not keep the buffer
    // alive. Skipping 8 bytes is in range because read_sample_head has refused shorter bodies; a
    // body of exactly 8 gives an empty sample.
    return Work([track, bytes = raw->bytes, duration = head->duration_us] {
        return to_reply(track->write_sample(std::span(*bytes).subspan(8), duration));
    });
}

Next media_channel(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    const std::string frames_arg = inv.string("frames");
    // Parsed only to give a malformed argument the framework's error text; the parsed value is not
    // used, and the channel is opened from the original string.
    if (auto parsed = parse_channel_argument(frames_arg); !parsed)
        return error(invalid_args_text("frames", inv.name(), parsed.error()));
    auto frames = inv.app().channel(inv.window_label(), frames_arg);
    if (!frames) return fail(frames);
    auto media = lookup(*rtc, id).media;
    return Work([media, frames = std::move(*frames)] {
        media->set_frames(frames);
        return Reply(Json(nullptr));
    });
}

Next request_keyframe(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    const std::string mid = inv.string("mid");
    auto connection = lookup(*rtc, id);
    // Known only for tracks announced while a frames channel was registered; others get "no such
    // track".
    const auto ssrc = connection.media->remote_ssrc(mid);
    if (!ssrc) return error("no such track");
    auto job = [peer = connection.peer, ssrc = *ssrc] {
        return to_reply(peer->send_picture_loss(ssrc));
    };
    return Work(std::move(job));
}

} // namespace

void register_media_commands(CommandTable& table) {
    table.add("rtc_add_transceiver", Runs::pool, add_transceiver);
    // A sample's body is read on the blocking pool, where it is written in place.
    table.add("rtc_write_sample", Runs::pool, write_sample);
    // Its job only swaps a handle under a mutex and makes no stack call, unlike the other three,
    // which run on the pool.
    table.add("rtc_media_channel", Runs::worker, media_channel);
    table.add("rtc_request_keyframe", Runs::pool, request_keyframe);
}

} // namespace vexil::rtc
