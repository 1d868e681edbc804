// A peer connection that does nothing but what a test needs to show that the bridge's commands
// never wait behind a stack call: its add_track can be held open until the test lets it go, and
// its local tracks count the samples written to them. Every other call answers at once.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "rtc/peer_connection.hpp"

namespace vexil::testing {

class HeldPeer final : public rtc::PeerConnection {
public:
    class Track final : public rtc::LocalTrack {
    public:
        Status write_sample(std::span<const std::uint8_t>, std::uint32_t) override {
            std::lock_guard lock(mutex_);
            ++written_;
            return {};
        }
        int written() {
            std::lock_guard lock(mutex_);
            return written_;
        }

    private:
        std::mutex mutex_;
        int written_ = 0;
    };

    // The next add_track waits, once it has begun, until release().
    void hold_next_add() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    // Waits until a held add_track has begun.
    void wait_for_held_add() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return holding_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        cv_.notify_all();
    }

    Result<std::shared_ptr<rtc::LocalTrack>> add_track(rtc::TrackInit) override {
        std::unique_lock lock(mutex_);
        if (std::exchange(hold_, false)) {
            holding_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !holding_; });
        }
        return std::shared_ptr<rtc::LocalTrack>(std::make_shared<Track>());
    }

    Result<rtc::SessionDescription> create_offer(bool) override {
        return rtc::SessionDescription{};
    }
    Result<rtc::SessionDescription> create_answer() override { return rtc::SessionDescription{}; }
    Status set_description(bool, const rtc::SessionDescription&) override { return {}; }
    std::optional<rtc::SessionDescription> local_description() const override { return {}; }
    std::optional<rtc::SessionDescription> remote_description() const override { return {}; }
    rtc::SignalingState signaling_state() const override { return rtc::SignalingState::stable; }
    rtc::GatheringState gathering_state() const override { return rtc::GatheringState::new_; }
    std::vector<rtc::TransceiverInfo> transceivers() const override { return {}; }
    Status add_ice_candidate(const rtc::IceCandidate&) override { return {}; }
    Status set_configuration(const rtc::IceConfiguration&) override { return {}; }
    Result<std::shared_ptr<rtc::DataChannel>> create_data_channel(const std::string&,
                                                                  bool) override {
        return error("no data channels here");
    }
    Status send_picture_loss(std::uint32_t) override { return {}; }
    Json stats() const override { return Json::object(); }
    void close() override {}

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool hold_ = false;
    bool holding_ = false;
};

// A factory whose connections are all `peer`.
inline rtc::PeerFactory held_peer_factory(std::shared_ptr<HeldPeer> peer) {
    rtc::PeerFactory factory;
    factory.make = [peer](const rtc::IceConfiguration&, rtc::PeerObserver) {
        return Result<std::shared_ptr<rtc::PeerConnection>>(
            std::shared_ptr<rtc::PeerConnection>(peer));
    };
    return factory;
}

} // namespace vexil::testing
