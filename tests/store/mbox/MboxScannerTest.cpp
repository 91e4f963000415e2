#include "store/mbox/MboxScanner.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

MboxScanner scanWhole(const QByteArray& bytes, qint64 maxLine = kMaxMboxLineLength)
{
    MboxScanner scanner(maxLine);
    scanner.feed(bytes.constData(), bytes.size());
    scanner.finish();
    return scanner;
}

// The messages' bytes as the scanner delimits them.
QList<QByteArray> messagesOf(const QByteArray& bytes)
{
    QList<QByteArray> out;
    const MboxScanner scanner = scanWhole(bytes);
    EXPECT_FALSE(scanner.defect()) << scanner.defect()->reason.toStdString();
    for (const MboxEntry& entry : scanner.entries()) {
        out << bytes.mid(entry.contentStart, entry.size());
    }
    return out;
}

} // namespace

TEST(MboxScanner, SplitsAtSeparatorLinesAfterABlankLineOnly)
{
    struct Case
    {
        const char* name;
        QByteArray mbox;
        QList<QByteArray> messages;
    };
    const Case cases[] = {
        { "two messages, LF",
          "From a Thu Nov 29 20:42:03 2001\nSubject: 1\n\nbody\n\nFrom b Thu Nov 29 20:42:03 2001\nSubject: 2\n\nx\n\n",
          { "Subject: 1\n\nbody\n", "Subject: 2\n\nx\n" } },
        { "CRLF lines",
          "From a Thu Nov 29 20:42:03 2001\r\nSubject: 1\r\n\r\nbody\r\n\r\nFrom b\r\nSubject: 2\r\n\r\nx\r\n",
          { "Subject: 1\r\n\r\nbody\r\n", "Subject: 2\r\n\r\nx\r\n" } },
        { "From inside a paragraph is text",
          "From a\nSubject: 1\n\nline\nFrom here on\n\nFrom b\n\nx\n",
          { "Subject: 1\n\nline\nFrom here on\n", "\nx\n" } },
        { "quoted >From stays as it is in the file",
          "From a\nSubject: 1\n\n>From me\n\n>>From you\n",
          { "Subject: 1\n\n>From me\n\n>>From you\n" } },
        { "Content-Length is not trusted",
          "From a\nContent-Length: 1\n\nlong body\n\nFrom b\nContent-Length: 9999\n\nshort\n",
          { "Content-Length: 1\n\nlong body\n", "Content-Length: 9999\n\nshort\n" } },
        { "no newline at the end", "From a\nSubject: 1\n\nlast", { "Subject: 1\n\nlast" } },
        { "blank lines at the end: only the last is framing", "From a\n\nx\n\n\n", { "\nx\n\n" } },
        { "an empty message", "From a\n\nFrom b\nS: 2\n", { "", "S: 2\n" } },
        { "From without a space is text", "From a\n\nFrom\n\nFrom:\n", { "\nFrom\n\nFrom:\n" } },
        { "empty file", "", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messagesOf(c.mbox), c.messages);
    }
}

TEST(MboxScanner, AnyPiecesGiveTheSameMessagesAndDigests)
{
    QByteArray mbox;
    for (int i = 0; i < 40; ++i) {
        mbox += "From sender" + QByteArray::number(i) + " Thu Nov 29 20:42:03 2001\r\nSubject: " + QByteArray::number(i)
            + "\r\n\r\n" + QByteArray(i * 7, 'x') + "\r\n>From quoted\r\n\r\n";
        // Paragraphs of many lines, a "From " line inside one, a line ending in a lone CR.
        mbox += "From paragraphs Thu Nov 29 20:42:03 2001\nSubject: p\n\n"
            + QByteArray("a line of text\n").repeated(i + 1) + "From inside\nlast\r\n" + QByteArray(i * 131, 'y')
            + "\rz\n\n";
    }
    // A short separator puts the next message's quoted line within a few bytes of the end of one without any.
    mbox += "From x\n\nplain\n\nFrom y\n>quoted\n\nFrom z\nA: b\n\n>From body\n";
    const MboxScanner whole = scanWhole(mbox);
    ASSERT_EQ(whole.entries().size(), 83U);
    for (std::size_t i = 0; i < whole.entries().size(); ++i) {
        const MboxEntry& entry = whole.entries()[i];
        // The digest is of the message's bytes alone, wherever they are.
        EXPECT_EQ(entry.digest, MboxDigest::of(mbox.constData() + entry.contentStart, std::size_t(entry.size())));
        // Only the first of each pair has a quoted line, which reading it must unquote.
        EXPECT_EQ(entry.quotedLines, i < 80 ? i % 2 == 0 : i != 80) << i;
        if (entry.headerEnd != 0) {
            EXPECT_EQ(entry.headDigest,
                      MboxDigest::of(mbox.constData() + entry.contentStart,
                                     std::size_t(entry.headerEnd - entry.contentStart)))
                << i;
        }
    }
    EXPECT_EQ(mbox.mid(whole.entries()[5].contentStart, whole.entries()[5].size()),
              "Subject: p\n\n" + QByteArray("a line of text\n").repeated(3) + "From inside\nlast\r\n"
                  + QByteArray(2 * 131, 'y') + "\rz\n");
    for (const qsizetype piece : { 1, 2, 3, 5, 7, 20, 31, 64, 1000 }) {
        MboxScanner scanner;
        for (qsizetype at = 0; at < mbox.size(); at += piece) {
            scanner.feed(mbox.constData() + at, std::min(piece, mbox.size() - at));
        }
        scanner.finish();
        ASSERT_EQ(scanner.entries().size(), whole.entries().size()) << piece;
        for (std::size_t i = 0; i < whole.entries().size(); ++i) {
            EXPECT_TRUE(scanner.entries()[i].sameBytes(whole.entries()[i])) << piece << " " << i;
            EXPECT_EQ(scanner.entries()[i].quotedLines, whole.entries()[i].quotedLines) << piece << " " << i;
            EXPECT_EQ(scanner.entries()[i].headerEnd, whole.entries()[i].headerEnd) << piece << " " << i;
            EXPECT_EQ(scanner.entries()[i].headDigest, whole.entries()[i].headDigest) << piece << " " << i;
        }
    }
    EXPECT_NE(whole.entries()[2].digest, whole.entries()[4].digest);

    // A quoted line of the next message a few bytes past the end of one without any, at every alignment, taken
    // in one piece and in pieces too short for the widest search.
    for (int pad = 0; pad < 40; ++pad) {
        const QByteArray pair = "From x\n\n" + QByteArray(pad, 'a') + "plain\n\nFrom y\n>quoted\n";
        for (const qsizetype piece : { qsizetype(20), pair.size() }) {
            MboxScanner scanner;
            for (qsizetype at = 0; at < pair.size(); at += piece) {
                scanner.feed(pair.constData() + at, std::min(piece, pair.size() - at));
            }
            scanner.finish();
            ASSERT_EQ(scanner.entries().size(), 2U);
            EXPECT_FALSE(scanner.entries()[0].quotedLines) << pad << " " << piece;
            EXPECT_TRUE(scanner.entries()[1].quotedLines) << pad << " " << piece;
        }
    }
}

TEST(MboxScanner, MalformedFilesAreDefectsWithWhereAndWhy)
{
    struct Case
    {
        const char* name;
        QByteArray mbox;
        qint64 offset;
        const char* reason;
    };
    const Case cases[] = {
        { "no separator at the start", "Subject: hi\n\nFrom a\n", 0, "does not begin" },
        { "a blank first line", "\nFrom a\n", 0, "does not begin" },
        { "binary junk", QByteArray("From a\n\nab\0cd\n", 14), 10, "NUL" },
        { "NUL in the first bytes of a line", QByteArray("From a\n\n\0\n", 10), 8, "NUL" },
        { "a line longer than the limit", "From a\n\n" + QByteArray(200, 'x') + "\n", 8, "longer than 100" },
        { "a long line inside a paragraph", "From a\n\nshort\nline\n" + QByteArray(200, 'x') + "\n", 19,
          "longer than 100" },
        { "NUL inside a paragraph", QByteArray("From a\n\nshort\nline\nab\0\n", 23), 21, "NUL" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MboxScanner scanner = scanWhole(c.mbox, 100);
        ASSERT_TRUE(scanner.defect());
        EXPECT_EQ(scanner.defect()->offset, c.offset);
        EXPECT_TRUE(scanner.defect()->reason.contains(QLatin1String(c.reason)))
            << scanner.defect()->reason.toStdString();
    }
}

TEST(MboxScanner, SeparatorDatesInTheirCommonForms)
{
    const QDateTime nov29 = QDateTime(QDate(2001, 11, 29), QTime(20, 42, 3), Qt::UTC);
    struct Case
    {
        QByteArray line;
        QDateTime expected;
    };
    const Case cases[] = {
        { "From alice@example.org Thu Nov 29 20:42:03 2001", nov29 },
        { "From - Thu Nov 29 20:42:03 2001\r\n", nov29 },
        { "From MAILER-DAEMON Sat Jan  3 01:05:34 1996", QDateTime(QDate(1996, 1, 3), QTime(1, 5, 34), Qt::UTC) },
        { "From a@b Thu Nov 29 20:42:03 2001 +0200", nov29.addSecs(-7200) },
        { "From a@b Thu Nov 29 20:42:03 -0500 2001", nov29.addSecs(5 * 3600) },
        { "From a@b Thu Nov 29 20:42 2001", nov29.addSecs(-3) },
        { "From \"Some One\" Thu Nov 29 20:42:03 2001", nov29 },
        { "From a@b", QDateTime() },
        { "From a@b Thu Feb 30 20:42:03 2001", QDateTime() },
        { "From a@b Thu Nov 29 25:42:03 2001", QDateTime() },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(separatorDate(c.line), c.expected) << c.line.constData();
    }
}
