/*
 * Fetches the SHA-256 digest once and keeps it for the process.
 */
#include "Sha256.h"

#include <openssl/evp.h>

namespace velmora {

const EVP_MD* sha256Algorithm()
{
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

} // namespace velmora
