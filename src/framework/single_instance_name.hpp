// The D-Bus names under which the one running instance of an application answers a second
// launch. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexil {

// The well-known bus name of an application identifier: the identifier's dot-separated parts
// with every character other than A-Z, a-z, 0-9, "_" and "-" written "_", an empty part
// written "_" and a part that begins with a digit given a leading "_", then ".SingleInstance".
// None when the name would exceed the bus's 255 characters.
std::optional<std::string> single_instance_bus_name(std::string_view identifier);

// The object and method that take a second launch's arguments.
inline constexpr const char* kSingleInstancePath = "/SingleInstance";
inline constexpr const char* kSingleInstanceMethod = "Launched";

// The interface of that method: the bus name with every "-", which a bus name may hold and an
// interface name may not, written "_".
std::string single_instance_interface(const std::string& bus_name);

// The introspection data of that interface: the method takes the arguments (argv[0] first) and
// the working folder as byte arrays, so that they arrive byte for byte.
std::string single_instance_interface_xml(const std::string& bus_name);

} // namespace vexil
