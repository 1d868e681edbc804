#pragma once

#include <openssl/crypto.h>

// OpenSSL frees its state at exit from the thread that calls exit(), the records of every thread
// included. A test program returns from main while GStreamer's pooled threads, which ran DTLS,
// may still be ending, and such a thread frees its own records as it ends: the two free the same
// block. The state is left to the end of the process instead, as the programs themselves do
// (they end with _Exit). Called first thing in main, before anything else uses OpenSSL.
inline void leave_openssl_state_to_process_end() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}
