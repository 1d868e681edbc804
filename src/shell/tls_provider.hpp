// The process-wide TLS crypto provider. Thread-safe; installing it again changes nothing.
#pragma once

namespace vexil::shell {

// Initialises the TLS library (OpenSSL) with its default provider once for the process.
void ensure_tls_provider();

} // namespace vexil::shell
