// Reading the members of an options object that a command takes as one argument ({options:
// {...}}): an absent or null member gives none, a member of another kind fails with
// "<key>: <mismatch>". read_options() turns those failures into the reader's error. Thread-safe.
#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace vexil {

class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::optional<std::string> text_option(const Json& object, const char* key);
std::optional<bool> flag_option(const Json& object, const char* key);
std::optional<double> number_option(const Json& object, const char* key);

// Runs read(object) for an object; an OptionError becomes the result's error text.
template <class T, class F> Result<T> read_options(const Json& object, const char* type, F read) {
    if (!object.is_object()) return error(invalid_type_text(object, std::string("struct ") + type));
    try {
        return read(object);
    } catch (const OptionError& e) {
        return error(e.what());
    }
}

} // namespace vexil
