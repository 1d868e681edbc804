/*
 * Typed readers share one lookup that separates a missing value from a wrong one: the first gives
 * an empty optional, the second throws.
 */
#include "framework/option_fields.hpp"

namespace vexil {

namespace {

// The member when present and not null; one of another kind than `is` fails.
const Json* member(const Json& object, const char* key, bool (Json::*is)() const noexcept,
                   const char* expected) {
    const Json* v = json_member(object, key);
    if (v == nullptr || v->is_null()) return nullptr;
    // Checked before the callers convert the value, so a mismatch leaves as an OptionError, the
    // exception that read_options() turns into error text.
    if (!(v->*is)()) throw OptionError(std::string(key) + ": " + invalid_type_text(*v, expected));
    return v;
}

} // namespace

std::optional<std::string> text_option(const Json& object, const char* key) {
    const Json* v = member(object, key, &Json::is_string, "a string");
    return v ? std::optional(v->get<std::string>()) : std::nullopt;
}

std::optional<bool> flag_option(const Json& object, const char* key) {
    const Json* v = member(object, key, &Json::is_boolean, "a boolean");
    return v ? std::optional(v->get<bool>()) : std::nullopt;
}

std::optional<double> number_option(const Json& object, const char* key) {
    // Whole numbers pass this test too, so 3 is read as 3.0.
    const Json* v = member(object, key, &Json::is_number, "f64");
    return v ? std::optional(v->get<double>()) : std::nullopt;
}

} // namespace vexil
