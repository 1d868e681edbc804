/*
 * Builds the bus name part by part from the identifier, then derives the interface name and its
 * XML from that result, so both sides of a launch that start from one identifier agree on the
 * names.
 */
#include "framework/single_instance_name.hpp"

namespace vexil {

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// One part of a bus name: not empty, not beginning with a digit, of name characters only.
std::string name_part(std::string_view part) {
    std::string out;
    if (part.empty() || (part[0] >= '0' && part[0] <= '9')) out += '_';
    for (char c : part)
        out += is_name_char(c) ? c : '_';
    return out;
}

} // namespace

// For example, "com.7zip.my-app" gives "com._7zip.my-app.SingleInstance", and an empty identifier
// gives "_.SingleInstance".
std::optional<std::string> single_instance_bus_name(std::string_view identifier) {
    constexpr std::size_t kMaxNameLength = 255;
    std::string name;
    for (;;) {
        const std::size_t dot = identifier.find('.');
        // Without a dot, find() returns npos and substr() takes the whole rest, which is the last
        // part.
        name += name_part(identifier.substr(0, dot));
        name += '.';
        if (dot == std::string_view::npos) break;
        identifier.remove_prefix(dot + 1);
    }
    name += "SingleInstance";
    if (name.size() > kMaxNameLength) return std::nullopt;
    return name;
}

std::string single_instance_interface(const std::string& bus_name) {
    std::string interface = bus_name;
    for (char& c : interface)
        if (c == '-') c = '_';
    return interface;
}

// The name goes in unescaped, which relies on a bus name made above: it holds no quotes or angle
// brackets.
std::string single_instance_interface_xml(const std::string& bus_name) {
    return "<node><interface name='" + single_instance_interface(bus_name) + "'><method name='" +
           kSingleInstanceMethod +
           "'><arg type='aay' name='argv' direction='in'/>"
           "<arg type='ay' name='cwd' direction='in'/></method></interface></node>";
}

} // namespace vexil
