#include "KeyDigest.h"

#include "message/Sha256.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace velmora {
namespace {

    // Copies the units of `form` to `out` a byte each; false (and `out` partly written) when one does not fit.
    bool narrowScalar(const char16_t* form, std::size_t size, unsigned char* out)
    {
        char16_t any = 0;
        for (std::size_t i = 0; i < size; ++i) {
            any |= form[i];
            out[i] = static_cast<unsigned char>(form[i]);
        }
        return any <= 0xFF;
    }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __attribute__((target("avx512f,avx512bw"))) bool narrowWide(const char16_t* form, std::size_t size,
                                                                unsigned char* out)
    {
        const __m512i byteMax = _mm512_set1_epi16(0xFF);
        std::size_t i = 0;
        for (; i + 32 <= size; i += 32) {
            const __m512i units = _mm512_loadu_si512(form + i);
            if (_mm512_cmpgt_epu16_mask(units, byteMax) != 0) {
                return false;
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                _mm512_maskz_cvtepi16_epi8(~__mmask32 { 0 }, units));
        }
        return narrowScalar(form + i, size - i, out + i);
    }

    bool hasWideNarrow()
    {
        static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
        return has;
    }
#endif

    bool narrow(const std::vector<char16_t>& form, std::vector<unsigned char>& out)
    {
        out.resize(form.size());
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        if (hasWideNarrow()) {
            return narrowWide(form.data(), form.size(), out.data());
        }
#endif
        return narrowScalar(form.data(), form.size(), out.data());
    }

} // namespace

KeyDigestMaker::KeyDigestMaker(const KeyCollator& collator)
    : m_forms(collator)
    , m_context(EVP_MD_CTX_new())
{
    if (m_context == nullptr || sha256Algorithm() == nullptr) {
        EVP_MD_CTX_free(m_context);
        // Without SHA-256 (a FIPS-only or broken OpenSSL) no key can be compared: say so instead of "out of memory".
        throw std::runtime_error("OpenSSL cannot provide SHA-256 for the comparison keys");
    }
}

KeyDigestMaker::~KeyDigestMaker()
{
    EVP_MD_CTX_free(m_context);
}

KeyDigest KeyDigestMaker::digest(const QString& key, const QByteArray& attachments)
{
    const std::vector<char16_t>& form = m_forms.build(reinterpret_cast<const char16_t*>(key.utf16()), key.size());
    // A form whose units all fit in a byte (text in Latin scripts) is hashed a byte a unit: SHA-256 is the
    // largest cost of a key after reading the message, and this halves its input. The header tells the two
    // encodings apart and gives the text's length, so that equal forms give equal input and different forms
    // different input, and no text can pass for another text followed by attachment digests.
    const bool narrowed = narrow(form, m_narrow);
    const std::uint64_t header = (std::uint64_t { form.size() } << 1) | (narrowed ? 0U : 1U);
    const void* text = narrowed ? static_cast<const void*>(m_narrow.data()) : static_cast<const void*>(form.data());
    const std::size_t textBytes = form.size() * (narrowed ? 1 : sizeof(char16_t));
    return sha256Of({ { &header, sizeof header },
                      { text, textBytes },
                      { attachments.constData(), static_cast<std::size_t>(attachments.size()) } });
}

KeyDigest KeyDigestMaker::combine(unsigned mask, const KeyDigest& first, const KeyDigest& second)
{
    const std::uint64_t input[5] = { mask, first.high, first.low, second.high, second.low };
    return sha256Of({ { input, sizeof input } });
}

KeyDigest KeyDigestMaker::sha256Of(std::initializer_list<std::pair<const void*, std::size_t>> pieces)
{
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool ok = EVP_DigestInit_ex2(m_context, sha256Algorithm(), nullptr) == 1;
    for (const auto& [data, size] : pieces) {
        ok = ok && EVP_DigestUpdate(m_context, data, size) == 1;
    }
    if (!ok || EVP_DigestFinal_ex(m_context, hash, &length) != 1 || length < 16) {
        throw std::runtime_error("OpenSSL failed to compute a key digest");
    }
    KeyDigest d;
    std::memcpy(&d.high, hash, sizeof d.high);
    std::memcpy(&d.low, hash + sizeof d.high, sizeof d.low);
    return d;
}

} // namespace velmora
