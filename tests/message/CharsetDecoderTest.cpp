#include "message/CharsetDecoder.h"
#include "message/GMimeInit.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using velmora::CharsetDecoder;

namespace {

QString decodeInPieces(const QByteArray& charset, const QByteArray& bytes, QRandomGenerator& random)
{
    CharsetDecoder decoder(charset);
    QString text;
    for (qsizetype done = 0; done < bytes.size();) {
        const qsizetype n = std::min<qsizetype>(random.bounded(1, 40), bytes.size() - done);
        text += decoder.decode(bytes.constData() + done, n);
        done += n;
    }
    return text + decoder.finish();
}

// Bytes back from text: each escape is its byte, everything else its UTF-8 (for UTF-8 input) or its
// windows-1252 byte.
QByteArray undo(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF && !c.isHighSurrogate()) {
            bytes += static_cast<char>(c.unicode() - 0xDC00);
        } else {
            bytes += QString(c).toUtf8();
        }
    }
    return bytes;
}

} // namespace

// Valid UTF-8 reads as Qt reads it; any bytes, cut into pieces anywhere, read the same as whole, and the bytes can
// be told back from the text (so different bytes never give the same text).
TEST(CharsetDecoder, Utf8KeepsEveryBadByteApart)
{
    QRandomGenerator random(3);
    const QByteArray samples[] = { "plain ASCII text that is longer than sixteen bytes, twice over",
                                   "Z\xC3\xBC"
                                   "rich \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 end" };
    for (const QByteArray& sample : samples) {
        EXPECT_EQ(decodeInPieces("utf-8", sample, random), QString::fromUtf8(sample));
    }
    for (int round = 0; round < 500; ++round) {
        QByteArray bytes;
        const int size = random.bounded(0, 80);
        for (int i = 0; i < size; ++i) {
            // Mostly ASCII with runs long enough for the wide path, some 8-bit bytes, some valid sequences.
            const int kind = random.bounded(10);
            bytes += kind < 7 ? static_cast<char>(random.bounded(0x20, 0x7F))
                              : (kind < 9 ? static_cast<char>(random.bounded(0x80, 0x100)) : '\xC3');
        }
        CharsetDecoder whole("utf-8");
        QString text = whole.decode(bytes.constData(), bytes.size());
        text += whole.finish();
        ASSERT_EQ(decodeInPieces("utf-8", bytes, random), text) << bytes.toHex(' ').toStdString();
        ASSERT_FALSE(text.contains(QChar::ReplacementCharacter));
        const QString valid = QString::fromUtf8(bytes);
        if (!valid.contains(QChar::ReplacementCharacter)) {
            ASSERT_EQ(text, valid);
        } else {
            ASSERT_EQ(undo(text), bytes);
        }
    }
}

TEST(CharsetDecoder, UndefinedBytesOfOtherCharsetsAndUnknownCharsetsStayApart)
{
    velmora::ensureGMimeInitialised();
    QRandomGenerator random(5);
    // 0x81 is undefined in windows-1252 (what a Latin-1 label is read as).
    EXPECT_NE(decodeInPieces("iso-8859-1", "a\x81z", random), decodeInPieces("iso-8859-1", "a\x8Dz", random));
    EXPECT_EQ(decodeInPieces("iso-8859-1", "J\xF6rg", random), QStringLiteral("J\u00F6rg"));
    EXPECT_NE(decodeInPieces("x-no-such-charset", "\xC4\xE8\xE0", random),
              decodeInPieces("x-no-such-charset", "\xC4\xE8\xE1", random));
    EXPECT_NE(decodeInPieces("utf-8", "\xA3 100", random), decodeInPieces("utf-8", "\xA5 100", random));
}
