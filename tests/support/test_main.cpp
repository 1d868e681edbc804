// The entry of every headless test program.
#include <gtest/gtest.h>

#include "support/openssl_at_exit.hpp"

int main(int argc, char** argv) {
    leave_openssl_state_to_process_end();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
