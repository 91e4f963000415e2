/*
 * Tests reading a file-backed mail store. It covers how Maildir, Maildir++, nested Maildir and
 * .eml folder trees appear as folders with message counts, what is skipped as not a message, the
 * order messages come in, identifiers that stay the same across renames and reopening, refusal of
 * symbolic links, and a folder whose listing fails. describe renders a folder tree as text such as
 * "store(1)[Archive(1)[2023(2)]]", so a whole layout is compared as one string. A large-folder
 * test checks that counting and listing call the read-ahead callback regularly and still give one
 * overall order. The demo store in the source tree is read from end to end.
 */
#include "FileStoreTestSupport.h"

#include "store/file/FileStore.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// "Name(count)[child child]" for a folder and everything below it.
QString describe(const OEFolderPtr& folder)
{
    // The name is followed by the message count in parentheses. Children come in
    // GetFirstChild/GetNextChild order, separated by spaces inside brackets, and a folder without
    // children gets no brackets, for example "Inbox(2)[Family(1)]".
    QString text = folder->GetName() + QStringLiteral("(%1)").arg(folder->GetMessageCount());
    QStringList children;
    for (OEFolderPtr child = folder->GetFirstChild(); child; child = folder->GetNextChild()) {
        children << describe(child);
    }
    if (!children.isEmpty()) {
        text += QLatin1Char('[') + children.join(QLatin1Char(' ')) + QLatin1Char(']');
    }
    return text;
}

// Subjects in walk order, used by the ordering checks.
QStringList subjects(const OEFolderPtr& folder)
{
    QStringList list;
    for (OEMessagePtr m = folder->GetFirstMessage(); m; m = folder->GetNextMessage()) {
        list << m->GetSubject();
    }
    return list;
}

struct LayoutCase
{
    const char* name;
    std::vector<const char*> messageFiles; // relative paths holding a message
    std::vector<const char*> otherFiles; // relative paths holding something that is not a message
    // Folders created empty, to show which of them become visible folders.
    std::vector<const char*> emptyDirs;
    // The expected describe() output for the top folder.
    const char* tree;
};

class FileStoreLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(FileStoreLayout, ShowsFoldersAndCountsOnlyMessageFiles)
{
    const LayoutCase& layout = GetParam();
    QTemporaryDir dir;
    // The store sits in a subfolder named store, so the top folder is always called "store".
    const QString root = dir.path() + QStringLiteral("/store");
    QDir().mkpath(root);
    for (const char* path : layout.messageFiles) {
        writeFile(root, QString::fromUtf8(path), simpleMessage(path));
    }
    for (const char* path : layout.otherFiles) {
        writeFile(root, QString::fromUtf8(path), "not a message\n");
    }
    for (const char* path : layout.emptyDirs) {
        QDir().mkpath(root + QLatin1Char('/') + QString::fromUtf8(path));
    }
    const MailStorePtr store = openFileStore(root);
    const OEFolderPtr top = store->GetFirstFolder();
    ASSERT_TRUE(top);
    EXPECT_EQ(describe(top), QString::fromUtf8(layout.tree));
    // identity must equal the canonical path of the root, not the path as it was given.
    EXPECT_EQ(store->identity(), QFileInfo(root).canonicalFilePath());
}

// Maildir case: tmp files, hidden names, and index or cache files of other mail tools count as
// nothing, while a cur name ending in ":2," with no flags still counts, which gives 3. Maildir++
// case: a dotted name becomes a child only under an existing parent, so .Archive.2023 sits under
// Archive while .Lists.dev stays one folder. .Trash, with only cur, shows, but .notafolder does
// not. .eml tree: only .eml files count, in any letter case, hidden entries are skipped, and an
// empty Deleted Items still shows.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FileStoreLayout,
    ::testing::Values(
        LayoutCase { "Maildir",
                     { "cur/1600000001.a.host:2,S", "new/1600000002.b.host", "cur/1600000003.c.host:2," },
                     { "tmp/1600000004.d.host", "cur/.hidden", "dovecot.index", "dovecot-uidlist", "maildirfolder",
                       ".notmuch/xapian/record.glass", ".mu/cache" },
                     {},
                     "store(3)" },
        LayoutCase { "MaildirPlusPlus",
                     { "cur/1.a:2,S", ".Sent/cur/2.b:2,S", ".Archive/new/3.c", ".Archive.2023/cur/4.d:2,",
                       ".Archive.2023/cur/5.e:2,", ".Lists.dev/cur/6.f:2,", ".Entw&APw-rfe/cur/7.g:2,",
                       ".Q&-A/cur/8.h:2,", ".Bad&Zm9v-/cur/9.i:2," },
                     { ".Archive/dovecot.index.cache", ".Archive/maildirfolder", "courierimapuiddb" },
                     { "new", "tmp", ".Sent/new", ".Trash/cur", ".notafolder", "courierimapkeywords" },
                     // Names in modified UTF-7 are decoded; one that is not valid stays as it is.
                     "store(1)[Archive(1)[2023(2)] Bad&Zm9v-(1) Entwürfe(1) Lists.dev(1) Q&A(1) Sent(1) Trash(0)]" },
        LayoutCase { "NestedMaildir",
                     { "cur/1.a:2,S", "Archive/cur/2.b:2,S", "Archive/2023/new/3.c", "Archive/2023/new/4.d" },
                     { "Archive/2023/tmp/5.e" },
                     { "Archive/new", "Archive/2023/cur" },
                     "store(1)[Archive(1)[2023(2)]]" },
        LayoutCase { "EmlTree",
                     { "Inbox/a.eml", "Inbox/b.EML", "Inbox/Family/c.eml", "Sent Items/d.eml", "Projects/Alpha/e.eml",
                       "Projects/Beta/f.eml", "Projects/Beta/g.eml" },
                     { "Inbox/notes.txt", "Inbox/.hidden.eml", ".hidden/x.eml", "Inbox/winmail.dat", "folders.db" },
                     { "Deleted Items", "Inbox/.cache" },
                     "store(0)[Deleted Items(0) Inbox(2)[Family(1)] Projects(0)[Alpha(1) Beta(2)] Sent Items(1)]" }),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(FileStore, OpeningWhatIsNoFolderThrows)
{
    QTemporaryDir dir;
    // A missing path and a regular file both raise StoreError as soon as the store is opened.
    EXPECT_THROW(openFileStore(dir.path() + QStringLiteral("/missing")), StoreError);
    const QString file = writeFile(dir.path(), QStringLiteral("plain-file"), "x");
    EXPECT_THROW(openFileStore(file), StoreError);
}

TEST(FileStore, MessagesComeOldestFirstByDeliveryTimeThenName)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // Names sort differently from delivery times; the .eml folder orders by modification time.
    writeFile(root, QStringLiteral("cur/1700000300.z.host:2,S"), simpleMessage("third"));
    // This file's modification time is set well before the time in its name, so the two sources
    // disagree below.
    writeFile(root, QStringLiteral("new/1700000100.y.host"), simpleMessage("first"), 1650000000);
    writeFile(root, QStringLiteral("cur/1700000200.b.host:2,"), simpleMessage("second b"));
    writeFile(root, QStringLiteral("cur/1700000200.a.host:2,"), simpleMessage("second a"));
    writeFile(root, QStringLiteral("cur/no-time-in-name:2,S"), simpleMessage("by mtime"), 1600000000);
    writeFile(root, QStringLiteral("Eml/zz.eml"), simpleMessage("old eml"), 1500000000);
    writeFile(root, QStringLiteral("Eml/aa.eml"), simpleMessage("new eml"), 1500000500);
    writeFile(root, QStringLiteral("Eml/bb.eml"), simpleMessage("new eml b"), 1500000500);

    const MailStorePtr store = openFileStore(root);
    const OEFolderPtr top = store->GetFirstFolder();
    EXPECT_EQ(subjects(top), (QStringList { "by mtime", "first", "second a", "second b", "third" }));
    EXPECT_EQ(subjects(child(top, QStringLiteral("Eml"))), (QStringList { "old eml", "new eml", "new eml b" }));

    OEMessagePtr first = top->GetFirstMessage();
    OEMessagePtr second = top->GetNextMessage();
    // Creation time is the delivery time: it comes from the modification time for the file without
    // a time in its name, and from the name for the next file.
    EXPECT_EQ(first->GetCreationTime(), QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
    EXPECT_EQ(second->GetCreationTime(), QDateTime::fromSecsSinceEpoch(1700000100, Qt::UTC));
    EXPECT_EQ(first->GetLastModificationTime(), QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
    // The listing takes the delivery time from the name without looking at the file; the modification time is
    // still the file's.
    EXPECT_EQ(second->GetLastModificationTime(), QDateTime::fromSecsSinceEpoch(1650000000, Qt::UTC));
}

TEST(FileStore, ALargeFolderIsCountedAndListedWithInputHandledAndInTheSameOrder)
{
    // 20,000 files whose names do not sort the way their delivery times do, and runs of equal times, so that the
    // listing sorted in steps must give what one sort gives.
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/cur")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/new")));
    // Times are 1700000000 plus i*7919 mod 6000, so about three files share each second. For
    // example, i=1 gives 1700001919, and its name part is M4729, because 104729 mod 20000 is 4729.
    constexpr int kFiles = 20000;
    std::vector<std::pair<qint64, QString>> expected;
    for (int i = 0; i < kFiles; ++i) {
        const qint64 time = 1700000000 + (i * 7919) % 6000;
        // 104729 shares no factor with 20000, so the M part differs for every i, and no two names
        // clash even at equal times.
        const QString name = QStringLiteral("%1.M%2.host:2,").arg(time).arg((i * 104729) % kFiles);
        // One file in three goes to new/, so the listing has to merge both subfolders into one
        // order.
        const QString file = root + (i % 3 == 0 ? QStringLiteral("/new/") : QStringLiteral("/cur/")) + name;
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("Subject: " + QByteArray::number(i) + "\n\nx\n");
        expected.emplace_back(time, name);
    }
    // Pairs sort by time and then by name, which is the order the store must give.
    std::sort(expected.begin(), expected.end());

    const MailStorePtr store = openFileStore(root);
    const OEFolderPtr folder = store->GetFirstFolder();
    int pumps = 0;
    // The second argument is called during long work; counting its calls shows how often the store
    // handles input while counting and listing.
    folder->SetReadAhead({}, [&pumps] { ++pumps; });
    EXPECT_EQ(folder->GetMessageCount(), kFiles);
    // At least one call per 4096 entries: 20000/4096 is 4 in integer division.
    EXPECT_GE(pumps, kFiles / 4096);
    pumps = 0;
    OEMessagePtr message = folder->GetFirstMessage();
    // Two passes over the directory and two sorts in steps: input is handled every few thousand entries.
    EXPECT_GE(pumps, 2 * (kFiles / 4096) + 2 * (kFiles / 8192));
    std::size_t index = 0;
    bool inOrder = true;
    for (; message; message = folder->GetNextMessage(), ++index) {
        // messagePath maps the identifier back to its file. value_or gives an empty path for an
        // unknown identifier, and an empty path fails the endsWith check.
        const QString path = store->messagePath(message->GetID()).value_or(QString());
        // Matching the trailing "/name" ties each position to exactly one file, since all names
        // differ.
        inOrder = inOrder && index < expected.size() && path.endsWith(QLatin1Char('/') + expected[index].second);
    }
    EXPECT_EQ(index, expected.size());
    EXPECT_TRUE(inOrder);
}

TEST(FileStore, IdentifiersAreStableAndFindTheirObjects)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    writeFile(root, QStringLiteral("cur/1.a:2,S"), simpleMessage("one"));
    writeFile(root, QStringLiteral(".Work/cur/2.b:2,S"), simpleMessage("two"));
    writeFile(root, QStringLiteral(".Work/cur/3.c:2,S"), simpleMessage("three"));
    writeFile(root, QStringLiteral(".Work.Old/cur/4.d:2,S"), simpleMessage("four"));

    OEId workId = 0;
    OEId oldId = 0;
    {
        const MailStorePtr store = openFileStore(root);
        const OEFolderPtr top = store->GetFirstFolder();
        const OEFolderPtr work = child(top, QStringLiteral("Work"));
        ASSERT_TRUE(work);
        workId = work->GetID();
        oldId = child(work, QStringLiteral("Old"))->GetID();
        // A QSet collapses duplicates, so a size of 3 shows three distinct identifiers.
        QSet<OEId> folderIds { top->GetID(), workId, oldId };
        EXPECT_EQ(folderIds.size(), 3);
        for (const OEId id : folderIds) {
            EXPECT_GT(id, 0);
        }

        // Message identifiers: positive, distinct, and the same on a second walk of a fresh handle.
        std::vector<OEId> ids;
        for (OEMessagePtr m = work->GetFirstMessage(); m; m = work->GetNextMessage()) {
            ids.push_back(m->GetID());
        }
        ASSERT_EQ(ids.size(), 2U);
        EXPECT_NE(ids[0], ids[1]);
        const OEFolderPtr again = store->GetFolder(workId);
        // again is a separate handle for Work; its walk must give the same identifiers in the same
        // order.
        EXPECT_EQ(again->GetFirstMessage()->GetID(), ids[0]);
        EXPECT_EQ(again->GetNextMessage()->GetID(), ids[1]);
        EXPECT_EQ(again->GetMessage(ids[1])->GetSubject(), QStringLiteral("three"));
        EXPECT_FALSE(top->GetMessage(ids[1])) << "a message is found only in its own folder";
        // Unknown identifiers give null rather than throwing.
        EXPECT_FALSE(again->GetMessage(987654));
        EXPECT_FALSE(store->GetFolder(12345));

        // Renamed while open: the same identifier finds the folder under its new name.
        ASSERT_TRUE(QDir(root).rename(QStringLiteral(".Work.Old"), QStringLiteral(".Work.Older")));
        const OEFolderPtr renamed = store->GetFolder(oldId);
        ASSERT_TRUE(renamed);
        EXPECT_EQ(renamed->GetName(), QStringLiteral("Older"));
    }
    // After a restart and another rename the folders keep their identifiers.
    ASSERT_TRUE(QDir(root).rename(QStringLiteral(".Work"), QStringLiteral(".Job")));
    ASSERT_TRUE(QDir(root).rename(QStringLiteral(".Work.Older"), QStringLiteral(".Job.Old")));
    const MailStorePtr reopened = openFileStore(root);
    reopened->GetFirstFolder();
    ASSERT_TRUE(reopened->GetFolder(workId));
    EXPECT_EQ(reopened->GetFolder(workId)->GetName(), QStringLiteral("Job"));
    EXPECT_EQ(reopened->GetFolder(oldId)->GetName(), QStringLiteral("Old"));
}

TEST(FileStore, NeverFollowsSymbolicLinksOutOfTheStore)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/store");
    const QString outside = dir.path() + QStringLiteral("/outside");
    writeFile(root, QStringLiteral("Inbox/inside.eml"), simpleMessage("inside"));
    const QString secret = writeFile(outside, QStringLiteral("secret.eml"), simpleMessage("secret"));
    writeFile(outside, QStringLiteral("cur/1.x:2,S"), simpleMessage("secret maildir"));
    // Three links: a plain folder link and a Maildir++ dot-folder link, both pointing outside, and
    // an .eml file link to a message outside. None of them may show, which leaves only Inbox with
    // its one real file.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "/Linked").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "/.Linked").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(root + "/Inbox/link.eml").constData()),
              0);

    const MailStorePtr store = openFileStore(root);
    EXPECT_EQ(describe(store->GetFirstFolder()), QStringLiteral("store(0)[Inbox(1)]"));
}

TEST(FileStore, AFolderThatCannotBeListedFailsItsMessageWalk)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    writeFile(root, QStringLiteral("cur/1.a:2,S"), simpleMessage("one"));
    writeFile(root, QStringLiteral(".Box/cur/2.b:2,S"), simpleMessage("two"));
    const MailStorePtr store = openFileStore(root);
    const OEFolderPtr box = child(store->GetFirstFolder(), QStringLiteral("Box"));
    ASSERT_TRUE(box);
    // Running as root, permissions stop nothing: make the listing fail by putting a file where cur/ was.
    ASSERT_TRUE(QDir(root + "/.Box/cur").removeRecursively());
    writeFile(root, QStringLiteral(".Box/cur"), "not a directory");
    // Both walking and counting raise StoreError for that folder, while the root's own listing
    // still gives its one message.
    EXPECT_THROW(box->GetFirstMessage(), StoreError);
    EXPECT_THROW(box->GetMessageCount(), StoreError);
    EXPECT_EQ(subjects(store->GetFirstFolder()), QStringList { "one" });
}

} // namespace

namespace {

// Reads every message in a folder and its subfolders: subject, body through GetBody(102400),
// sender and size. For the first "cid:" reference in the HTML body, it looks up that inline part
// and expects a PNG. Returns the number of messages and adds to inlineImages.
int readAllMessages(const OEFolderPtr& folder, int& inlineImages)
{
    int count = 0;
    for (OEMessagePtr m = folder->GetFirstMessage(); m; m = folder->GetNextMessage()) {
        EXPECT_FALSE(m->GetSubject().isEmpty());
        EXPECT_FALSE(m->GetBody(102400).isEmpty()) << m->GetSubject().toStdString();
        EXPECT_FALSE(m->GetDisplayFrom().isEmpty());
        EXPECT_GT(m->GetSize(), 0);
        const QString html = m->GetHTMLBody();
        const qsizetype cid = html.indexOf(QStringLiteral("cid:"));
        if (cid >= 0) {
            // The content id runs from just after "cid:" to the next double quote, so
            // src="cid:logo" gives logo.
            const QString id = html.mid(cid + 4, html.indexOf(u'"', cid) - cid - 4);
            const auto part = m->GetInlinePart(id);
            EXPECT_TRUE(part && part->mimeType == "image/png") << id.toStdString();
            ++inlineImages;
        }
        ++count;
    }
    for (OEFolderPtr c = folder->GetFirstChild(); c; c = folder->GetNextChild()) {
        count += readAllMessages(c, inlineImages);
    }
    return count;
}

TEST(FileStore, DemoStoreReadsCompletely)
{
    const MailStorePtr store = openFileStore(QStringLiteral(VELMORA_SOURCE_DIR "/examples/demo-store"));
    const OEFolderPtr top = store->GetFirstFolder();
    EXPECT_EQ(top->GetName(), QStringLiteral("demo-store"));
    // The counts are stripped with the regular expression so that only the folder shape is
    // compared; the message total is checked below.
    EXPECT_EQ(describe(top).remove(QRegularExpression(QStringLiteral("\\(\\d+\\)"))),
              QStringLiteral("demo-store[Deleted Items Inbox[Family Newsletters] Projects[Alpha Beta] Sent Items]"));
    int inlineImages = 0;
    // The demo store holds 66 messages, and 2 of them reference an inline image from their HTML.
    EXPECT_EQ(readAllMessages(top, inlineImages), 66);
    EXPECT_EQ(inlineImages, 2);
}

} // namespace
