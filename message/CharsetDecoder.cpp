#include "CharsetDecoder.h"

#include <gmime/gmime.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace velmora {
namespace {

    const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);
    // No charset has a character longer than this; a longer incomplete tail is garbage.
    constexpr qsizetype kMaxSequence = 16;

    bool isUtf8Family(const QByteArray& name)
    {
        return name.isEmpty() || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii"
            || name == "ansi_x3.4-1968" || name == "7bit" || name == "8bit";
    }

    // Converters kept open per thread: opening one loads the C library's converter module and closing the last
    // unloads it again, which costs more than decoding a whole message.
    class ConverterCache
    {
    public:
        ~ConverterCache()
        {
            for (const auto& entry : m_free) {
                g_mime_iconv_close(entry.second);
            }
        }

        iconv_t acquire(const QByteArray& name)
        {
            for (auto it = m_free.begin(); it != m_free.end(); ++it) {
                if (it->first == name) {
                    const iconv_t cd = it->second;
                    m_free.erase(it);
                    return cd;
                }
            }
            return g_mime_iconv_open("UTF-8", name.constData());
        }

        void release(const QByteArray& name, iconv_t cd)
        {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            m_free.emplace_back(name, cd);
            if (m_free.size() > 16) {
                g_mime_iconv_close(m_free.front().second);
                m_free.erase(m_free.begin());
            }
        }

    private:
        std::vector<std::pair<QByteArray, iconv_t>> m_free;
    };

    ConverterCache& converters()
    {
        thread_local ConverterCache cache;
        return cache;
    }

} // namespace

CharsetDecoder::CharsetDecoder(const QByteArray& charset)
    : m_iconv(kNoIconv)
{
    const QByteArray name = charset.trimmed().toLower();
    if (isUtf8Family(name)) {
        // ASCII declared over 8-bit text is nearly always UTF-8 in practice.
        return;
    }
    // Latin-1 labels are written by programs that mean windows-1252, which only adds printable characters.
    const QByteArray effective
        = (name == "iso-8859-1" || name == "iso8859-1" || name == "latin1") ? QByteArray("windows-1252") : name;
    m_charset = effective;
    m_iconv = converters().acquire(effective);
}

CharsetDecoder::~CharsetDecoder()
{
    if (m_iconv != kNoIconv) {
        converters().release(m_charset, m_iconv);
    }
}

namespace {

    // The length of the well-formed UTF-8 sequence at `p` (Unicode's table 3-7), 0 when it is ill-formed, or -1
    // when the `left` bytes end inside a sequence that may still be completed.
    int utf8Sequence(const unsigned char* p, std::size_t left)
    {
        const unsigned char lead = p[0];
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return 0;
        }
        for (int k = 1; k < length; ++k) {
            if (static_cast<std::size_t>(k) >= left) {
                return -1;
            }
            const unsigned char next = p[k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
                return 0;
            }
        }
        return length;
    }

} // namespace

QString CharsetDecoder::decodeUtf8(const char* data, qsizetype size)
{
    if (!m_pending.isEmpty()) {
        m_pending.append(data, size);
        const QByteArray joined = std::exchange(m_pending, QByteArray());
        return decodeUtf8(joined.constData(), joined.size());
    }
    QString out(size, Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    qsizetype count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + size;
    while (p < end) {
#if defined(__SSE2__)
        // Runs of ASCII, sixteen bytes at a time: most mail text is ASCII.
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(bytes) != 0) {
                break;
            }
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + count), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + count + 8), _mm_unpackhi_epi8(bytes, zero));
            count += 16;
            p += 16;
        }
#else
        while (end - p >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            for (int k = 0; k < 8; ++k) {
                dst[count++] = p[k];
            }
            p += 8;
        }
#endif
        if (p == end) {
            break;
        }
        if (*p < 0x80) {
            dst[count++] = *p++;
            continue;
        }
        const int length = utf8Sequence(p, static_cast<std::size_t>(end - p));
        if (length < 0) {
            m_pending = QByteArray(reinterpret_cast<const char*>(p), end - p);
            break;
        }
        if (length == 0) {
            dst[count++] = escaped(*p).unicode();
            ++p;
            continue;
        }
        char32_t c = *p & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (int k = 1; k < length; ++k) {
            c = (c << 6) | (p[k] & 0x3F);
        }
        p += length;
        if (c < 0x10000) {
            dst[count++] = static_cast<char16_t>(c);
        } else {
            dst[count++] = QChar::highSurrogate(c);
            dst[count++] = QChar::lowSurrogate(c);
        }
    }
    out.truncate(count);
    return out;
}

QString CharsetDecoder::decode(const char* data, qsizetype size)
{
    if (m_iconv == kNoIconv) {
        return decodeUtf8(data, size);
    }
    m_pending.append(data, size);
    QString text;
    QByteArray out;
    out.reserve(m_pending.size() * 2 + 16);
    char buffer[4096];
    char* in = m_pending.data();
    std::size_t inLeft = static_cast<std::size_t>(m_pending.size());
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(m_iconv, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<qsizetype>(outPtr - buffer));
        if (rc != static_cast<std::size_t>(-1)) {
            continue;
        }
        if (errno == E2BIG) {
            continue;
        }
        if (errno == EINVAL && inLeft < static_cast<std::size_t>(kMaxSequence)) {
            break; // an incomplete character: wait for the next piece
        }
        // An invalid byte (or an endless incomplete one): its own escape, then resynchronise after it.
        text += QString::fromUtf8(out);
        out.clear();
        text += escaped(static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
        iconv(m_iconv, nullptr, nullptr, nullptr, nullptr);
    }
    m_pending = QByteArray(in, static_cast<qsizetype>(inLeft));
    // iconv writes valid UTF-8 only.
    text += QString::fromUtf8(out);
    return text;
}

QString CharsetDecoder::finish()
{
    // Bytes of a character that never completed are undecodable, each its own.
    QString tail;
    for (const char byte : std::exchange(m_pending, QByteArray())) {
        tail += escaped(static_cast<unsigned char>(byte));
    }
    return tail;
}

} // namespace velmora
