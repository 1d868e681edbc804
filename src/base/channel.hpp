// A channel that a page created and handed to a command: the command sends JSON values or raw
// bytes on it, and the page's channel object receives them in the order they were sent. A page
// passes a channel as the argument text "__CHANNEL__:" + its number; the application handle turns
// that text into a Channel. Thread-safe: sends may come from any thread, and sends from one
// thread arrive in their order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vexil {

class Channel {
public:
    virtual ~Channel() = default;

    // The page's number of this channel.
    virtual std::uint32_t id() const = 0;

    // Queue one message for the page. Fails once the page's end is gone (its window closed or
    // its page replaced); a send that succeeded may still be lost if the page goes away before
    // the message reaches it.
    virtual Status send_json(const Json& value) = 0;
    virtual Status send_bytes(Bytes bytes) = 0;
};

// The channel number in an argument text "__CHANNEL__:N", or the refusal text.
Result<std::uint32_t> parse_channel_argument(std::string_view text);

} // namespace vexil
