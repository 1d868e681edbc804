// reveal_in_file_manager: shows a file or folder in the user's file manager, first through the
// freedesktop.org FileManager1 D-Bus interface (by running "dbus-send"), then by opening its
// folder with the first opener program that succeeds. Blocks the calling thread while the
// programs run; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vexil::files {

// "file://" and the path's segments, each percent-encoded byte by byte (A-Z a-z 0-9 - . _ ~
// pass); backslashes count as separators; a path that does not begin with "/" gets one.
std::string file_uri(std::string_view path);

// What the openers are given: the path itself when it is a folder, else its parent as written
// when it has a non-empty one, else the path itself; a target beginning with "-" is passed as
// "./-…" so that no opener reads it as an option.
std::string reveal_fallback_target(const std::string& path);

// null once a program succeeded; "путь не существует: " and the path when its status cannot
// be read; the path, ": " and "не найден файловый менеджер (...)" when nothing succeeded.
// PathScope is not consulted.
Status reveal_in_file_manager(const std::string& path);

} // namespace vexil::files
