#include <cstdio>
#include <cstring>

#include "app/identity.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("vexil %s\n", vexil::app::kVersion);
        return 0;
    }
    std::printf("vexil %s: the window layer is not built yet\n", vexil::app::kVersion);
    return 0;
}
