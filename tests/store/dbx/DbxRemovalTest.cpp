/*
 * Tests removing messages from a .dbx store by checking the files on disk afterwards. In these
 * tests, flag 1 of DeleteMessages deletes for good and flag 0 moves the messages into Deleted
 * Items. The fixture writes Folders.dbx and the Inbox and Deleted Items files with the shared
 * writer helpers. Each test opens the store, lists a folder to get message ids, and calls
 * DeleteMessages, sometimes under a RemovalLock. Results are checked three ways: the independent
 * undbx reader, raw record fields, and the counts in Folders.dbx. Further cases cover refusing
 * changed or broken files, one removal at a time, and which message handles stay present.
 */
#include "DbxTestSupport.h"

#include "store/dbx/DbxStore.h"

#include <sys/stat.h>

using namespace velmora;
using namespace velmora::dbx;
using namespace velmora::dbx::test;

namespace {

// Collects ids in the order the folder's first/next iteration yields them, so comparing these
// lists also checks that kept messages keep their order.
std::vector<OEId> listIds(IOEFolder& folder)
{
    std::vector<OEId> ids;
    for (OEMessagePtr m = folder.GetFirstMessage(); m; m = folder.GetNextMessage()) {
        ids.push_back(m->GetID());
    }
    return ids;
}

// Looks only at direct children of the store's first folder, the root, and returns nullptr when no
// child has the name, so a nested folder is never found here.
OEFolderPtr child(MailStore& store, const QString& name)
{
    const OEFolderPtr root = store.GetFirstFolder();
    for (OEFolderPtr folder = root->GetFirstChild(); folder; folder = root->GetNextChild()) {
        if (folder->GetName() == name) {
            return folder;
        }
    }
    return nullptr;
}

// Every field of every record but the text pointer, in file order.
std::vector<std::vector<IndexedInfo::Field>> recordFields(const QString& path)
{
    std::vector<std::vector<IndexedInfo::Field>> out;
    const DbxFile file(QFile::encodeName(path));
    for (const MessageRecord& record : file.records(0)) {
        std::vector<IndexedInfo::Field> fields;
        for (const IndexedInfo::Field& f : record.info->fields()) {
            // The text pointer is left out because a rewrite moves the texts, while every other
            // field of a kept record must come through unchanged.
            if (f.id != kMessageText) {
                fields.push_back(f);
            }
        }
        out.push_back(fields);
    }
    return out;
}

// Opens Folders.dbx afresh on each call, so it sees what the last rewrite left on disk. Records
// that failed to parse are skipped. The result is nullopt when no record has the folder index.
std::optional<std::uint32_t> folderCount(const QString& directory, std::uint32_t index)
{
    const DbxFile list(QFile::encodeName(directory + QStringLiteral("/Folders.dbx")));
    for (const MessageRecord& record : list.records(0)) {
        if (record.info && record.info->number(kFolderIndex) == index) {
            return record.info->number(kFolderMessages);
        }
    }
    return std::nullopt;
}

// Six Inbox messages received on days 1 to 6 and one Deleted Items message on day 20. The counts 6
// and 1 in Folders.dbx match the files, and folderCount looks them up by the indexes 1 and 4.
class DbxRemoval : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 6; ++i) {
            // One message longer than a block, so texts of several blocks are carried over too.
            const QByteArray body = i == 2 ? QByteArray("long ").repeated(400) : "body " + QByteArray::number(i);
            inbox.push_back({ mail("Subject " + QByteArray::number(i), body), at(1 + i) });
        }
        trash = { { mail("Thrown away", "earlier"), at(20) } };
        writeFolders(dir.path(),
                     { { 0, -1, QStringLiteral("Local Folders"), {} },
                       { 1, 0, QStringLiteral("Inbox"), QStringLiteral("Inbox.dbx"), SpecialFolder::Inbox, 6 },
                       { 4, 0, QStringLiteral("Deleted Items"), QStringLiteral("Deleted Items.dbx"),
                         SpecialFolder::DeletedItems, 1 } });
        writeMessages(inboxPath(), inbox);
        writeMessages(trashPath(), trash);
    }

    QString inboxPath() const { return dir.filePath(QStringLiteral("Inbox.dbx")); }
    QString trashPath() const { return dir.filePath(QStringLiteral("Deleted Items.dbx")); }
    // Builds an expected set from fixture positions, in the order given, e.g. pick(inbox, {0, 2})
    // gives messages 0 and 2.
    std::vector<TestMessage> pick(const std::vector<TestMessage>& from, std::initializer_list<int> which)
    {
        std::vector<TestMessage> out;
        for (const int i : which) {
            out.push_back(from[std::size_t(i)]);
        }
        return out;
    }

    QTemporaryDir dir;
    std::vector<TestMessage> inbox;
    std::vector<TestMessage> trash;
};

} // namespace

TEST_F(DbxRemoval, DeletingForGoodLeavesExactlyTheKeptMessagesAndOneBackup)
{
    const auto store = DbxStore::open(dir.path());
    const OEFolderPtr folder = child(*store, QStringLiteral("Inbox"));
    const std::vector<OEId> ids = listIds(*folder);
    ASSERT_EQ(ids.size(), 6U);
    const auto before = recordFields(inboxPath());
    const QByteArray original = readAll(inboxPath());

    // writeWith creates files with mode 0600, so setting 0644 here lets the later mode check tell
    // a kept mode from the rewrite's own.
    ASSERT_EQ(::chmod(QFile::encodeName(inboxPath()).constData(), 0644), 0);
    // The lock is held for the whole first run and released before a second one is taken.
    std::unique_ptr<RemovalLock> run = store->LockForRemoval();
    // Removes the second and fourth messages for good, so positions 0, 2, 4 and 5 must remain.
    const std::vector<RemovalOutcome> outcomes = folder->DeleteMessages({ ids[1], ids[3] }, 1);
    ASSERT_EQ(outcomes.size(), 2U);
    for (const RemovalOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.state, RemovalOutcome::State::Removed) << outcome.reason.toStdString();
    }
    EXPECT_EQ(undbxMessages(inboxPath()), sortedTexts(pick(inbox, { 0, 2, 4, 5 })));
    EXPECT_EQ(readAll(inboxPath() + QStringLiteral(".bak")), original);
    struct stat rewritten = {};
    ASSERT_EQ(::stat(QFile::encodeName(inboxPath()).constData(), &rewritten), 0);
    EXPECT_EQ(rewritten.st_mode & 07777, 0644U) << "the rewritten file keeps the original's mode";
    // Every kept record holds the same fields as before; only where its text lies has changed.
    const auto after = recordFields(inboxPath());
    EXPECT_EQ(after, (std::vector { before[0], before[2], before[4], before[5] }));
    // The Inbox count in Folders.dbx drops from 6 to 4.
    EXPECT_EQ(folderCount(dir.path(), 1), 4U);
    // The kept messages keep their identifiers and are still present; the removed ones are gone.
    EXPECT_EQ(listIds(*folder), (std::vector { ids[0], ids[2], ids[4], ids[5] }));
    EXPECT_TRUE(folder->GetMessage(ids[0])->StillPresent());
    EXPECT_EQ(folder->GetMessage(ids[1]), nullptr);
    // No hidden file matching the pattern may be left in the store's directory after the run.
    EXPECT_TRUE(QDir(dir.path()).entryList({ QStringLiteral(".*velmora*") }, QDir::Files | QDir::Hidden).isEmpty());

    // A second removal run keeps one generation of backup: the file as it was before that run.
    run.reset();
    run = store->LockForRemoval();
    // The file as the first run left it; after the second run the backup must equal this and no
    // longer the original.
    const QByteArray second = readAll(inboxPath());
    ASSERT_EQ(folder->DeleteMessages({ ids[0] }, 1).front().state, RemovalOutcome::State::Removed);
    EXPECT_EQ(readAll(inboxPath() + QStringLiteral(".bak")), second);
    EXPECT_EQ(undbxMessages(inboxPath()), sortedTexts(pick(inbox, { 2, 4, 5 })));
}

TEST_F(DbxRemoval, MovingPutsTheMessagesIntoDeletedItemsAndTakesThemFromTheFolder)
{
    const auto store = DbxStore::open(dir.path());
    const OEFolderPtr folder = child(*store, QStringLiteral("Inbox"));
    const std::vector<OEId> ids = listIds(*folder);
    // Flag 0 moves the first and third messages out of the Inbox.
    const std::vector<RemovalOutcome> outcomes = folder->DeleteMessages({ ids[0], ids[2] }, 0);
    for (const RemovalOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.state, RemovalOutcome::State::Removed) << outcome.reason.toStdString();
    }
    EXPECT_EQ(undbxMessages(inboxPath()), sortedTexts(pick(inbox, { 1, 3, 4, 5 })));
    std::vector<TestMessage> expectedTrash = trash;
    expectedTrash.push_back(inbox[0]);
    expectedTrash.push_back(inbox[2]);
    EXPECT_EQ(undbxMessages(trashPath()), sortedTexts(expectedTrash));
    // Inbox goes from 6 to 4 and Deleted Items from 1 to 3 in Folders.dbx.
    EXPECT_EQ(folderCount(dir.path(), 1), 4U);
    EXPECT_EQ(folderCount(dir.path(), 4), 3U);
    // The moved messages are readable there, with their times, and each has an index of its own.
    const OEFolderPtr deleted = child(*store, QStringLiteral("Deleted Items"));
    QStringList subjects;
    std::set<std::uint32_t> indexes;
    for (OEMessagePtr m = deleted->GetFirstMessage(); m; m = deleted->GetNextMessage()) {
        subjects << m->GetSubject();
    }
    // Reads the raw records of the Deleted Items file; three distinct index values mean neither
    // moved message reused the existing one's index or each other's.
    for (const MessageRecord& record : DbxFile(QFile::encodeName(trashPath())).records(0)) {
        indexes.insert(*record.info->number(kMessageIndex));
    }
    // The message that was already there comes first, then the moved ones in the order they were
    // moved.
    EXPECT_EQ(
        subjects,
        (QStringList { QStringLiteral("Thrown away"), QStringLiteral("Subject 0"), QStringLiteral("Subject 2") }));
    EXPECT_EQ(indexes.size(), 3U);
    // Moving out of Deleted Items itself is refused.
    const std::vector<OEId> trashIds = listIds(*deleted);
    const RemovalOutcome again = deleted->DeleteMessages({ trashIds[0] }, 0).front();
    EXPECT_EQ(again.state, RemovalOutcome::State::Failed);
}

// With no Folders.dbx, a move must create a Deleted Items file next to the Inbox.
TEST(DbxRemovalWithoutFolderList, MovingCreatesDeletedItems)
{
    QTemporaryDir dir;
    const std::vector<TestMessage> inbox { { mail("One", "1"), at(1) }, { mail("Two", "2"), at(2) } };
    writeMessages(dir.filePath(QStringLiteral("Inbox.dbx")), inbox);
    const auto store = DbxStore::open(dir.path());
    const OEFolderPtr folder = child(*store, QStringLiteral("Inbox"));
    const std::vector<OEId> ids = listIds(*folder);
    EXPECT_EQ(folder->DeleteMessages({ ids[1] }, 0).front().state, RemovalOutcome::State::Removed);
    EXPECT_EQ(undbxMessages(dir.filePath(QStringLiteral("Deleted Items.dbx"))), (QList<QByteArray> { inbox[1].text }));
    EXPECT_EQ(undbxMessages(dir.filePath(QStringLiteral("Inbox.dbx"))), (QList<QByteArray> { inbox[0].text }));
    // A fresh store opened on the directory lists the new file as a folder.
    EXPECT_TRUE(child(*DbxStore::open(dir.path()), QStringLiteral("Deleted Items")));
}

// A file changed by another program after the search, or one we cannot read completely, is never rewritten.
TEST_F(DbxRemoval, AChangedOrBrokenFileIsRefusedAndLeftAsItIs)
{
    // change runs after the folder is listed and before the removal; reason is a substring the
    // outcome's reason must contain.
    struct Case
    {
        const char* name;
        std::function<void(const QString& path)> change;
        const char* reason;
    };
    const std::vector<Case> cases {
        { "grown",
          [](const QString& path) {
              QFile f(path);
              f.open(QIODevice::Append);
              f.write("x");
          },
          "changed" },
        { "rewritten by another program",
          [&](const QString& path) {
              writeMessages(path, { { mail("New", "n"), at(9) } });
          },
          "changed" },
        { "a broken text chain after listing", [](const QString&) {}, "past the end" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an intact Inbox and no backup, since an earlier case may have
        // changed the file.
        writeMessages(inboxPath(), inbox);
        ::unlink(QFile::encodeName(inboxPath() + QStringLiteral(".bak")).constData());
        if (QByteArray(c.name).startsWith("a broken")) {
            // The last message's first block points past the end of the file.
            QByteArray bytes = readAll(inboxPath());
            const DbxFile file(QFile::encodeName(inboxPath()));
            const std::uint32_t text = *file.records(0).back().info->number(kMessageText);
            // Writes the word at offset 12 of the last text's first block as 4096 bytes past the
            // end, e.g. 24096 for a file of 20000 bytes.
            writeLe32(bytes.data() + text + 12, std::uint32_t(bytes.size() + 0x1000));
            QFile out(inboxPath());
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(bytes);
        }
        const auto store = DbxStore::open(dir.path());
        const OEFolderPtr folder = child(*store, QStringLiteral("Inbox"));
        const std::vector<OEId> ids = listIds(*folder);
        // The store has already listed the file as it was before this change.
        c.change(inboxPath());
        const QByteArray shown = readAll(inboxPath());
        const RemovalOutcome outcome = folder->DeleteMessages({ ids[0] }, 1).front();
        EXPECT_EQ(outcome.state, RemovalOutcome::State::Failed);
        EXPECT_TRUE(outcome.reason.contains(QLatin1String(c.reason))) << outcome.reason.toStdString();
        // Both the file and the absence of a backup show that nothing was written.
        EXPECT_EQ(readAll(inboxPath()), shown);
        EXPECT_FALSE(QFile::exists(inboxPath() + QStringLiteral(".bak")));
    }
}

TEST_F(DbxRemoval, OneRemovalAtATimePerStore)
{
    const auto store = DbxStore::open(dir.path());
    // A second store on the same directory, standing for another run.
    const auto other = DbxStore::open(dir.path());
    {
        const std::unique_ptr<RemovalLock> lock = store->LockForRemoval();
        try {
            // Must throw while the first store's lock is alive.
            other->LockForRemoval();
            ADD_FAILURE() << "a second removal got the store";
        } catch (const StoreError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), removalRunningText());
        }
    }
    // Once the inner scope has released the first lock, the other store gets one; the returned
    // lock is dropped at once.
    EXPECT_NE(other->LockForRemoval(), nullptr);
}

// A removal run asks StillPresent of a group's kept copy, through the handle the search gave out, between chunks of
// removals. Our own rewrites keep it present (also when records share an index and are known by their offset,
// which compaction moves); a change by anyone else makes it unknown, even after the folder is listed again.
TEST_F(DbxRemoval, KeptCopiesStayPresentThroughOurOwnRewritesOnly)
{
    // With a shared index every record has the number 7, so records can only be told apart by
    // their offsets, which compaction changes.
    for (const bool sharedIndex : { false, true }) {
        SCOPED_TRACE(sharedIndex ? "records share one index" : "records have their own index");
        // Writes the Inbox by hand instead of with writeMessages, so the index numbers can be
        // chosen.
        writeWith(inboxPath(), [&](int fd) {
            DbxWriter::writeMessageFile(
                fd, QStringLiteral("Inbox"), inbox.size(),
                [&](std::size_t i) {
                    return DbxWriter::messageRecord(sharedIndex ? 7 : std::uint32_t(i + 1), inbox[i].text,
                                                    inbox[i].received);
                },
                [&](std::size_t i) { return inbox[i].text; });
        });
        // Rewritten in each pass because the move in the first pass added a message to it.
        writeMessages(trashPath(), trash);
        const auto store = DbxStore::open(dir.path());
        const OEFolderPtr folder = child(*store, QStringLiteral("Inbox"));
        const OEFolderPtr deleted = child(*store, QStringLiteral("Deleted Items"));
        std::vector<OEMessagePtr> handles;
        for (OEMessagePtr m = folder->GetFirstMessage(); m; m = folder->GetNextMessage()) {
            handles.push_back(m);
        }
        ASSERT_EQ(handles.size(), inbox.size());
        // A handle in Deleted Items, which the move below also rewrites.
        const OEMessagePtr thrown = deleted->GetFirstMessage();
        ASSERT_TRUE(thrown);
        auto present = [&] {
            std::vector<int> which;
            for (std::size_t i = 0; i < handles.size(); ++i) {
                if (handles[i]->StillPresent()) {
                    which.push_back(int(i));
                }
            }
            return which;
        };
        auto remove = [&](int i, int flag) {
            const std::vector<RemovalOutcome> outcomes
                = folder->DeleteMessages({ handles[std::size_t(i)]->GetID() }, flag);
            ASSERT_EQ(outcomes.size(), 1U);
            EXPECT_EQ(outcomes.front().state, RemovalOutcome::State::Removed) << outcomes.front().reason.toStdString();
        };

        EXPECT_EQ(present(), (std::vector { 0, 1, 2, 3, 4, 5 }));
        // Each removal drops exactly its own handle: 1, then 3, then 4 by a move. The other
        // handles stay present across every rewrite.
        remove(1, 1);
        EXPECT_EQ(present(), (std::vector { 0, 2, 3, 4, 5 }));
        remove(3, 1);
        EXPECT_EQ(present(), (std::vector { 0, 2, 4, 5 }));
        remove(4, 0);
        EXPECT_EQ(present(), (std::vector { 0, 2, 5 }));
        EXPECT_TRUE(thrown->StillPresent());
        EXPECT_EQ(listIds(*folder), (std::vector { handles[0]->GetID(), handles[2]->GetID(), handles[5]->GetID() }));
        EXPECT_EQ(undbxMessages(inboxPath()), sortedTexts(pick(inbox, { 0, 2, 5 })));

        // Another program touches the file: same bytes, another modification time.
        const struct timespec times[2] = { { 0, UTIME_OMIT }, { 1000000000, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(inboxPath()).constData(), times, 0), 0);
        // After the outside change no handle is present, and listing again does not bring them
        // back.
        EXPECT_EQ(present(), std::vector<int> {});
        listIds(*folder);
        EXPECT_EQ(present(), std::vector<int> {});
        // Deleted Items was not touched from outside, so its handle is still present.
        EXPECT_TRUE(thrown->StillPresent());
    }
}
