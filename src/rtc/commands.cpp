/*
 * Turns the arguments of each command into work on a peer connection. The usual path is to read
 * the arguments, find the connection and return a job that calls the stack later and gives the
 * answer, so wrong arguments and unknown ids are dealt with before a job exists. A job holds
 * shared pointers to the peer or channel it uses, and a close in between cannot free them.
 * rtc_create fills the registry that the other commands search, and rtc_close takes the entry out
 * again.
 */
#include "rtc/commands.hpp"

#include "rtc/command_support.hpp"
#include "rtc/data_channels.hpp"
#include "rtc/description.hpp"
#include "rtc/events.hpp"
#include "rtc/gst_peer_connection.hpp"
#include "rtc/media.hpp"
#include "rtc/media_commands.hpp"
#include "rtc/native_rtc.hpp"

namespace vexil::rtc {

namespace {

using Factory = std::shared_ptr<const PeerFactory>;

// Checks the arguments and reserves a place before any stack work begins. The reservation is made
// here and not in the job, so creations running at once cannot together pass kMaxConnections. The
// event queue is also ready before the peer exists, because the observer given to the factory
// needs it.
Next create(Invocation& inv, Factory factory) {
    auto rtc = rtc_of(inv);
    auto config = *inv.record<IceConfiguration>("config", read_config);
    const std::string events_arg = inv.string("events");
    if (auto parsed = parse_channel_argument(events_arg); !parsed)
        return error(invalid_args_text("events", inv.name(), parsed.error()));
    auto channel = inv.app().channel(inv.window_label(), events_arg);
    if (!channel) return fail(channel);
    std::shared_ptr<NativeRtc::Place> place = rtc->reserve(kMaxConnections);
    if (!place) return error("too many connections");
    auto queue = std::make_shared<EventQueue>(inv.app().runtime().executor(), std::move(*channel));
    // A failed creation gives its place back before it answers.
    auto job = [rtc, place = std::move(place), factory, config, queue]() mutable -> Reply {
        // The observer has to exist before the peer that takes it, so it gets an empty slot that
        // is filled once the peer is made. A weak pointer keeps the observer from holding its own
        // peer alive.
        auto slot = std::make_shared<std::weak_ptr<PeerConnection>>();
        auto channels = std::make_shared<ChannelMap>();
        auto media = std::make_shared<ConnectionMedia>();
        auto observer = connection_observer(queue, slot, channels);
        observer.on_track = track_handler(queue, slot, media);
        auto peer = factory->make(config, std::move(observer));
        if (!peer) {
            // Given up by hand because the job outlives its answer: a retry sent at once could
            // otherwise still find the place taken.
            place.reset();
            return fail(peer);
        }
        *slot = *peer;
        const std::uint32_t id = rtc->draw_id();
        // Filled before the id is answered, so a command sent with that id finds the connection.
        place->fill(id,
                    RtcConnection{std::move(*peer), std::move(channels), queue, std::move(media)});
        return Json(id);
    };
    return LaterWork([job, factory](const Answer& answer) mutable {
        answer(job());
        // The connection made may have taken what was readied for it: the next one's is readied
        // now, after the answer, off every command's path.
        if (factory->prepare) factory->prepare();
    });
}

Next set_configuration(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    auto config = *inv.record<IceConfiguration>("config", read_config);
    auto peer = lookup(*rtc, id).peer;
    auto job = [peer, config] { return to_reply(peer->set_configuration(config)); };
    return Work(std::move(job));
}

Next create_offer(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    const bool restart = inv.boolean("iceRestart");
    auto peer = lookup(*rtc, id).peer;
    auto job = [peer, restart]() -> Reply {
        auto offer = peer->create_offer(restart);
        if (!offer) return fail(offer);
        return description_json(std::move(*offer));
    };
    return Work(std::move(job));
}

Next create_answer(Invocation& inv) {
    auto rtc = rtc_of(inv);
    auto peer = lookup(*rtc, inv.u32("id")).peer;
    auto job = [peer]() -> Reply {
        auto answer = peer->create_answer();
        if (!answer) return fail(answer);
        return description_json(std::move(*answer));
    };
    return Work(std::move(job));
}

// The signalling snapshot, each member read on its own right after a change.
Json snapshot(const PeerConnection& peer) {
    Json out = Json::object();
    // Gathering is read first, so a local description shown next to "complete" was read after that
    // state was seen.
    const auto gathering = peer.gathering_state();
    out["gathering"] = gathering == GatheringState::new_        ? "new"
                       : gathering == GatheringState::gathering ? "gathering"
                                                                : "complete";
    out["local"] = description_json(peer.local_description());
    out["remote"] = description_json(peer.remote_description());
    out["signaling"] = signaling_text(peer.signaling_state());
    out["transceivers"] = transceivers_json(peer.transceivers());
    return out;
}

Next set_description(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    const bool remote = inv.boolean("remote");
    auto arg = *inv.record<DescriptionArg>("description", read_description);
    auto peer = lookup(*rtc, id).peer;
    // Converted during the call itself, so a description that cannot be converted is refused
    // before a job is made.
    auto description = to_session_description(arg);
    if (!description) return fail(description);
    auto job = [peer, remote, d = std::move(*description)]() -> Reply {
        if (auto s = peer->set_description(remote, d); !s) return fail(s);
        return snapshot(*peer);
    };
    return Work(std::move(job));
}

Next add_ice_candidate(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    auto init = *inv.record<CandidateInit>("candidate", read_candidate_init);
    auto peer = lookup(*rtc, id).peer;
    auto job = [peer, text = std::move(init.candidate)]() -> Reply {
        // Comes before the check for an empty value, so even the end of the candidates is refused
        // until a remote description is set.
        if (!peer->remote_description()) return error("remote description is not set");
        const std::string_view value = candidate_value(text);
        // The end of the peer's candidates: nothing to add.
        if (value.empty()) return Json(nullptr);
        auto candidate = parse_ice_candidate(value);
        if (!candidate) return fail(candidate);
        return to_reply(peer->add_ice_candidate(*candidate));
    };
    return Work(std::move(job));
}

Next create_data_channel(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    std::string label = inv.string("label");
    const bool ordered = inv.boolean("ordered");
    auto connection = lookup(*rtc, id);
    auto again = rtc->find(id);
    if (!again) return error("closed");
    auto job = [rtc, connection, events = again->events, label = std::move(label),
                ordered]() -> Reply {
        auto channel = connection.peer->create_data_channel(label, ordered);
        if (!channel) return fail(channel);
        const std::uint32_t channel_id = rtc->draw_id();
        // The channel enters the map before its handlers are wired with that map and id, so a
        // handler that looks it up finds it.
        connection.channels->insert(channel_id, *channel);
        rtc_wire_data_channel(*channel, events, connection.channels, channel_id);
        return Json(channel_id);
    };
    return Work(std::move(job));
}

// The channel under `channel`, or the "closed" rejection thrown.
std::shared_ptr<DataChannel> channel_of(const RtcConnection& connection, std::uint32_t channel) {
    // Throwing lets send() and set_low_threshold() use the result without a check of their own.
    auto found = connection.channels->find(channel);
    if (!found) throw CommandError("closed");
    return found;
}

Next send(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    const std::uint32_t channel_id = inv.u32("channel");
    std::string data = inv.string("data");
    auto channel = channel_of(lookup(*rtc, id), channel_id);
    return Work([channel, data = std::move(data)]() -> Reply {
        if (auto s = channel->send_text(data); !s) return fail(s);
        // The amount is read after the send, so it may count this text or, if the stack was quick,
        // no longer count it.
        return Json(channel->buffered_amount());
    });
}

Next set_low_threshold(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    const std::uint32_t channel_id = inv.u32("channel");
    const std::uint64_t threshold = inv.u64("threshold");
    auto channel = channel_of(lookup(*rtc, id), channel_id);
    return Work([channel, threshold] {
        channel->set_low_threshold(threshold);
        return Reply(Json(nullptr));
    });
}

Next close_channel(Invocation& inv) {
    auto rtc = rtc_of(inv);
    const std::uint32_t id = inv.u32("id");
    const std::uint32_t channel_id = inv.u32("channel");
    // Uses find() and not lookup(): closing a channel of a connection that is already gone
    // succeeds with null instead of being rejected as closed.
    auto connection = rtc->find(id);
    if (!connection) return Json(nullptr);
    return Work([channels = connection->channels, channel_id] {
        // Removal decides who closes: of two calls for one channel, the second gets nothing from
        // the map and still answers null.
        if (auto channel = channels->remove(channel_id)) channel->close();
        return Reply(Json(nullptr));
    });
}

Next close(Invocation& inv) {
    auto rtc = rtc_of(inv);
    // The entry leaves the registry during the call itself, so later commands are told "closed"
    // while the shutdown still waits in its job.
    auto removed = rtc->remove(inv.u32("id"));
    if (!removed) return Json(nullptr);
    auto job = [connection = std::move(*removed)]() mutable -> Reply {
        connection.peer->close();
        // Drops this job's references here, so what they alone keep alive ends in the job and
        // before the answer, not whenever the job object is destroyed.
        connection = {};
        return Json(nullptr);
    };
    return Work(std::move(job));
}

Next get_stats(Invocation& inv) {
    auto rtc = rtc_of(inv);
    auto peer = lookup(*rtc, inv.u32("id")).peer;
    auto job = [peer]() -> Reply { return peer->stats(); };
    return Work(std::move(job));
}

} // namespace

void register_rtc_commands(CommandTable& table, PeerFactory factory) {
    auto shared = std::make_shared<const PeerFactory>(std::move(factory));
    // A call that waits on the stack runs on the blocking pool; the others act on a worker.
    table.add("rtc_create", Runs::pool, [shared](Invocation& inv) { return create(inv, shared); });
    using Command = Next (*)(Invocation&);
    // Each row pairs a command's public name with where it runs; a new command that needs nothing
    // but its Invocation takes just one row.
    const std::tuple<const char*, Runs, Command> commands[] = {
        {"rtc_set_configuration", Runs::pool, set_configuration},
        {"rtc_create_offer", Runs::pool, create_offer},
        {"rtc_create_answer", Runs::pool, create_answer},
        {"rtc_set_description", Runs::pool, set_description},
        {"rtc_add_ice_candidate", Runs::pool, add_ice_candidate},
        {"rtc_create_data_channel", Runs::pool, create_data_channel},
        {"rtc_send", Runs::worker, send},
        {"rtc_set_low_threshold", Runs::worker, set_low_threshold},
        {"rtc_close_channel", Runs::worker, close_channel},
        {"rtc_close", Runs::pool, close},
        {"rtc_get_stats", Runs::pool, get_stats},
    };
    for (const auto& [name, runs, command] : commands)
        table.add(name, runs, command);
    register_media_commands(table);
}

} // namespace vexil::rtc

namespace vexil {

// Binds the commands to the GStreamer peers; the function it calls takes any PeerFactory.
void register_rtc_commands(CommandTable& table) {
    rtc::register_rtc_commands(table, rtc::gst::peer_factory());
}

} // namespace vexil
