// Where one message of an mbox ends and the next begins, as the programs that write and read such files see it:
// Dovecot for files that carry Content-Length fields and quote nothing, Python's mailbox module for quoted ones.
#include "MboxTestSupport.h"

#include <QTemporaryDir>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// The tail of every separator line built below, with its leading space, so that "From a" + kDate
// forms a whole separator line.
const QByteArray kDate = " Thu Nov 29 20:42:03 2001";
// The last paragraph of a letter, as Dovecot stores it: unquoted, after a blank line.
const QByteArray kDesk = "\nFrom the desk of Alice\nAlice Example, Accounts\n";

// Picks which outside reader gives the expected split: Dovecot for files with Content-Length
// fields and unquoted bodies, Python's mailbox module for quoted files.
enum class Oracle { Python, Dovecot };

// One mbox to check: a label for the trace, its oracle, a writer that makes the file, and the
// message count the oracle must report.
struct SplitCase
{
    const char* name;
    Oracle oracle;
    // Gets the full path of the file to make; it either hands messages to an oracle's writer or
    // writes fixed bytes.
    std::function<void(const QString& path)> write;
    std::size_t messages; // how many the oracle is expected to find, so that an oracle that read nothing fails
};

// Appends a Content-Length field whose value is given apart from the body, so it can lie. For
// example, length 5 with body "first paragraph\n…" claims only "first".
QByteArray withLength(const QByteArray& headers, const QByteArray& body, qint64 length)
{
    return headers + "Content-Length: " + QByteArray::number(length) + "\n\n" + body;
}

std::vector<SplitCase> splitCases()
{
    // Captures the mbox by value and returns a writer that splits the path into directory and file
    // name, as writeFile takes them.
    const auto bytes = [](QByteArray mbox) {
        return [mbox](const QString& path) { writeFile(QFileInfo(path).path(), QFileInfo(path).fileName(), mbox); };
    };
    // Holds a blank line followed by a line shaped like a separator, so the text stays one message
    // only where a Content-Length that covers it is honoured.
    const QByteArray heldBody = "first\n\nFrom x@example.org" + kDate + "\nlast line\n";
    // The explicit length of 34 is needed because the literal holds NUL bytes; building from the
    // pointer alone would stop at the first one.
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\n", 34);
    return {
        { "Dovecot: unquoted From lines in bodies, each message with its Content-Length", Oracle::Dovecot,
          [](const QString& path) {
              // The last two messages test a body without a final newline and an empty body, each
              // with the Content-Length that Dovecot writes.
              dovecotDeliver(path,
                             { simpleMessage("Invoice", "Please pay.\n" + kDesk),
                               simpleMessage("Reminder",
                                             "Still unpaid.\n\nFrom alice@example.org" + kDate
                                                 + "\nwas the separator line of a copy\n"),
                               simpleMessage("No newline at its end", "ends here"), simpleMessage("Empty", "") });
          },
          4 },
        { "mboxo as Python writes it", Oracle::Python,
          [](const QString& path) {
              oracleWrite(path,
                          { { {}, simpleMessage("Quoted", "Line\nFrom the start of a line\n>From quoted\n" + kDesk) },
                            { {}, simpleMessage("Dated", "text\n\nFrom bob@example.org" + kDate + "\nquoted\n") } });
          },
          2 },
        { "mboxrd", Oracle::Python,
          bytes("From a" + kDate + "\nSubject: rd\n\n>From once\n>>From twice\n\n>From x@example.org" + kDate
                + "\nstill the first\n\nFrom b" + kDate + "\nSubject: next\n\nbody\n\n"),
          2 },
        { "CRLF lines", Oracle::Dovecot,
          bytes("From a" + kDate + "\r\nSubject: crlf\r\n\r\nbody\r\n\r\nFrom the desk of Alice\r\n\r\nFrom b" + kDate
                + "\r\nSubject: two\r\n\r\nx\r\n\r\n"),
          2 },
        { "a NUL byte: a PNG sent without encoding between two letters", Oracle::Python,
          [png](const QString& path) {
              // The middle message is raw bytes with NULs between two ordinary letters, so the
              // split must pass over them.
              oracleWrite(path,
                          { { {}, simpleMessage("Before") },
                            { {}, "Subject: picture\nContent-Type: image/png\n\n" + png },
                            { {}, simpleMessage("After", "text\n" + kDesk) } });
          },
          3 },
        { "Content-Length too short", Oracle::Dovecot,
          bytes(withLength("From a" + kDate + "\nSubject: short\n", "first paragraph\n" + kDesk, 5) + "\nFrom b" + kDate
                + "\nSubject: b\n\nbody b\n\n"),
          2 },
        { "Content-Length too long: it ends inside the next separator line", Oracle::Dovecot,
          bytes(withLength("From a" + kDate + "\nSubject: long\n", "body a\n", 10) + "\nFrom b" + kDate
                + "\nSubject: b\n\nbody b\n\n"),
          2 },
        { "Content-Length past the end of the file", Oracle::Dovecot,
          bytes(withLength("From a" + kDate + "\nSubject: past\n", "body\n" + kDesk, 500) + "\n"), 1 },
        { "Content-Length that holds, to the end of the file", Oracle::Dovecot,
          bytes(withLength("From a" + kDate + "\nSubject: held\n", heldBody, heldBody.size()) + "\n"), 1 },
        { "Content-Length that holds, then a message without one", Oracle::Dovecot,
          bytes(withLength("From a" + kDate + "\nSubject: held\n", heldBody, heldBody.size()) + "\nFrom b" + kDate
                + "\nSubject: none\n\ntext\n\nFrom c@example.org" + kDate + "\nSubject: split\n\nc\n\n"),
          3 },
        { "the first of two Content-Length fields counts", Oracle::Dovecot,
          bytes("From a" + kDate + "\nSubject: holds first\nContent-Length: " + QByteArray::number(heldBody.size())
                + "\nContent-Length: 3\n\n" + heldBody + "\nFrom b" + kDate
                + "\nSubject: lies first\nContent-Length: 3\nContent-Length: " + QByteArray::number(heldBody.size())
                + "\n\n" + heldBody + "\n"),
          3 },
    };
}

// Returns the scan of the file read with `parts` as its part count; the descriptor is closed once
// the scan has returned, since only its result is used.
MboxScan scanFile(const QString& path, int parts)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    MboxScan scan = scanMboxFileInParts(fd, parts);
    ::close(fd);
    return scan;
}

} // namespace

TEST(MboxSplit, EveryMessageIsTheOneTheOracleReads)
{
    for (const SplitCase& c : splitCases()) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("Inbox"));
        c.write(path);
        std::vector<QByteArray> expected;
        // Dovecot's oracle gives bodies directly; Python's gives whole messages, so bodyOf cuts
        // off each header block and both sides compare as bodies.
        if (c.oracle == Oracle::Dovecot) {
            expected = dovecotBodies(path);
        } else {
            for (const OracleMessage& message : oracleRead(path)) {
                expected.push_back(bodyOf(message.raw));
            }
        }
        // Without this count, an oracle that read nothing would yield an empty list that a scanner
        // finding nothing also matches.
        ASSERT_EQ(expected.size(), c.messages) << "the oracle read another number of messages";

        const QByteArray file = readAll(path);
        const MboxScan whole = scanFile(path, 1);
        // The streamed reason is evaluated only when the assertion fails, that is, only when
        // defect holds a value.
        ASSERT_FALSE(whole.defect) << whole.defect->reason.toStdString();
        std::vector<QByteArray> ours;
        for (const MboxEntry& entry : whole.entries) {
            // An entry whose headerEnd is 0 counts as having no body and compares as empty, as
            // bodyOf gives for a message without a blank line.
            ours.push_back(entry.headerEnd == 0 ? QByteArray()
                                                : file.mid(entry.headerEnd, entry.end - entry.headerEnd));
        }
        EXPECT_EQ(ours, expected);

        // In parts, wherever they begin, the same.
        for (const int parts : { 2, 3, 5 }) {
            const MboxScan split = scanFile(path, parts);
            ASSERT_FALSE(split.defect);
            ASSERT_EQ(split.entries.size(), whole.entries.size()) << parts << " parts";
            for (std::size_t i = 0; i < whole.entries.size(); ++i) {
                // Each scan in parts must give the same entry bytes and the same next offset as
                // the single-part scan, for every message.
                EXPECT_TRUE(split.entries[i].sameBytes(whole.entries[i])) << parts << " parts, message " << i;
                EXPECT_EQ(split.entries[i].next, whole.entries[i].next) << parts << " parts, message " << i;
            }
        }
    }
}
