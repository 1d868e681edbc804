// The entry of the test programs whose peers need a network: it isolates the process first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "rtc/private_network.hpp"
#include "support/openssl_at_exit.hpp"

// GLib grows its quark table by dropping the old block on purpose (readers take it without a
// lock); GStreamer makes enough quarks for that to happen, and the first block was allocated by
// GLib's library constructor. OpenSSL keeps an error queue per thread that touched it, and the
// DTLS element's streaming threads can still be parked in GStreamer's thread pool when the
// process ends, with their queue unfreed. Nothing else is left out of the leak check. GLib is
// built without frame pointers, so the constructor shows in the stack only with the slow
// unwinder.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:call_init\n"
           "leak:libgstdtls.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "fast_unwind_on_malloc=0";
}

int main(int argc, char** argv) {
    leave_openssl_state_to_process_end();
    // Listing the tests (the build does it to register them) needs no network and no root.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
    const std::string failure = listing ? std::string() : vexil::testing::enter_linked_network();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
