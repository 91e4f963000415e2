/*
 * Tests that MboxStore reads a directory of mbox files, or a single mbox file, as a folder tree:
 * which files and directories become folders, the fields, sizes and times of each message,
 * attachment digests, and splits that agree with Python's mailbox module. It also tests how faults
 * are reported: malformed files, NUL bytes, bytes changed on disk after listing, and the one-shot
 * hand-over of cached header blocks. Each test builds its files inside the fixture's fresh
 * temporary directory, with oracleWrite or writeFile. It then opens them with MboxStore::open and
 * walks folders with GetFirstChild/GetNextChild and messages with messagesOf.
 */
#include "MboxTestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Each test gets its own temporary directory, removed with the fixture; path joins a relative name
// onto it.
class MboxStoreTest : public ::testing::Test
{
protected:
    QString path(const QString& relative) const { return dir.path() + QLatin1Char('/') + relative; }

    QTemporaryDir dir;
};

// The subjects of a folder's messages in walk order.
QStringList subjectsOf(const OEFolderPtr& folder)
{
    QStringList out;
    for (const OEMessagePtr& message : messagesOf(folder)) {
        out << message->GetSubject();
    }
    return out;
}

} // namespace

TEST_F(MboxStoreTest, ADirectoryOfMboxFilesIsAFolderTreeWithStableIdentifiers)
{
    const QString root = path(QStringLiteral("Local Folders"));
    // Archive.sbd holds the children of Archive, as the lookup of "2023" below shows. Projects.sbd
    // exists without any Projects file, yet Projects is still listed.
    QDir().mkpath(root + QStringLiteral("/Archive.sbd"));
    QDir().mkpath(root + QStringLiteral("/Projects.sbd"));
    // A plain directory without mbox files; it must not appear among the folder names.
    QDir().mkpath(root + QStringLiteral("/attachments"));
    oracleWrite(root + QStringLiteral("/Inbox"),
                { { "a@example.org Thu Nov 29 20:42:03 2001", simpleMessage("First") },
                  { "b@example.org Thu Nov 29 20:43:03 2001", simpleMessage("Second") } });
    oracleWrite(root + QStringLiteral("/Archive"), { { {}, simpleMessage("Old") } });
    oracleWrite(root + QStringLiteral("/Archive.sbd/2023"), { { {}, simpleMessage("Older") } });
    oracleWrite(root + QStringLiteral("/Projects.sbd/Alpha"), { { {}, simpleMessage("Alpha") } });
    // None of these must become folders: an index file, a text file not starting with a separator,
    // a lock file and a symlink. The zero-byte Empty file, however, is listed.
    writeFile(root, QStringLiteral("Inbox.msf"), "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
    writeFile(root, QStringLiteral("Empty"), "");
    writeFile(root, QStringLiteral("notes.txt"), "Not mail.\n");
    writeFile(root, QStringLiteral("attachments/picture.png"), "\x89PNG");
    writeFile(root, QStringLiteral("Inbox.lock"), "");
    ASSERT_EQ(::symlink("Inbox", QFile::encodeName(root + QStringLiteral("/Link")).constData()), 0);

    const auto store = MboxStore::open(root);
    const OEFolderPtr top = store->GetFirstFolder();
    EXPECT_EQ(top->GetName(), QStringLiteral("Local Folders"));
    // The root of a directory store is a folder that holds no messages of its own.
    EXPECT_EQ(top->GetMessageCount(), 0);
    QStringList names;
    for (OEFolderPtr child = top->GetFirstChild(); child; child = top->GetNextChild()) {
        names << child->GetName();
    }
    // Names come sorted, and only the four mbox-backed names appear.
    EXPECT_EQ(names, (QStringList { "Archive", "Empty", "Inbox", "Projects" }));
    EXPECT_EQ(subjectsOf(childNamed(top, QStringLiteral("Inbox"))), (QStringList { "First", "Second" }));
    EXPECT_EQ(subjectsOf(childNamed(childNamed(top, QStringLiteral("Archive")), QStringLiteral("2023"))),
              QStringList { "Older" });
    EXPECT_EQ(subjectsOf(childNamed(childNamed(top, QStringLiteral("Projects")), QStringLiteral("Alpha"))),
              QStringList { "Alpha" });
    EXPECT_EQ(childNamed(top, QStringLiteral("Empty"))->GetMessageCount(), 0);

    // Identifiers: positive, distinct, the same in a new session, and the same messages again on a second walk.
    std::map<QString, OEId> ids;
    for (OEFolderPtr child = top->GetFirstChild(); child; child = top->GetNextChild()) {
        EXPECT_GT(child->GetID(), 0);
        ids[child->GetName()] = child->GetID();
    }
    EXPECT_EQ(ids.size(), 4U);
    const OEFolderPtr inbox = childNamed(top, QStringLiteral("Inbox"));
    const OEId first = messagesOf(inbox).front()->GetID();
    // A second walk of the same folder gives its first message the same identifier.
    EXPECT_EQ(messagesOf(inbox).front()->GetID(), first);
    // A new store opened on the same root must give each folder, by name, the identifier it had
    // before.
    const OEFolderPtr again = MboxStore::open(root)->GetFirstFolder();
    for (OEFolderPtr child = again->GetFirstChild(); child; child = again->GetNextChild()) {
        EXPECT_EQ(child->GetID(), ids[child->GetName()]) << child->GetName().toStdString();
    }
    // The store's identity is the canonical path of its root.
    EXPECT_EQ(store->identity(), QFileInfo(root).canonicalFilePath());
}

TEST_F(MboxStoreTest, OneMboxFileIsAStoreAndOtherPathsSayWhatTheyAre)
{
    oracleWrite(path(QStringLiteral("inbox.mbox")), { { {}, simpleMessage("Only") } });
    const auto store = MboxStore::open(path(QStringLiteral("inbox.mbox")));
    const OEFolderPtr root = store->GetFirstFolder();
    // A single-file store is one folder named after the file, with no children.
    EXPECT_EQ(root->GetName(), QStringLiteral("inbox.mbox"));
    EXPECT_EQ(subjectsOf(root), QStringList { "Only" });
    EXPECT_EQ(root->GetFirstChild(), nullptr);
    EXPECT_TRUE(MboxStore::looksLikeMboxStore(path(QStringLiteral("inbox.mbox"))));
    // The directory that holds inbox.mbox is also taken for a store, since a file in it begins
    // with a separator line.
    EXPECT_TRUE(MboxStore::looksLikeMboxStore(dir.path()));

    writeFile(dir.path(), QStringLiteral("message.eml"), simpleMessage("Single"));
    QDir().mkpath(path(QStringLiteral("empty")));
    QDir().mkpath(path(QStringLiteral("maildir/cur")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo"))).constData(), 0600), 0);
    // Each expected error text is the path, a space, then this text, as the check below builds it.
    const std::pair<const char*, const char*> cases[] = {
        { "missing", "does not exist" },
        { "message.eml", "is a file but not an mbox: it does not begin with a \"From \" separator line" },
        { "empty", "is a directory without mbox files (no file in it begins with a \"From \" separator line)" },
        { "maildir", "is a Maildir folder, not a folder of mbox files" },
        { "fifo", "is a FIFO, not a mail store" },
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(MboxStore::looksLikeMboxStore(path(QLatin1String(name))));
        try {
            MboxStore::open(path(QLatin1String(name)));
            // Reached only when open returns instead of throwing StoreError.
            ADD_FAILURE() << "opened";
        } catch (const StoreError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()),
                      path(QLatin1String(name)) + QLatin1Char(' ') + QLatin1String(text));
        }
    }
}

TEST_F(MboxStoreTest, FieldsSizesAndTimesOfEachMessage)
{
    // A CRLF file written by hand, with mboxrd quoting, a first separator without a date and one with a zone.
    const QByteArray bob = "From: Bob <bob@example.org>\r\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n\r\nHi\r\n";
    const QByteArray alice = "From: Alice <alice@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: Quoted\r\n\r\n"
                             ">From the start\r\n>>From twice\r\n> From not quoted\r\n"
                             "said >From not quoted\r\n>From\r\n";
    // The first separator has no date and the second has a +0100 zone; messages are joined by a
    // CRLF blank line.
    const QByteArray mbox
        = "From bob@example.org\r\n" + bob + "\r\nFrom alice@example.org Thu Nov 29 20:42:03 2001 +0100\r\n" + alice;
    // The last argument sets the file time that the time checks below compare against.
    const QString file = writeFile(dir.path(), QStringLiteral("crlf"), mbox, 1600000000);
    const std::vector<OEMessagePtr> messages = messagesOf(MboxStore::open(file)->GetFirstFolder());
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[1]->GetSubject(), QStringLiteral("Quoted"));
    // One level of mboxrd quoting comes off only at a line start: ">From" becomes "From" and
    // ">>From" becomes ">From". "> From" and a mid-line ">From" stay as they are, and CRLF comes
    // back as LF.
    EXPECT_EQ(messages[1]->GetBody(kDefaultBodyLimit),
              QStringLiteral("From the start\n>From twice\n> From not quoted\nsaid >From not quoted\n>From\n"));
    EXPECT_EQ(messages[1]->GetDisplayFrom(), QStringLiteral("Alice"));
    EXPECT_EQ(messages[1]->GetDisplayTo(), QStringLiteral("Bob"));
    // The encoded Subject is decoded from its UTF-8 encoded word.
    EXPECT_EQ(messages[0]->GetSubject(), QStringLiteral("Grüße"));
    // Size: the message's bytes in the file, the separator line and the framing blank line not counted.
    EXPECT_EQ(messages[0]->GetSize(), bob.size());
    EXPECT_EQ(messages[1]->GetSize(), alice.size());
    // 20:42:03 at +0100 is 19:42:03 UTC.
    EXPECT_EQ(messages[1]->GetCreationTime(), QDateTime(QDate(2001, 11, 29), QTime(19, 42, 3), Qt::UTC));
    // The first separator has no date, so its creation time falls back to the file time.
    EXPECT_EQ(messages[0]->GetCreationTime(), QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
    EXPECT_EQ(messages[1]->GetLastModificationTime(), QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
}

// The same text with another attachment is another message; the same attachment encoded with other line
// lengths is the same one.
TEST_F(MboxStoreTest, AttachmentsCountInTheBody)
{
    // Builds one multipart message that differs only in the base64 text of its PDF attachment.
    const auto message = [](const char* base64) {
        return QByteArray("From a@example.org Thu Nov 29 20:42:03 2001\n"
                          "Subject: Report\nCc: Cy <cy@example.org>\nMIME-Version: 1.0\n"
                          "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
                          "--b\nContent-Type: text/plain\n\nSee the file.\n"
                          "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=\"q3.pdf\"\n"
                          "Content-Transfer-Encoding: base64\n\n")
            + base64 + "\n--b--\n\n";
    };
    const QString file = writeFile(
        dir.path(), QStringLiteral("reports"),
        message("JVBERi0xLjQKb25l") + message("JVBERi0xLjQKdHdv") + message("JVBERi0x\nLjQKb25l"), 1600000000);
    const std::vector<OEMessagePtr> messages = messagesOf(MboxStore::open(file)->GetFirstFolder());
    ASSERT_EQ(messages.size(), 3U);
    // The text part is alike, so the bodies match even though the attachments differ.
    EXPECT_EQ(messages[0]->GetBody(kDefaultBodyLimit), messages[1]->GetBody(kDefaultBodyLimit));
    EXPECT_FALSE(messages[0]->GetAttachmentDigest().isEmpty());
    EXPECT_NE(messages[0]->GetAttachmentDigest(), messages[1]->GetAttachmentDigest());
    EXPECT_EQ(messages[0]->GetAttachmentDigest(), messages[2]->GetAttachmentDigest());
    // The preview's header block names the copy and the attachment, as for a message file.
    const MessageHeaders headers = messages[1]->GetHeaders();
    EXPECT_EQ(headers.cc, QStringLiteral("Cy <cy@example.org>"));
    ASSERT_EQ(headers.attachments.size(), 1U);
    EXPECT_EQ(headers.attachments[0].name, QStringLiteral("q3.pdf"));
    // 16 base64 characters without padding give 16 × 3 / 4 = 12 bytes.
    EXPECT_EQ(headers.attachments[0].size, 12);
}

TEST_F(MboxStoreTest, SplitsAsPythonsMailboxModuleDoes)
{
    std::vector<OracleMessage> written;
    // Of the twelve messages, 0, 3, 6 and 9 get "From " lines in their bodies. Messages 1, 5 and 9
    // get a false Content-Length line and a line of 5000 + i 'z' characters. Message 5 then ends
    // up with an empty body.
    for (int i = 0; i < 12; ++i) {
        QByteArray body = "Line one\n";
        if (i % 3 == 0) {
            body += "From a line that Python quotes\n\nFrom after a blank line\n";
        }
        if (i % 4 == 1) {
            body += "Content-Length: 3\n" + QByteArray(5000 + i, 'z') + "\n";
        }
        if (i == 5) {
            body.clear();
        }
        written.push_back({ {}, numberedMessage(i, "Message " + QByteArray::number(i), body) });
    }
    const QString file = path(QStringLiteral("mixed"));
    oracleWrite(file, written);
    const std::vector<OracleMessage> python = oracleRead(file);
    const std::vector<OEMessagePtr> ours = messagesOf(MboxStore::open(file)->GetFirstFolder());
    ASSERT_EQ(ours.size(), python.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Sizes must match the raw length Python reports for each message, whatever "From " lines
        // or false Content-Length its body holds.
        EXPECT_EQ(ours[i]->GetSize(), python[i].raw.size()) << i;
        EXPECT_EQ(ours[i]->GetSubject(), QStringLiteral("Message %1").arg(i));
    }
    // The "From " line Python quoted when writing comes back unquoted.
    EXPECT_TRUE(ours[0]->GetBody(kDefaultBodyLimit).contains(QStringLiteral("\nFrom after a blank line\n")));
}

TEST_F(MboxStoreTest, AMalformedMboxIsListedButSkippedWithItsReason)
{
    oracleWrite(path(QStringLiteral("Good")), { { {}, simpleMessage("Fine") } });
    // A single line one byte longer than kMaxMboxLineLength.
    const QByteArray junk = "From a\n\nSubject: x\n\n" + QByteArray(kMaxMboxLineLength + 1, 'x') + "\n";
    writeFile(dir.path(), QStringLiteral("Junk"), junk);
    const auto store = MboxStore::open(dir.path());
    const OEFolderPtr bad = childNamed(store->GetFirstFolder(), QStringLiteral("Junk"));
    ASSERT_NE(bad, nullptr);
    try {
        // The fault shows when messages are read, not when the store opens, so the folder is still
        // listed.
        bad->GetFirstMessage();
        ADD_FAILURE() << "read a malformed mbox";
    } catch (const StoreError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("a line is longer than"))) << error.what();
    }
    EXPECT_THROW(bad->GetMessageCount(), StoreError);
    EXPECT_EQ(subjectsOf(childNamed(store->GetFirstFolder(), QStringLiteral("Good"))), QStringList { "Fine" });
    // A failed read leaves the file's bytes untouched.
    EXPECT_EQ(readAll(path(QStringLiteral("Junk"))), junk);
}

// A NUL byte is the problem of the message that holds it, never of its folder: the others are read as ever, the
// message itself is read from its bytes or refused with a reason that says where it is, and a removal copies the
// bytes of the messages it keeps as they are.
TEST_F(MboxStoreTest, ANulByteIsOneMessagesProblem)
{
    // Explicit lengths here and for the Order message keep the NUL bytes, which a plain literal
    // would cut off.
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\n", 21);
    const std::vector<OracleMessage> written {
        { {}, simpleMessage("First") },
        { {}, QByteArray("Subject: Order\0 #1\n\nbody\n", 25) },
        { {}, "Subject: Picture\nContent-Type: image/png\n\n" + png },
        { {}, simpleMessage("Last") },
    };
    const QString file = path(QStringLiteral("Inbox"));
    oracleWrite(file, written);
    const QByteArray original = readAll(file);
    // One NUL is in the Order subject; the rest are in the picture's bytes.
    ASSERT_EQ(original.count('\0'), 7) << "the writer kept every NUL byte";
    const std::vector<OracleMessage> python = oracleRead(file);
    const auto store = MboxStore::open(file);
    const std::vector<OEMessagePtr> messages = messagesOf(store->GetFirstFolder());
    ASSERT_EQ(messages.size(), 4U);
    EXPECT_EQ(messages[0]->GetSubject(), QStringLiteral("First"));
    EXPECT_EQ(messages[3]->GetSubject(), QStringLiteral("Last"));
    EXPECT_EQ(messages[2]->GetSubject(), QStringLiteral("Picture"));
    // Offset of the second message's separator: the first blank line followed by "From ", plus 2
    // to skip the two newlines.
    const qsizetype second = original.indexOf("\n\nFrom ") + 2;
    try {
        // A NUL in the header block throws MessageError, whose text names the NUL and the
        // separator's byte offset in this file.
        messages[1]->GetSubject();
        ADD_FAILURE() << "keyed a header block with a NUL byte";
    } catch (const MessageError& error) {
        const QString reason = QString::fromUtf8(error.what());
        EXPECT_TRUE(reason.contains(QStringLiteral("NUL"))) << error.what();
        EXPECT_TRUE(reason.contains(QStringLiteral("at byte %1 of %2").arg(second).arg(file))) << error.what();
    }

    // The message with the header NUL goes; the picture's bytes stay as they were.
    const std::vector<RemovalOutcome> outcomes = store->GetFirstFolder()->DeleteMessages({ messages[1]->GetID() }, 1);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0].state, RemovalOutcome::State::Removed) << outcomes[0].reason.toStdString();
    // Offset of the picture's separator; the file after removal must be the original without the
    // bytes from second up to third.
    const qsizetype third = original.indexOf("\n\nFrom ", second) + 2;
    EXPECT_EQ(readAll(file), original.left(second) + original.mid(third));
    // Python must read the three kept messages exactly as it read them before the removal.
    EXPECT_EQ(oracleRead(file), (std::vector<OracleMessage> { python[0], python[2], python[3] }));
}

TEST_F(MboxStoreTest, BytesChangedUnderAListedMessageAreAnErrorNotOtherFields)
{
    // Another program rewrites the file in place, same length: the listed message is no longer there. Its time may
    // change, or not (a program that keeps it, or a file system whose clock does not tick within the second).
    for (const bool keepTime : { false, true }) {
        SCOPED_TRACE(keepTime ? "time kept" : "new time");
        const QString file = path(keepTime ? QStringLiteral("Kept") : QStringLiteral("Inbox"));
        oracleWrite(file, { { {}, simpleMessage("Original") }, { {}, simpleMessage("Second") } });
        struct stat before = {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
        const auto store = MboxStore::open(file);
        const std::vector<OEMessagePtr> listed = messagesOf(store->GetFirstFolder());
        ASSERT_EQ(listed.size(), 2U);
        QByteArray bytes = readAll(file);
        // "Original" and "Replaced" have the same length, so every offset from the listing still
        // falls in the file.
        bytes.replace("Original", "Replaced");
        writeFile(dir.path(), QFileInfo(file).fileName(), bytes, 1600000000);
        if (keepTime) {
            // Puts back the access and modification times from before the rewrite, so only the
            // bytes tell of the change.
            const struct timespec times[2] = { before.st_atim, before.st_mtim };
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
        }
        // Reading the changed message throws rather than returning fields of the replaced text.
        EXPECT_THROW(listed[0]->GetSubject(), StoreError);
        EXPECT_THROW(listed[0]->GetBody(100), StoreError);
        EXPECT_FALSE(listed[0]->StillPresent());
        // The untouched second message still reads normally.
        EXPECT_TRUE(listed[1]->StillPresent());
        EXPECT_EQ(listed[1]->GetSubject(), QStringLiteral("Second"));
    }
}

// The header blocks a scan keeps are held for one folder at a time, and handed to one walk: counting every folder
// of a large store does not keep all their blocks.
TEST_F(MboxStoreTest, OnlyTheLatestScanKeepsItsHeaderBlocks)
{
    const QString root = path(QStringLiteral("Local Folders"));
    QDir().mkpath(root);
    for (const char* name : { "Inbox", "Sent", "Archive" }) {
        oracleWrite(root + QLatin1Char('/') + QLatin1String(name), { { {}, simpleMessage(name) } });
    }
    const auto store = MboxStore::open(root);
    const OEId top = store->GetFirstFolder()->GetID();
    std::vector<OEId> ids;
    // Each snapshot scans another folder, replacing the header blocks the previous scan kept.
    for (const OEId id : store->childIds(top)) {
        ids.push_back(id);
        ASSERT_EQ(store->snapshot(id)->entries.size(), 1U);
    }
    ASSERT_EQ(ids.size(), 3U);
    // Earlier folders' blocks are gone once a later folder has been scanned.
    EXPECT_FALSE(store->takeHeads(ids[0], store->snapshot(ids[0])));
    EXPECT_FALSE(store->takeHeads(ids[1], store->snapshot(ids[1])));
    const auto last = store->snapshot(ids[2]);
    EXPECT_TRUE(store->takeHeads(ids[2], last));
    // The latest blocks are handed over once only; a second take gets nothing.
    EXPECT_FALSE(store->takeHeads(ids[2], last)); // once
}

// A reader that needs the header fields alone reads the header block the scan found; whenever the block cannot
// be read that way the whole message is read, and the fields are the same either way.
TEST_F(MboxStoreTest, HeaderFieldsReadFromTheHeaderBlockAreThoseOfTheWholeMessage)
{
    struct Case
    {
        const char* name;
        QByteArray message;
        QByteArray head; // what the header block read gives; empty when the whole message is read
    };
    // The head ends at the first blank line, which it includes, so the folded subject's second
    // blank line is body. Cases with no body, a blank or CR LF first line, or a quoted body line
    // expect an empty head.
    const Case cases[] = {
        { "LF", "Subject: one\nTo: A <a@example.org>\n\nbody\n", "Subject: one\nTo: A <a@example.org>\n\n" },
        { "CRLF", "Subject: two\r\nFrom: B <b@example.org>\r\n\r\nbody\r\n",
          "Subject: two\r\nFrom: B <b@example.org>\r\n\r\n" },
        { "folded subject", "Subject: a\n long one\n\n\nbody\n", "Subject: a\n long one\n\n" },
        { "no body", "Subject: three\n", "" },
        { "blank first line", "\nSubject: not a header\n", "" },
        { "CR LF first line", "\r\nSubject: four\n\nbody\n", "" },
        { "a quoted line", "Subject: five\n\n>From here\n", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("box"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A blank line and a second separator follow the message, so the scan finds two entries
        // and the first ends where the message does.
        out.write("From a@example.org Thu Nov 29 20:42:03 2001\n" + c.message
                  + "\nFrom b Thu Nov 29 20:42:03 2001\n\n");
        out.close();
        MboxPlace place;
        place.fd = std::make_shared<UniqueFd>(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(place.fd->get(), 0);
        ASSERT_EQ(::fstat(place.fd->get(), &place.info), 0);
        const MboxScan scan = scanMboxFile(place.fd->get(), kMaxMboxLineLength, {}, 1024);
        ASSERT_EQ(scan.entries.size(), 2U);
        place.entry = scan.entries[0];
        place.path = QFile::encodeName(file);
        const QByteArray bytes = readMboxMessage(place);

        const std::optional<QByteArray> head = readMboxMessageHead(place);
        EXPECT_EQ(head.value_or(QByteArray()), c.head);
        // The same from the copy the scan kept of the block.
        place.heads = scan.heads;
        EXPECT_EQ(readMboxMessageHead(place).value_or(QByteArray()), c.head);
        FieldNeeds needs;
        needs.headers = true;
        const ParsedMessage whole = readMessageBytes(bytes, needs);
        // With no head, the whole bytes are parsed again, so the fields are compared in every
        // case.
        const ParsedMessage fromHead = readMessageBytes(head.value_or(bytes), needs);
        EXPECT_EQ(fromHead.subject, whole.subject);
        EXPECT_EQ(fromHead.displayTo, whole.displayTo);
        EXPECT_EQ(fromHead.displayFrom, whole.displayFrom);
    }
}
