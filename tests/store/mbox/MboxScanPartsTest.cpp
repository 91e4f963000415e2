// The scan of a large mbox in parts on several threads must find exactly what one pass finds: the same messages
// with the same places, digests, dates and line ends, the same size, and the same defect where the file has one.
#include "store/mbox/MboxScanner.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace velmora;

namespace {

MboxScan scanInParts(const QByteArray& bytes, int parts, qint64 maxLine = kMaxMboxLineLength, const ScanPump& pump = {},
                     qsizetype headBudget = 0)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mbox"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    MboxScan scan = scanMboxFileInParts(fd, parts, maxLine, pump, headBudget);
    ::close(fd);
    return scan;
}

void expectSameScan(const MboxScan& parts, const MboxScan& whole)
{
    EXPECT_EQ(parts.size, whole.size);
    ASSERT_EQ(parts.defect.has_value(), whole.defect.has_value());
    if (whole.defect) {
        EXPECT_EQ(parts.defect->offset, whole.defect->offset);
        EXPECT_EQ(parts.defect->reason, whole.defect->reason);
        return;
    }
    ASSERT_EQ(parts.entries.size(), whole.entries.size());
    for (std::size_t i = 0; i < whole.entries.size(); ++i) {
        const MboxEntry& a = parts.entries[i];
        const MboxEntry& b = whole.entries[i];
        EXPECT_TRUE(a.sameBytes(b)) << "message " << i;
        EXPECT_EQ(a.next, b.next) << "message " << i;
        EXPECT_EQ(a.delivered, b.delivered) << "message " << i;
        EXPECT_EQ(a.crlf, b.crlf) << "message " << i;
    }
}

// Messages with LF and CRLF lines, empty ones, "From " lines inside paragraphs and after a quoted blank, "From "
// lines without a date after blank lines, NUL bytes, and messages whose Content-Length holds over separator lines
// or lies, so that every place a part may begin is tried somewhere.
QByteArray mixedMbox(int count)
{
    QByteArray mbox;
    for (int i = 0; i < count; ++i) {
        const QByteArray end = i % 3 == 0 ? "\r\n" : "\n";
        if (i % 11 == 3) {
            // As Dovecot writes it: the length holds, and nothing inside is quoted.
            const QByteArray body = "Dear Bob," + end + end + "From the desk of Alice" + end + end + "From alice"
                + QByteArray::number(i) + " Thu Nov 29 20:42:03 2001" + end + QByteArray(i * 7 % 300, 'd') + end;
            // Every seventh such message lies about its length, by a byte.
            const qsizetype length = body.size() + (i % 7 == 3 ? 1 : 0);
            mbox += "From dovecot" + QByteArray::number(i) + "  Thu Nov 29 20:42:03 2001" + end + "Subject: held" + end
                + "Content-Length: " + QByteArray::number(length) + end + end + body + end;
            continue;
        }
        mbox += "From sender" + QByteArray::number(i) + " Thu Nov 29 20:" + QByteArray::number(10 + i % 50) + ":03 2001"
            + end;
        if (i % 17 == 5) {
            mbox += end; // an empty message: the next separator follows its blank line
            continue;
        }
        mbox += "Subject: " + QByteArray::number(i) + end + end;
        for (int line = 0; line < i % 23; ++line) {
            mbox += QByteArray("text of line ") + QByteArray::number(line) + end;
        }
        mbox += "From inside a paragraph" + end + ">From quoted" + end + QByteArray(i * 13 % 900, 'x') + end;
        if (i % 5 == 2) {
            mbox += end + "From the desk of a sender" + end + QByteArray(1 + i % 4, '\0') + end;
        }
        mbox += end;
    }
    return mbox;
}

} // namespace

TEST(MboxScanParts, PartsFindWhatOnePassFinds)
{
    struct Case
    {
        const char* name;
        QByteArray mbox;
    };
    QByteArray oneMessage = "From a Thu Nov 29 20:42:03 2001\nSubject: big\n\n";
    for (int i = 0; i < 20000; ++i) {
        oneMessage += "From line " + QByteArray::number(i) + " inside one paragraph\n"; // no place to split
    }
    // One message whose length holds over the whole file, full of separator lines after blank lines: every part
    // but the first would begin inside its body.
    QByteArray lengthy;
    for (int i = 0; i < 20000; ++i) {
        lengthy += "\nFrom line" + QByteArray::number(i) + " Thu Nov 29 20:42:03 2001\nafter a blank line\n";
    }
    const QByteArray held = "From a Thu Nov 29 20:42:03 2001\nSubject: big\nContent-Length: "
        + QByteArray::number(lengthy.size()) + "\n\n" + lengthy + "\nFrom b Thu Nov 29 20:42:03 2001\n\nlast\n";
    const Case cases[] = {
        { "mixed", mixedMbox(700) },
        { "no blank line before any From inside", oneMessage },
        { "a body whose length holds over all the places a part could begin", held },
        { "no newline at the end", mixedMbox(300) + "From last Thu Nov 29 20:42:03 2001\nSubject: end\n\nno newline" },
        { "ends in blank lines", mixedMbox(300) + "\n\n\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MboxScan whole = scanInParts(c.mbox, 1);
        EXPECT_FALSE(whole.defect);
        EXPECT_EQ(whole.size, c.mbox.size());
        if (c.mbox.data() == held.data()) {
            EXPECT_EQ(whole.entries.size(), 2U);
        }
        for (const int parts : { 2, 3, 4, 7 }) {
            SCOPED_TRACE(parts);
            expectSameScan(scanInParts(c.mbox, parts), whole);
        }
    }
}

TEST(MboxScanParts, TheCallingThreadHandlesInputEveryMegabyteItScans)
{
    const QByteArray mbox = mixedMbox(8000);
    ASSERT_GT(mbox.size(), 4 * 1024 * 1024);
    const qint64 megabytes = mbox.size() / (1024 * 1024);
    const MboxScan whole = scanInParts(mbox, 1);
    for (const int parts : { 1, 2 }) {
        SCOPED_TRACE(parts);
        int pumps = 0;
        expectSameScan(scanInParts(mbox, parts, kMaxMboxLineLength, [&pumps] { ++pumps; }), whole);
        EXPECT_GE(pumps, megabytes / parts);
    }
}

TEST(MboxScanParts, ADefectInAnyPartIsTheOneOnePassReports)
{
    const QByteArray mixed = mixedMbox(600);
    QByteArray longLate = mixed;
    longLate.insert(longLate.indexOf("text of line", longLate.size() * 3 / 4), QByteArray(5000, 'y'));
    QByteArray longEarly = mixed;
    longEarly.insert(longEarly.indexOf("text of line", longEarly.size() / 5), QByteArray(5000, 'y'));
    QByteArray longLine = mixed;
    longLine.insert(longLine.indexOf("text of line", longLine.size() * 2 / 3), QByteArray(5000, 'y'));
    for (const QByteArray& mbox : { longLate, longEarly, longLine }) {
        const MboxScan whole = scanInParts(mbox, 1, 4000);
        ASSERT_TRUE(whole.defect);
        for (const int parts : { 2, 4 }) {
            SCOPED_TRACE(parts);
            expectSameScan(scanInParts(mbox, parts, 4000), whole);
        }
    }
}

// The header blocks a scan keeps are the file's bytes where its entries say, in whatever part they were met; a
// block too long to keep, one that never ends, and those past the room are not kept, and are read from the file.
TEST(MboxScanParts, KeptHeaderBlocksAreTheBytesOfTheFile)
{
    const QByteArray mbox = mixedMbox(400) + "From long Thu Nov 29 20:42:03 2001\nX-Long: "
        + QByteArray(kMaxKeptHead, 'h') + "\n\nbody\n\nFrom headless Thu Nov 29 20:42:03 2001\nSubject: no end\n\n"
        + "From first-blank Thu Nov 29 20:42:03 2001\n\nSubject: not a header\n";
    for (const qsizetype budget : { qsizetype(16) * 1024 * 1024, qsizetype(1024) }) {
        for (const int parts : { 1, 3 }) {
            SCOPED_TRACE(testing::Message() << budget << " bytes of room, " << parts << " parts");
            const MboxScan scan = scanInParts(mbox, parts, kMaxMboxLineLength, {}, budget);
            ASSERT_TRUE(scan.heads);
            ASSERT_FALSE(scan.defect);
            std::size_t kept = 0;
            for (std::size_t i = 0; i < scan.entries.size(); ++i) {
                const MboxEntry& entry = scan.entries[i];
                const qint64 length = entry.headerEnd - entry.contentStart;
                if (entry.headAt < 0) {
                    // With room to spare, only a block that is too long or never ends is left out.
                    EXPECT_TRUE(budget < 1024 * 1024 || entry.headerEnd == 0 || length > kMaxKeptHead) << i;
                    continue;
                }
                ++kept;
                ASSERT_NE(entry.headerEnd, 0) << i;
                ASSERT_LE(length, kMaxKeptHead) << i;
                ASSERT_LE(entry.headAt + length, budget) << i;
                EXPECT_EQ(QByteArray(scan.heads->data() + entry.headAt, length), mbox.mid(entry.contentStart, length))
                    << i;
            }
            const MboxEntry& longHead = scan.entries[scan.entries.size() - 3];
            EXPECT_EQ(longHead.headAt, -1);
            EXPECT_EQ(scan.entries[scan.entries.size() - 2].headAt, -1); // its blank line is the separator's
            EXPECT_GT(kept, 0U);
            if (budget < 1024 * 1024) {
                EXPECT_LT(kept, scan.entries.size() / 2);
            }
        }
    }
}
