// The entry of the programs that open real windows. Before anything starts, it switches off what
// a window test cannot have and starts itself again with that environment: the web engine's
// sandbox (which refuses to run as root), LeakSanitizer (which reports the toolkit's own
// allocations at exit) and the accessibility bus. Only test programs do this.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (std::getenv("VEXIL_GUI_TEST_ENVIRONMENT") == nullptr) {
        setenv("VEXIL_GUI_TEST_ENVIRONMENT", "1", 1);
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        setenv("LC_ALL", "C", 1);
        execv("/proc/self/exe", argv);
        std::perror("re-executing the test program");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
