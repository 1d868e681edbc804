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

#include "paired_rounds.hpp"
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

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // The first (unmeasured) start of each warms the file cache and the shader cache.
    const auto r = bench::paired_rounds(
        rounds, [] { return start_to_loaded_ms(VEXIL_BIN, "app://localhost/"); },
        [] { return start_to_loaded_ms(VEXIL_MINIMAL_PAGE, ""); });
    std::printf("start to main page loaded, %d rounds, medians [10th-90th percentile], %s:\n",
                rounds, bench::load_text().c_str());
    std::printf("  vexil                        %s ms\n",
                bench::spread_text(r.ours, "%.1f").c_str());
    std::printf("  minimal WebKitGTK page       %s ms\n",
                bench::spread_text(r.peer, "%.1f").c_str());
    std::printf("  ratio per round              %s x (goal: at most 1.5x)\n",
                bench::spread_text(r.ratio).c_str());
    return 0;
}
