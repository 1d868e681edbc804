// What the bridge needs of a WebRTC stack, in the bridge's own types: a peer connection with
// offer and answer, descriptions, trickled candidates, data channels, media tracks, statistics
// and close.
// The stack's adapter (gst_*) implements it; nothing else sees the stack. Calls that wait on
// the stack block their thread for the stack's round trip, so commands make them on the
// runtime's blocking pool. Every member is thread-safe. Observers are called on the stack's
// threads, possibly with the stack's locks held: they may only hand work on, never call back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "rtc/ice_candidate.hpp"
#include "rtc/ice_config.hpp"

namespace vexil::rtc {

enum class SdpType { offer, pranswer, answer, rollback };

struct SessionDescription {
    SdpType type = SdpType::offer;
    std::string sdp;
};

enum class SignalingState {
    stable,
    have_local_offer,
    have_remote_offer,
    have_local_pranswer,
    have_remote_pranswer,
    closed,
    unspecified
};
enum class IceConnectionState {
    new_,
    checking,
    connected,
    completed,
    disconnected,
    failed,
    closed,
    unspecified
};
enum class ConnectionState {
    new_,
    connecting,
    connected,
    disconnected,
    failed,
    closed,
    unspecified
};
enum class GatheringState { new_, gathering, complete, closed, unspecified };
enum class MediaKind { audio, video, unspecified };
enum class Direction { sendrecv, sendonly, recvonly, inactive, unspecified };

struct TransceiverInfo {
    std::optional<std::string> mid;
    MediaKind kind = MediaKind::unspecified;
    Direction direction = Direction::unspecified;
    // Unspecified before the first negotiation and once stopped.
    Direction current_direction = Direction::unspecified;
};

enum class ChannelState { connecting, open, closing, closed };

// The four signals of a data channel. Each is called on the stack's threads.
struct DataChannelHandlers {
    std::function<void()> on_open;
    std::function<void()> on_close;
    std::function<void(std::string_view payload, bool text)> on_message;
    std::function<void()> on_buffered_low;
};

class DataChannel {
public:
    virtual ~DataChannel() = default;
    virtual std::string label() const = 0;
    virtual bool ordered() const = 0;
    virtual ChannelState state() const = 0;
    // Connects the handlers; on_open runs at once when the channel is open already. Once only.
    virtual void set_handlers(DataChannelHandlers handlers) = 0;
    // "DataChannel is not opened" unless the channel is open.
    virtual Status send_text(const std::string& text) = 0;
    virtual std::uint64_t buffered_amount() const = 0;
    virtual void set_low_threshold(std::uint64_t threshold) = 0;
    virtual void close() = 0;
};

// A local sending track: whole encoded samples in, RTP out through the senders that carry it.
class LocalTrack {
public:
    virtual ~LocalTrack() = default;
    // Packetises one sample and sends it; the RTP timestamp then advances by the duration.
    // While no negotiated sender carries the track the sample is dropped and the write
    // succeeds. Never waits on the network.
    virtual Status write_sample(std::span<const std::uint8_t> sample,
                                std::uint32_t duration_us) = 0;
};

// What a local track is made of.
struct TrackInit {
    MediaKind kind = MediaKind::video; // audio (Opus) or video (VP8)
    Direction direction = Direction::sendrecv;
    std::string track_id;
    std::string stream_id;
    // Called once per incoming RTCP compound packet that asks this track's sender for a
    // keyframe (PLI or FIR), on the stack's thread; never after close.
    std::function<void()> on_keyframe_request;
};

// Called with each received RTP packet of a track (header included), on the stack's thread, one
// call at a time, in the order of arrival; false stops the reading for good.
using RtpSink = std::function<bool(std::span<const std::uint8_t> packet)>;

// A track the remote peer sends, as the stack announced it.
class RemoteTrack {
public:
    virtual ~RemoteTrack() = default;
    // The mid of its transceiver, none when it has none.
    virtual std::optional<std::string> mid() const = 0;
    virtual MediaKind kind() const = 0;
    // "video/VP8", "audio/opus", or the type of another codec.
    virtual std::string mime_type() const = 0;
    virtual std::uint32_t ssrc() const = 0;
    // Hands every RTP packet from now on (and the ones held since the announcement) to sink,
    // until it refuses one or the track ends. Once only.
    virtual void read(RtpSink sink) = 0;
};

// The connection's signals. A candidate of none is the end of gathering.
struct PeerObserver {
    std::function<void(std::optional<std::string> candidate)> on_candidate;
    std::function<void(GatheringState)> on_gathering;
    std::function<void(ConnectionState)> on_connection;
    std::function<void(IceConnectionState)> on_ice;
    std::function<void(SignalingState)> on_signaling;
    std::function<void(std::shared_ptr<DataChannel>)> on_data_channel;
    std::function<void(std::shared_ptr<RemoteTrack>)> on_track;
};

class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    virtual Result<SessionDescription> create_offer(bool ice_restart) = 0;
    virtual Result<SessionDescription> create_answer() = 0;
    // The description must have passed check_sdp (or be a rollback).
    virtual Status set_description(bool remote, const SessionDescription& description) = 0;
    // The pending description, else the current one.
    virtual std::optional<SessionDescription> local_description() const = 0;
    virtual std::optional<SessionDescription> remote_description() const = 0;
    virtual SignalingState signaling_state() const = 0;
    virtual GatheringState gathering_state() const = 0;
    virtual std::vector<TransceiverInfo> transceivers() const = 0;

    // A parsed remote candidate for the connection's one ICE transport.
    virtual Status add_ice_candidate(const IceCandidate& candidate) = 0;
    // Replaces the transport policy, then (unless the list is empty) the servers.
    virtual Status set_configuration(const IceConfiguration& config) = 0;

    virtual Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label,
                                                                     bool ordered) = 0;
    // Adds a transceiver that sends the new track; the stack's text when it refuses.
    virtual Result<std::shared_ptr<LocalTrack>> add_track(TrackInit init) = 0;
    // Sends one RTCP picture loss indication (sender SSRC 0) for the remote source media_ssrc,
    // in an RTCP packet of its own: requests are never merged.
    virtual Status send_picture_loss(std::uint32_t media_ssrc) = 0;

    // The statistics report, written as the page reads it (records by id).
    virtual Json stats() const = 0;
    // Ends the connection and everything of the stack it holds; idempotent.
    virtual void close() = 0;
};

// Builds peer connections on the platform's stack.
struct PeerFactory {
    // Builds one; the servers have been checked.
    std::function<Result<std::shared_ptr<PeerConnection>>(const IceConfiguration&, PeerObserver)>
        make;
    // Readies ahead of need what the next connections take from the stack, so that `make` need
    // not wait for it; blocks while it works. Empty when the stack has nothing to ready.
    std::function<void()> prepare;
};

} // namespace vexil::rtc
