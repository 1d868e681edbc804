// A page's channel as the native side holds it: messages go to the page through the main
// queue, so sends from one thread keep their order. Bound to the page that created the channel:
// once its window is gone or shows another page, sends fail and queued messages are dropped.
// Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "base/channel.hpp"
#include "framework/gtk/web_context.hpp"

namespace vexil {

class GtkApp;

class GtkChannel final : public Channel {
public:
    GtkChannel(std::weak_ptr<GtkApp> app, std::string label, std::uint64_t generation,
               std::uint32_t id)
        : app_(std::move(app)), label_(std::move(label)), generation_(generation), id_(id) {}

    std::uint32_t id() const override { return id_; }
    Status send_json(const Json& value) override;
    Status send_bytes(Bytes bytes) override;

private:
    Status send(PageMessage message);

    const std::weak_ptr<GtkApp> app_;
    const std::string label_;
    const std::uint64_t generation_;
    const std::uint32_t id_;
};

} // namespace vexil
