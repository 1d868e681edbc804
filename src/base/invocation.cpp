/*
 * Reads a command's arguments out of its JSON payload and sees that the call gets no more than one
 * answer. Each reader fetches its value through lookup, checks the JSON type and converts it; a
 * mismatch goes to refuse, which throws CommandError with the wrapped text. Answers go through
 * respond, whose atomic flag the destructor also consults to reject a call left unanswered.
 */
#include "base/invocation.hpp"

#include <cmath>
#include <limits>

namespace vexil {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

std::string command_not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

Invocation::Invocation(CommandCall call) : call_(std::move(call)) {}

Invocation::~Invocation() {
    // Work dropped unrun as the program ends goes with its call, which is answered all the same.
    if (answered_.load()) return;
    // An exception that left a destructor would end the program, so one from building or sending
    // the rejection is dropped.
    try {
        respond(Error{"command " + name() + " was dropped unanswered"});
    } catch (...) {
    }
}

void Invocation::respond(Reply reply) {
    // The exchange tests and sets the flag in one step, so of two threads answering at once only
    // one goes on. The flag is set before the callback runs: if that throws, the call still counts
    // as answered and the destructor does not try again.
    if (answered_.exchange(true)) return;
    if (call_.respond) call_.respond(std::move(reply));
}

// The reason is wrapped, so a missing key `id` of command `open` reads "invalid args `id` for
// command `open`: command open missing required key id".
void Invocation::refuse(std::string_view key, const std::string& reason) const {
    throw CommandError(invalid_args_text(key, name(), reason));
}

// The pointer leads into call_'s payload and is valid only as long as this object. With optional
// false it is never null, so the readers dereference it unchecked.
const Json* Invocation::lookup(std::string_view key, bool optional) const {
    // Must precede std::get, which throws its own exception when the payload holds another type.
    // Optional keys are refused here too.
    if (call_.raw()) refuse(key, bytes_payload_text(name(), key));
    const Json* value = json_member(std::get<Json>(call_.payload), key);
    if (value == nullptr) {
        if (optional) return nullptr;
        refuse(key, missing_key_text(name(), key));
    }
    // For a required key, null is returned as a value and fails the reader's type check instead.
    if (optional && value->is_null()) return nullptr;
    return value;
}

std::string Invocation::string(std::string_view key) const {
    const Json* v = lookup(key, false);
    if (!v->is_string()) refuse(key, invalid_type_text(*v, "a string"));
    return v->get<std::string>();
}

bool Invocation::boolean(std::string_view key) const {
    const Json* v = lookup(key, false);
    if (!v->is_boolean()) refuse(key, invalid_type_text(*v, "a boolean"));
    return v->get<bool>();
}

std::optional<bool> Invocation::optional_bool(std::string_view key) const {
    const Json* v = lookup(key, true);
    if (v == nullptr) return std::nullopt;
    if (!v->is_boolean()) refuse(key, invalid_type_text(*v, "a boolean"));
    return v->get<bool>();
}

std::optional<std::string> Invocation::optional_string(std::string_view key) const {
    const Json* v = lookup(key, true);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) refuse(key, invalid_type_text(*v, "a string"));
    return v->get<std::string>();
}

std::optional<double> Invocation::optional_number(std::string_view key) const {
    const Json* v = lookup(key, true);
    if (v == nullptr) return std::nullopt;
    // Integers pass as well: 3 is read as 3.0.
    if (!v->is_number()) refuse(key, invalid_type_text(*v, "f64"));
    return v->get<double>();
}

double Invocation::number(std::string_view key) const {
    const Json* v = lookup(key, false);
    if (!v->is_number()) refuse(key, invalid_type_text(*v, "f64"));
    return v->get<double>();
}

std::uint32_t Invocation::u32(std::string_view key) const {
    // The limit makes the cast below lossless: 4294967295 passes, 4294967296 is refused as
    // "invalid value: integer `4294967296`, expected u32".
    auto n = json_unsigned(*lookup(key, false), std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n) refuse(key, n.error());
    return static_cast<std::uint32_t>(*n);
}

std::uint64_t Invocation::to_u64(std::string_view key, const Json& v) const {
    auto n = json_u64(v);
    if (!n) refuse(key, n.error());
    return *n;
}

std::uint64_t Invocation::u64(std::string_view key) const {
    return to_u64(key, *lookup(key, false));
}

std::optional<std::uint64_t> Invocation::optional_u64(std::string_view key) const {
    const Json* v = lookup(key, true);
    if (v == nullptr) return std::nullopt;
    return to_u64(key, *v);
}

std::vector<std::string> Invocation::strings(std::string_view key) const {
    const Json* v = lookup(key, false);
    if (!v->is_array()) refuse(key, invalid_type_text(*v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const Json& item : *v) {
        // One wrong item refuses the whole argument: ["a", 7] gives "invalid type: integer `7`,
        // expected a string".
        if (!item.is_string()) refuse(key, invalid_type_text(item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace vexil
