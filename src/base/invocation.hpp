// One running command: its call, the argument reader with the exact texts pages see, the
// managed-state lookup and the one-shot answer. Argument and state failures are thrown as
// CommandError and turned into the call's rejection by the command table, so a handler reads
// its arguments in order and stops at the first one that fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "base/command_call.hpp"

namespace vexil {

// Ends a command with this text as its rejection. Only argument readers throw it, on the thread
// that delivered the call, before the command's work; the command table catches it there and it
// never crosses the command boundary. Code below the readers returns Result instead.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(std::string text) : std::runtime_error(std::move(text)) {}
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
// "command {} missing required key {}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "command {} expected a value for key {} but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);
// "Command {} not found"
std::string command_not_found_text(std::string_view command);

// Converts one JSON value to an argument's kind, or gives the reader's mismatch text.
using ValueReader = std::function<Result<Json>(const Json&)>;

class Invocation {
public:
    explicit Invocation(CommandCall call);
    // Rejects a call that was never answered.
    ~Invocation();
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;

    const std::string& name() const { return call_.name; }
    const CommandCall& call() const { return call_; }
    AppHandle& app() const { return *call_.app; }
    const std::string& window_label() const { return call_.window_label; }

    // Page arguments, read in the order the command lists them.
    std::string string(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optional_bool(std::string_view key) const;
    // Absent or null gives none.
    std::optional<std::string> optional_string(std::string_view key) const;
    std::optional<double> optional_number(std::string_view key) const;
    double number(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    // A JSON integer from 0 to 2^64-1; a negative number, a fraction or a non-number is refused.
    std::uint64_t u64(std::string_view key) const;
    // The same, with an absent key or null read as none.
    std::optional<std::uint64_t> optional_u64(std::string_view key) const;
    std::vector<std::string> strings(std::string_view key) const;

    // A structured argument: read(value) converts it or describes the mismatch. When optional
    // is set, an absent key or null gives nullopt.
    template <class T>
    std::optional<T> record(std::string_view key, const std::function<Result<T>(const Json&)>& read,
                            bool optional = false) const {
        const Json* value = lookup(key, optional);
        if (value == nullptr) return std::nullopt;
        Result<T> r = read(*value);
        if (!r) throw CommandError(invalid_args_text(key, name(), r.error()));
        return std::move(r).value();
    }

    // The managed state of type T, looked up for the state argument named field.
    template <class T> std::shared_ptr<T> state(std::string_view field) const {
        auto r = app().state().get<T>(field, name());
        if (!r) throw CommandError(r.error());
        return *r;
    }

    // Answers the call. Only the first answer counts.
    void respond(Reply reply);
    bool answered() const { return answered_.load(); }

private:
    // The argument's value; null when it is optional and absent or JSON null.
    const Json* lookup(std::string_view key, bool optional) const;
    std::uint64_t to_u64(std::string_view key, const Json& v) const;
    [[noreturn]] void refuse(std::string_view key, const std::string& reason) const;

    CommandCall call_;
    std::atomic<bool> answered_{false};
};

} // namespace vexil
