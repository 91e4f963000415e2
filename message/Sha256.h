#pragma once

#include <openssl/types.h>

namespace velmora {

// SHA-256 as OpenSSL gives it, looked up once for the process: OpenSSL uses the processor's SHA instructions
// where it has them, and a lookup per digest (as its one-shot SHA256() does) costs more than a short digest.
// Nothing when OpenSSL cannot give it.
const EVP_MD* sha256Algorithm();

} // namespace velmora
