/*
 * Checks decodePlainBase64 against Qt in two ways. Random data of every length up to 299 bytes is
 * encoded by Qt, wrapped into lines, and must decode to the same bytes. Malformed shapes must be
 * refused, so that another decoder can take them. Helpers adapt between QByteArray and the
 * decoder's span-and-vector interface.
 */
#include "message/Base64Decode.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using velmora::decodePlainBase64;

namespace {

// Turns the decoder's false into nullopt, so a refusal stays distinct from an empty result: size 0
// gives "\n", which must decode to an empty array.
std::optional<QByteArray> decoded(const QByteArray& text)
{
    std::vector<char> out;
    if (!decodePlainBase64({ text.constData(), static_cast<std::size_t>(text.size()) }, out)) {
        return std::nullopt;
    }
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

QByteArray lines(const QByteArray& text, int length, const QByteArray& end)
{
    QByteArray out;
    // Cuts the text into pieces of `length` characters, each followed by `end`; the last piece may
    // be shorter. For example, 10 characters at length 4 give lines of 4, 4 and 2. Empty text
    // gives empty output.
    for (qsizetype i = 0; i < text.size(); i += length) {
        out += text.mid(i, length) + end;
    }
    return out;
}

} // namespace

// Every length (so every padding), lines of several lengths, LF and CRLF: the bytes Qt's decoder gives.
TEST(Base64Decode, PlainShapesDecodeExactly)
{
    // A fixed seed makes every run decode the same data.
    QRandomGenerator random(7);
    for (int size = 0; size < 300; ++size) {
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data) {
            c = static_cast<char>(random.bounded(256));
        }
        const QByteArray text = data.toBase64();
        for (const int length : { 76, 64, 4 }) {
            for (const QByteArray& end : { QByteArray("\n"), QByteArray("\r\n") }) {
                const auto got = decoded(lines(text, length, end) + end);
                ASSERT_TRUE(got) << size << " " << length;
                EXPECT_EQ(*got, data) << size << " " << length;
            }
        }
    }
}

// Anything else is left to GMime's decoder, which skips what it does not know.
TEST(Base64Decode, OtherShapesAreRefused)
{
    for (const char* text : { "QUJD\nRA=", "QUJ\nDRA==\n", "QU JD\n", "QUJD\n\tQUJD\n", "QQ==\nQUJD\n", "Q===\n",
                              "QQ=A\n", "QU*D\n", "QUJD\rQUJD\n" }) {
        EXPECT_FALSE(decoded(QByteArray(text))) << text;
    }
    // Blank lines before and after whole groups are accepted and skipped.
    EXPECT_EQ(decoded(QByteArray("\n\nQUJD\n\n")), QByteArray("ABC"));
}
