// What a build tells the desk host code about where its host comes from: the built-in add-on
// record (compact JSON fixed when the build is configured, empty for a build without one) and
// the folder of the packaged resources, and the waits of the host's life. The program uses
// program_desk_host_build(); tests hand in their own. Thread-safe (immutable after construction).
#pragma once

#include "base/paths.hpp"
#include "base/result.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace vexil::deskhost {

// The waits of the host's life; tests shorten them.
struct DeskHostTimes {
    std::chrono::milliseconds ready{30000};     // for the ready line after "start"
    std::chrono::milliseconds stop_grace{5000}; // for the exit after the end of input
    std::chrono::milliseconds watch{2000};      // between two liveness checks
};

// Where and how the add-on is downloaded; tests point it at a local server.
struct AddOnSource {
    std::string origin = "https://" VEXIL_WEB_HOST; // the maker's web host
    std::string user_agent = "TheVexil/" VEXIL_VERSION_TEXT;
    std::chrono::milliseconds connect_timeout{20000};
    std::chrono::milliseconds read_timeout{45000}; // for each read
};

struct DeskHostBuild {
    std::string pinned_text;
    std::function<Result<fs::path>()> resource_dir;
    DeskHostTimes times;
    AddOnSource addon;
};

// The record chosen for this machine's architecture when the build was configured, and the
// folder of the running executable.
const DeskHostBuild& program_desk_host_build();

} // namespace vexil::deskhost
