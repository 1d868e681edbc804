/*
 * Carries browse events into the peer table. The spawned thread pops one event at a time, turns a
 * resolved service's TXT properties into a peer and stores it, or marks the peer of a removed
 * service. Each table call passes the discovery number along, and the table decides under its own
 * lock whether the event still counts.
 */
#include "nearby/listener.hpp"

#include "base/utf8.hpp"
#include "nearby/advertisement.hpp"
#include "nearby/peer_table.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace vexil::nearby {

std::optional<std::string> txt_property_string(const std::vector<TxtProperty>& txt,
                                               std::string_view key) {
    for (const TxtProperty& p : txt) {
        if (p.key != key) continue;
        // The first match decides even when it is unusable: "k" without a value followed by
        // "k=abc" gives "", not "abc".
        if (!p.value || find_utf8_error(*p.value)) return std::string();
        return *p.value;
    }
    return std::nullopt;
}

std::uint64_t wall_clock_millis() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A negative count would turn into a huge number in the unsigned type.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

// Missing and unusable properties both become "", so an incomplete record still yields a peer. The
// time is this machine's clock at the event, not something the peer sent.
NearbyPeer peer_from(const std::vector<TxtProperty>& txt) {
    const auto text = [&](std::string_view key) {
        return txt_property_string(txt, key).value_or(std::string());
    };
    NearbyPeer peer;
    push_chars_limited(peer.name, text("n"), 80);
    peer.app = text("app");
    peer.version = text("v");
    peer.home = text("h");
    peer.key = text("k");
    peer.seen = wall_clock_millis();
    peer.alive = true;
    return peer;
}

} // namespace

void nearby_listener_loop(BrowseStream& stream, const std::string& own_full_name,
                          std::uint64_t discovery) {
    while (std::optional<BrowseEvent> event = stream.pop()) {
        switch (event->kind) {
        case BrowseEvent::Kind::search_stopped: return;
        case BrowseEvent::Kind::resolved:
            // This break leaves the switch only; the loop goes on with the next event.
            if (event->full_name == own_full_name) break;
            nearby_peers_store(discovery, event->full_name, peer_from(event->txt));
            break;
        case BrowseEvent::Kind::removed:
            // The record stays in the table with its alive flag cleared, so it is still listed.
            nearby_peers_mark_removed(discovery, event->full_name);
            break;
        }
    }
}

namespace {

// The listener thread's body. Nothing may escape a detached thread: a failure here (memory)
// ends this listener only, and the table keeps what it had.
void nearby_listener_main(const std::shared_ptr<BrowseStream>& stream, const std::string& own,
                          std::uint64_t discovery) {
    try {
        nearby_listener_loop(*stream, own, discovery);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nearby listener: %s\n", e.what());
    }
}

} // namespace

void spawn_nearby_listener(std::shared_ptr<BrowseStream> stream, std::string own_full_name,
                           std::uint64_t discovery) {
    // The closure owns the stream handle and the name, so the references handed on stay valid for
    // the thread's whole run.
    std::thread([stream = std::move(stream), own = std::move(own_full_name), discovery] {
        nearby_listener_main(stream, own, discovery);
    }).detach();
}

} // namespace vexil::nearby
