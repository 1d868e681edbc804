// The child that the kill test starts and kills: it installs one archive as the add-on.
// Usage: host_install_child <archive> <add-on folder> <sha256> <size>
#include "deskhost/addon/host_addon_install.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const vexil::Status s = vexil::deskhost::install_host_archive(
        {argv[1], "archive.tar.br", argv[3], std::strtoull(argv[4], nullptr, 10), argv[2]});
    if (!s) std::fprintf(stderr, "%s\n", s.error().c_str());
    return s ? 0 : 1;
}
