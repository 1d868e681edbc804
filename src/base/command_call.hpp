// One call of a command from a page, as the IPC layer hands it over, and its one-shot answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vexil {

class AppHandle;

// A command's answer: a JSON value, raw bytes (a binary response) or an error, whose text
// rejects the page's call unchanged. A command fails as the helpers below it do: it returns
// error(text), or fail(r) for a failed result.
using Reply = std::variant<Json, Bytes, Error>;

// A page's call payload: JSON arguments, or a raw body the page sent as an ArrayBuffer or a
// Uint8Array. A raw body is shared so that handing it on never copies it.
struct RawBody {
    std::shared_ptr<const Bytes> bytes;
};
using Payload = std::variant<Json, RawBody>;

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// Answers the call; called exactly once, from any thread.
using Responder = std::function<void(Reply)>;

struct CommandCall {
    std::string name;
    Payload payload = Json::object();
    Headers headers;
    // The label of the invoking window ("main", "tab-…"); empty when the call did not come
    // from a window (the headless runner without "window").
    std::string window_label;
    std::shared_ptr<AppHandle> app;
    Responder respond;

    bool raw() const { return std::holds_alternative<RawBody>(payload); }
};

} // namespace vexil
