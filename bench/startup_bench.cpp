// Measures the time from the start of the program's process to the moment its main page has
// finished loading, beside the same time for a minimal WebKitGTK program that loads one static
// page (vexil-minimal-webkit-page), measured in the same run with rounds taking turns. Both are
// watched through the same test-only GTK module, the page probe. Each run of the program gets a
// home, XDG folders and a runtime folder of its own. Needs a display and a session bus:
//     dbus-run-session -- xvfb-run -a <build>/bench/vexil-startup-bench [rounds]
// (as root, with WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 in the environment).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/probed_program.hpp"
#include "support/temp_dir.hpp"

using namespace vexil;

namespace {

long long monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Milliseconds from the start of the process to its page's load finished.
double start_to_loaded_ms(const std::string& program, std::string_view page_prefix) {
    testing::TempDir dir;
    const testing::PrivateHome home{dir.path()};
    home.create();
    const long long start = monotonic_ns();
    testing::ProbedProgram run({program}, home.environment(), dir.path(), VEXIL_PAGE_PROBE);
    const long long loaded = run.wait_loaded(page_prefix);
    return static_cast<double>(loaded - start) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // One unmeasured start of each warms the file cache and the shader cache.
    start_to_loaded_ms(VEXIL_BIN, "app://localhost/");
    start_to_loaded_ms(VEXIL_MINIMAL_PAGE, "");
    std::vector<double> program_ms, peer_ms;
    for (int i = 0; i < rounds; ++i) {
        program_ms.push_back(start_to_loaded_ms(VEXIL_BIN, "app://localhost/"));
        peer_ms.push_back(start_to_loaded_ms(VEXIL_MINIMAL_PAGE, ""));
    }
    const double program = median(program_ms);
    const double peer = median(peer_ms);
    std::printf("start to main page loaded, median of %d rounds:\n", rounds);
    std::printf("  vexil                        %8.1f ms (min %.1f, max %.1f)\n", program,
                *std::min_element(program_ms.begin(), program_ms.end()),
                *std::max_element(program_ms.begin(), program_ms.end()));
    std::printf("  minimal WebKitGTK page       %8.1f ms (min %.1f, max %.1f)\n", peer,
                *std::min_element(peer_ms.begin(), peer_ms.end()),
                *std::max_element(peer_ms.begin(), peer_ms.end()));
    std::printf("  ratio                        %8.2fx (goal: at most 1.5x)\n", program / peer);
    return 0;
}
