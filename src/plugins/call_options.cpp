/*
 * Reads optional settings leniently, so that a malformed call yields defaults, not errors.
 */
#include "plugins/call_options.hpp"

namespace vexil::plugins {

Json call_options(const Invocation& inv) {
    // The pointer is null when the payload holds something other than JSON.
    const auto* args = std::get_if<Json>(&inv.call().payload);
    const Json* options =
        args != nullptr && args->is_object() ? json_member(*args, "options") : nullptr;
    return options != nullptr && options->is_object() ? *options : Json::object();
}

bool option_flag(const Json& options, const char* key, bool fallback) {
    const Json* v = options.is_object() ? json_member(options, key) : nullptr;
    // Nothing is converted: 1 or "true" gives the fallback.
    return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
}

} // namespace vexil::plugins
