/*
 * Builds the program's DeskHostBuild once, on first use, with default waits and download source.
 */
#include "deskhost/desk_host_build.hpp"

#include "deskhost/desk_host_pinned.hpp"

namespace vexil::deskhost {

const DeskHostBuild& program_desk_host_build() {
    static const DeskHostBuild build{kPinnedHostText, [] { return resource_folder(); }, {}, {}};
    return build;
}

} // namespace vexil::deskhost
