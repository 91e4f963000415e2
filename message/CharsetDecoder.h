#pragma once

#include <QByteArray>
#include <QString>

#include <iconv.h>

namespace velmora {

// Turns text of a MIME charset into UTF-16 piece by piece, so a caller can stop once it has enough. Every
// charset GMime's iconv layer knows is accepted, and an unknown or missing charset is read as UTF-8. A byte that
// is not valid in the charset becomes a lone low surrogate of its own, U+DC00 plus the byte (as Python's
// "surrogateescape" does): no valid text decodes to one, so different bytes always give different text, where a
// shared U+FFFD would make "£ 100" and "¥ 100" in mislabelled bytes the same. Never throws on content.
class CharsetDecoder
{
public:
    explicit CharsetDecoder(const QByteArray& charset);
    ~CharsetDecoder();
    CharsetDecoder(const CharsetDecoder&) = delete;
    CharsetDecoder& operator=(const CharsetDecoder&) = delete;

    QString decode(const char* data, qsizetype size);
    // What an incomplete character left at the end of the input gives.
    QString finish();

    // The escape of an undecodable byte.
    static QChar escaped(unsigned char byte) { return QChar(char16_t(0xDC00 + byte)); }

private:
    QString decodeUtf8(const char* data, qsizetype size);

    iconv_t m_iconv;
    QByteArray m_charset;
    QByteArray m_pending;
};

} // namespace velmora
