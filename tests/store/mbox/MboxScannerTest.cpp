/*
 * Tests for MboxScanner: where it splits a file into messages, when it trusts a Content-Length,
 * how its entries and digests stay the same however the input is cut into pieces, how a malformed
 * file becomes a defect with an offset and a reason, and how separator dates are read. scanWhole
 * builds a scanner with a look-ahead over the whole buffer from mboxPeekInto, feeds it in one call
 * and finishes it. messagesOf turns each entry back into the bytes it delimits, so most cases
 * compare plain byte strings.
 */
#include "store/mbox/MboxScanner.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Any separator needs a date after the first; this is the shortest one.
const QByteArray kDate = " Mon Jan 1 0:0 70";

// A string literal with every byte it holds, NUL bytes too.
template <std::size_t N> QByteArray literal(const char (&bytes)[N])
{
    // N counts the terminating NUL of the array, so N - 1 keeps every written byte and drops only
    // that one: literal("a\0b") has N = 4 and gives 3 bytes, where the const char* constructor
    // would stop at the first NUL.
    return QByteArray(bytes, N - 1);
}

MboxScanner scanWhole(const QByteArray& bytes, qint64 maxLine = kMaxMboxLineLength)
{
    // The look-ahead over the same bytes is what lets the scanner check a Content-Length; the
    // scanner built without one in the test below trusts no length.
    MboxScanner scanner(maxLine, 0, mboxPeekInto(bytes));
    scanner.feed(bytes.constData(), bytes.size());
    // Entries and defects are read only after finish, which is called once after the last feed.
    scanner.finish();
    return scanner;
}

// The messages' bytes as the scanner delimits them.
QList<QByteArray> messagesOf(const QByteArray& bytes)
{
    QList<QByteArray> out;
    const MboxScanner scanner = scanWhole(bytes);
    // The message after << is evaluated only when the expectation fails, so defect() is
    // dereferenced only when it holds a value.
    EXPECT_FALSE(scanner.defect()) << scanner.defect()->reason.toStdString();
    for (const MboxEntry& entry : scanner.entries()) {
        // Each message is the content after its separator line; in the first case below the blank
        // line before "From b" is framing, so the first message ends "body\n", not "body\n\n".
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
    // A "From " line splits only after a blank line and with a date: in the third case "From b"
    // follows "From here on", so it is text, and only "From c" splits; the blank line before "From
    // c" is framing.
    const Case cases[] = {
        { "two messages, LF",
          "From a Thu Nov 29 20:42:03 2001\nSubject: 1\n\nbody\n\nFrom b Thu Nov 29 20:42:03 2001\nSubject: 2\n\nx\n\n",
          { "Subject: 1\n\nbody\n", "Subject: 2\n\nx\n" } },
        { "CRLF lines",
          "From a Thu Nov 29 20:42:03 2001\r\nSubject: 1\r\n\r\nbody\r\n\r\nFrom b" + kDate
              + "\r\nSubject: 2\r\n\r\nx\r\n",
          { "Subject: 1\r\n\r\nbody\r\n", "Subject: 2\r\n\r\nx\r\n" } },
        { "From inside a paragraph is text",
          "From a\nSubject: 1\n\nline\nFrom here on\nFrom b" + kDate + "\n\nFrom c" + kDate + "\n\nx\n",
          { "Subject: 1\n\nline\nFrom here on\nFrom b" + kDate + "\n", "\nx\n" } },
        { "From without a date after a blank line is text",
          "From a\nSubject: 1\n\nPlease pay.\n\nFrom the desk of Alice\n\nFrom bob@example.org Thu Nov 29\n\n"
          "From b"
              + kDate + "\n\nx\n",
          { "Subject: 1\n\nPlease pay.\n\nFrom the desk of Alice\n\nFrom bob@example.org Thu Nov 29\n", "\nx\n" } },
        { "a separator at the very end, without its line end",
          "From a\nSubject: 1\n\ntext\n\nFrom b" + kDate,
          { "Subject: 1\n\ntext\n", "" } },
        { "text like a separator at the very end, without its line end",
          "From a\nSubject: 1\n\ntext\n\nFrom b",
          { "Subject: 1\n\ntext\n\nFrom b" } },
        { "quoted >From stays as it is in the file",
          "From a\nSubject: 1\n\n>From me\n\n>>From you\n",
          { "Subject: 1\n\n>From me\n\n>>From you\n" } },
        { "a Content-Length that lands elsewhere is not trusted",
          "From a\nContent-Length: 1\n\nlong body\n\nFrom b" + kDate + "\nContent-Length: 9999\n\nshort\n",
          { "Content-Length: 1\n\nlong body\n", "Content-Length: 9999\n\nshort\n" } },
        { "no newline at the end", "From a\nSubject: 1\n\nlast", { "Subject: 1\n\nlast" } },
        { "blank lines at the end: only the last is framing", "From a\n\nx\n\n\n", { "\nx\n\n" } },
        { "an empty message", "From a\n\nFrom b" + kDate + "\nS: 2\n", { "", "S: 2\n" } },
        { "From without a space is text", "From a\n\nFrom\n\nFrom:\n", { "\nFrom\n\nFrom:\n" } },
        { "NUL bytes are bytes of their message",
          literal("From a\n\nab\0cd\n\0\n\nFrom b") + kDate + literal("\nS\0: 2\n\n\0"),
          { literal("\nab\0cd\n\0\n"), literal("S\0: 2\n\n\0") } },
        { "empty file", "", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE attaches the case name to any failure inside this iteration.
        EXPECT_EQ(messagesOf(c.mbox), c.messages);
    }
}

// A Content-Length is trusted only where it ends on a separator line (after one line end, if any) or on the end of
// the file; then no line of the body is a separator, whatever it looks like.
TEST(MboxScanner, AContentLengthIsTrustedWhereItLandsOnASeparatorOrTheEnd)
{
    struct Case
    {
        const char* name;
        QByteArray mbox;
        QList<QByteArray> messages;
        // Marks the cases where the length must not change the split, so a scanner without a
        // look-ahead has to give the same messages.
        bool trusted;
    };
    // The body holds a separator after a blank line, so a trusted length is the only thing that
    // keeps it in one message.
    const QByteArray body = "one\n\nFrom x" + kDate + "\nlast\n"; // a separator line inside
    const QByteArray length = QByteArray::number(body.size());
    // One byte short, the length ends before the body's last line end; at the end of the file that
    // line end becomes framing, as the third case expects with body.chopped(1).
    const QByteArray shorter = QByteArray::number(body.size() - 1);
    // One byte long, the length runs past the end of the file, so it is not trusted and the file
    // splits at the "From x" inside the body, leaving "last\n" as a second message.
    const QByteArray longer = QByteArray::number(body.size() + 1);
    const Case cases[] = {
        { "lands on the blank line before a separator",
          "From a\nContent-Length: " + length + "\n\n" + body + "\nFrom b" + kDate + "\n\nx\n",
          { "Content-Length: " + length + "\n\n" + body, "\nx\n" },
          true },
        { "lands on the end of the file",
          "From a\nContent-Length: " + length + "\n\n" + body,
          { "Content-Length: " + length + "\n\n" + body },
          true },
        { "lands on a line end at the end of the file",
          "From a\nContent-Length: " + shorter + "\n\n" + body,
          { "Content-Length: " + shorter + "\n\n" + body.chopped(1) },
          true },
        { "lands on a separator that follows no blank line",
          "From a\nContent-Length: 4\n\none\nFrom b" + kDate + "\n\nx\n",
          { "Content-Length: 4\n\none\n", "\nx\n" },
          true },
        { "the body does not end its last line: the line end after it is framing",
          "From a\ncontent-length:\t2 \n\nxy\nFrom b" + kDate + "\n\nx\n",
          { "content-length:\t2 \n\nxy", "\nx\n" },
          true },
        { "an empty body",
          "From a\nContent-Length: 0\n\n\nFrom b" + kDate + "\n\nx\n",
          { "Content-Length: 0\n\n", "\nx\n" },
          true },
        { "CRLF",
          "From a\r\nContent-Length: 7\r\n\r\none\r\n\r\n\r\nFrom b" + kDate + "\r\n\r\nx\r\n",
          { "Content-Length: 7\r\n\r\none\r\n\r\n", "\r\nx\r\n" },
          true },
        { "lands on a From line without a date: not trusted",
          "From a\nContent-Length: 4\n\none\n\nFrom the desk\n\nFrom x" + kDate + "\nlast\n",
          { "Content-Length: 4\n\none\n\nFrom the desk\n", "last\n" },
          false },
        { "two line ends before the separator: not trusted",
          "From a\nContent-Length: 4\n\none\n\n\nFrom x" + kDate + "\n\nx\n",
          { "Content-Length: 4\n\none\n\n", "\nx\n" },
          false },
        { "past the end: not trusted",
          "From a\nContent-Length: " + longer + "\n\n" + body,
          { "Content-Length: " + longer + "\n\none\n", "last\n" },
          false },
        { "not a number: not trusted",
          "From a\nContent-Length: " + length + "x\n\n" + body,
          { "Content-Length: " + length + "x\n\none\n", "last\n" },
          false },
        { "a line too long to be a length: not trusted",
          "From a\nContent-Length: " + QByteArray(60, ' ') + length + "\n\n" + body,
          { "Content-Length: " + QByteArray(60, ' ') + length + "\n\none\n", "last\n" },
          false },
        { "in the body, not the header block: not a length",
          "From a\nS: 1\n\nContent-Length: 0\n" + body,
          { "S: 1\n\nContent-Length: 0\none\n", "last\n" },
          false },
        { "the first field counts",
          "From a\nContent-Length: " + length + "\nContent-Length: 1\n\n" + body,
          { "Content-Length: " + length + "\nContent-Length: 1\n\n" + body },
          true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messagesOf(c.mbox), c.messages);
        // Without a look ahead no length can be checked, and none is trusted: where one is not trusted, the file
        // splits as if it had none.
        MboxScanner blind;
        blind.feed(c.mbox.constData(), c.mbox.size());
        blind.finish();
        ASSERT_FALSE(blind.defect());
        QList<QByteArray> blindly;
        for (const MboxEntry& entry : blind.entries()) {
            blindly << c.mbox.mid(entry.contentStart, entry.size());
        }
        // For trusted cases only the look-ahead result is checked, against c.messages above.
        if (!c.trusted) {
            EXPECT_EQ(blindly, c.messages);
        }
    }
}

TEST(MboxScanner, AnyPiecesGiveTheSameMessagesAndDigests)
{
    QByteArray mbox;
    // Each pass adds two messages: a CRLF one with a quoted line and one of LF paragraphs with a
    // lone CR.
    for (int i = 0; i < 40; ++i) {
        mbox += "From sender" + QByteArray::number(i) + " Thu Nov 29 20:42:03 2001\r\nSubject: " + QByteArray::number(i)
            + "\r\n\r\n" + QByteArray(i * 7, 'x') + "\r\n>From quoted\r\n\r\n";
        // Paragraphs of many lines, a "From " line inside one, a line ending in a lone CR.
        mbox += "From paragraphs Thu Nov 29 20:42:03 2001\nSubject: p\n\n"
            + QByteArray("a line of text\n").repeated(i + 1) + "From inside\nlast\r\n" + QByteArray(i * 131, 'y')
            + "\rz\n\n";
    }
    // A short separator puts the next message's quoted line within a few bytes of the end of one without any.
    mbox += "From x" + kDate + "\n\nplain\n\nFrom y" + kDate + "\n>quoted\n\nFrom z" + kDate + "\nA: b\n\n>From body\n";
    // Messages whose Content-Length holds, with separator lines and NUL bytes inside; one whose length lies.
    const QByteArray held = "one\n\nFrom x" + kDate + literal("\n>From quoted\n\0 nul\n");
    for (int i = 0; i < 6; ++i) {
        mbox += "\nFrom held" + kDate + "\nSubject: held\nContent-Length: " + QByteArray::number(held.size()) + "\n\n"
            + held;
    }
    // Content-Length 3 is not trusted here, so this message is split at the "From x" inside held,
    // giving two entries.
    mbox += "\nFrom lies" + kDate + "\nContent-Length: 3\n\n" + held + "\n";
    const MboxScanner whole = scanWhole(mbox);
    // 91 is 40 pairs (80), the x, y and z messages (3), six held messages (6) and the lying
    // message together with the message split from its body (2).
    ASSERT_EQ(whole.entries().size(), 91U);
    for (std::size_t i = 0; i < whole.entries().size(); ++i) {
        const MboxEntry& entry = whole.entries()[i];
        // The digest is of the message's bytes alone, wherever they are.
        EXPECT_EQ(entry.digest, MboxDigest::of(mbox.constData() + entry.contentStart, std::size_t(entry.size())));
        // Only the first of each pair has a quoted line, which reading it must unquote; so has every trusted body.
        EXPECT_EQ(entry.quotedLines, i < 80 ? i % 2 == 0 : i != 80 && i != 89) << i;
        // The header digest is checked only where a header block was found, since headerEnd is 0
        // otherwise.
        if (entry.headerEnd != 0) {
            EXPECT_EQ(entry.headDigest,
                      MboxDigest::of(mbox.constData() + entry.contentStart,
                                     std::size_t(entry.headerEnd - entry.contentStart)))
                << i;
        }
    }
    // Entry 5 is the paragraphs message of i = 2: three text lines and 262 'y' bytes; the lone CR
    // stays inside its line and the final blank line is framing.
    EXPECT_EQ(mbox.mid(whole.entries()[5].contentStart, whole.entries()[5].size()),
              "Subject: p\n\n" + QByteArray("a line of text\n").repeated(3) + "From inside\nlast\r\n"
                  + QByteArray(2 * 131, 'y') + "\rz\n");
    // Entries 83 to 88 are the six held messages; their bodies run from headerEnd to end and match
    // held byte for byte, inner separator and NUL included.
    for (int i = 83; i < 89; ++i) {
        const MboxEntry& entry = whole.entries()[i];
        EXPECT_EQ(mbox.mid(entry.headerEnd, entry.end - entry.headerEnd), held) << i;
    }
    // Piece sizes from a single byte up to 1000 cut the file at every kind of place; each cut must
    // yield entries with the same bytes, quoted-line flags, header ends and header digests as the
    // single feed.
    for (const qsizetype piece : { 1, 2, 3, 5, 7, 20, 31, 64, 1000 }) {
        MboxScanner scanner(kMaxMboxLineLength, 0, mboxPeekInto(mbox));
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
    // Entries 2 and 4 are the first messages of passes 1 and 2, which differ in subject and
    // length, so equal digests would mean the digest ignores the bytes.
    EXPECT_NE(whole.entries()[2].digest, whole.entries()[4].digest);

    // A quoted line of the next message a few bytes past the end of one without any, at every alignment, taken
    // in one piece and in pieces too short for the widest search.
    for (int pad = 0; pad < 40; ++pad) {
        // Padding from 0 to 39 bytes moves the second message's quoted line across every alignment
        // relative to the first message's end.
        const QByteArray pair = "From x\n\n" + QByteArray(pad, 'a') + "plain\n\nFrom y" + kDate + "\n>quoted\n";
        // A piece of 20 bytes splits the pair across feeds; a piece of pair.size() feeds it whole.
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
    // Offsets are where the bad line begins: "From a\n\n" is 8 bytes; "From a\n\nshort\nline\n" is
    // 19; "From a\n" plus "Content-Length: 201\n" plus the blank line is 28.
    const Case cases[] = {
        { "no separator at the start", "Subject: hi\n\nFrom a\n", 0, "does not begin" },
        { "a blank first line", "\nFrom a\n", 0, "does not begin" },
        { "a line longer than the limit", "From a\n\n" + QByteArray(200, 'x') + "\n", 8, "longer than 100" },
        { "a long line inside a paragraph", "From a\n\nshort\nline\n" + QByteArray(200, 'x') + "\n", 19,
          "longer than 100" },
        { "a long line in a trusted body", "From a\nContent-Length: 201\n\n" + QByteArray(200, 'x') + "\n", 28,
          "longer than 100" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A limit of 100 keeps these cases short; the 200-byte lines exceed it.
        const MboxScanner scanner = scanWhole(c.mbox, 100);
        ASSERT_TRUE(scanner.defect());
        EXPECT_EQ(scanner.defect()->offset, c.offset);
        EXPECT_TRUE(scanner.defect()->reason.contains(QLatin1String(c.reason)))
            << scanner.defect()->reason.toStdString();
    }
}

TEST(MboxScanner, SeparatorDatesInTheirCommonForms)
{
    // Every expected date is in UTC; a numeric zone shifts it, so "+0200" gives 18:42:03 and
    // "-0500" gives 01:42:03 the next day.
    const QDateTime nov29 = QDateTime(QDate(2001, 11, 29), QTime(20, 42, 3), Qt::UTC);
    struct Case
    {
        QByteArray line;
        QDateTime expected;
    };
    // A missing seconds field reads as 0, hence addSecs(-3); two-digit years 01 and 99 read as
    // 2001 and 1999; a zone name alone leaves the time as written, and a numeric offset next to
    // one is applied.
    const Case cases[] = {
        { "From alice@example.org Thu Nov 29 20:42:03 2001", nov29 },
        { "From - Thu Nov 29 20:42:03 2001\r\n", nov29 },
        { "From MAILER-DAEMON Sat Jan  3 01:05:34 1996", QDateTime(QDate(1996, 1, 3), QTime(1, 5, 34), Qt::UTC) },
        { "From a@b Thu Nov 29 20:42:03 2001 +0200", nov29.addSecs(-7200) },
        { "From a@b Thu Nov 29 20:42:03 -0500 2001", nov29.addSecs(5 * 3600) },
        { "From a@b Thu Nov 29 20:42 2001", nov29.addSecs(-3) },
        { "From \"Some One\" Thu Nov 29 20:42:03 2001", nov29 },
        { "From alice@example.org  Thu Nov 29 20:42:03 2001", nov29 }, // as Dovecot writes it
        { "From a@b Thu Nov 29 20:42:03 MET DST 2001", nov29 },
        { "From a@b Thu Nov 29 20:42:03 2001 PST", nov29 },
        { "From a@b Thu Nov 29 20:42:03 PST 2001 +0100", nov29.addSecs(-3600) },
        { "From a@b Thu Nov 29 20:42:03 01", nov29 },
        { "From a@b Tue Jan  5 09:00:00 99 remote from uucp", QDateTime(QDate(1999, 1, 5), QTime(9, 0), Qt::UTC) },
        { "From Thu Nov 29 20:42:03 2001", nov29 }, // no sender at all
        { "From a@b", QDateTime() },
        { "From the desk of Alice", QDateTime() },
        { "From a@b Thu Feb 30 20:42:03 2001", QDateTime() },
        { "From a@b Thu Nov 29 25:42:03 2001", QDateTime() },
        { "From a@b Thu Nov 29 20:42:03 banana 2001", QDateTime() },
        { "From a@b Thu Nov 29 20:42:03 A B C 2001", QDateTime() },
        { "From a@b Thu Nov +29 20:42:03 2001", QDateTime() },
        { "From a@b Thu Nov 29 20:-4:03 2001", QDateTime() },
        { "From a@b Thu Nov 29 20:42:03", QDateTime() },
        { "From a@b Thu Nov 29 20:42:03 123", QDateTime() },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(separatorDate(c.line), c.expected) << c.line.constData();
        // In every case a "From " line counts as a separator exactly when a valid date is read
        // from it.
        EXPECT_EQ(isSeparatorLine(c.line), c.expected.isValid()) << c.line.constData();
    }
}
