/*
 * Initialises OpenSSL explicitly; option 0 and null settings select the defaults.
 */
#include "shell/tls_provider.hpp"

#include <openssl/ssl.h>

namespace vexil::shell {

void ensure_tls_provider() {
    OPENSSL_init_ssl(0, nullptr);
}

} // namespace vexil::shell
