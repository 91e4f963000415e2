/*
 * Tests how a file-backed mail store removes messages: Delete(1) unlinks the message's file and
 * Delete(0) moves it into a trash folder. Each removal test compares a digest of the whole tree
 * before and after, so nothing else may change. The fixture builds a small Maildir with two read
 * messages in cur, one in new, a Sent subfolder and an index file. Other tests change files behind
 * the store's back: they change flags, delete a file, or put a directory, FIFO or new file in its
 * place, and they expect StoreError rather than removal of the wrong thing. The .eml tests check
 * the same moves in a plain folder tree.
 */
#include "FileStoreTestSupport.h"

#include "message/MessageError.h"
#include "store/file/FileStore.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Walks the folder's GetFirstMessage/GetNextMessage cursor and returns the first message whose
// subject matches, or null when none does.
OEMessagePtr messageWithSubject(const OEFolderPtr& folder, const QString& subject)
{
    for (OEMessagePtr m = folder->GetFirstMessage(); m; m = folder->GetNextMessage()) {
        if (m->GetSubject() == subject) {
            return m;
        }
    }
    return nullptr;
}

// Everything but `changed` must be byte for byte what it was.
void expectOnlyChanged(std::map<QString, QByteArray> before, std::map<QString, QByteArray> after,
                       const QStringList& removed, const std::map<QString, QByteArray>& added)
{
    // Removed paths must be gone from after and are dropped from before. Added paths must exist
    // with the given digest and are dropped from after. Whatever remains on both sides must then
    // match exactly.
    for (const QString& path : removed) {
        EXPECT_EQ(after.count(path), 0U) << "still there: " << path.toStdString();
        before.erase(path);
    }
    for (const auto& [path, digest] : added) {
        // ASSERT rather than EXPECT, because at() below would throw for a missing path.
        ASSERT_EQ(after.count(path), 1U) << "missing: " << path.toStdString();
        EXPECT_EQ(after.at(path), digest) << path.toStdString();
        after.erase(path);
    }
    EXPECT_EQ(before, after);
}

class FileStoreRemoval : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = dir.path();
        // Maildir names: cur files carry their flags after ":2,", while the file in new has none.
        // The leading number is the delivery time.
        writeFile(root, QStringLiteral("cur/1600000001.keep.host:2,S"), simpleMessage("keep"));
        writeFile(root, QStringLiteral("cur/1600000002.gone.host:2,S"), simpleMessage("gone"));
        writeFile(root, QStringLiteral("new/1600000003.fresh.host"), simpleMessage("fresh"));
        writeFile(root, QStringLiteral(".Sent/cur/1600000004.sent.host:2,S"), simpleMessage("sent"));
        // Not a message. It has to come through every removal untouched, which the digest
        // comparison checks.
        writeFile(root, QStringLiteral("dovecot-uidlist"), "3 V1 N4\n");
    }

    QTemporaryDir dir;
    QString root;
};

TEST_F(FileStoreRemoval, DeleteForGoodRemovesOnlyThatFile)
{
    const auto before = treeDigest(root);
    const MailStorePtr store = openFileStore(root);
    const OEFolderPtr top = store->GetFirstFolder();
    const OEMessagePtr gone = messageWithSubject(top, QStringLiteral("gone"));
    const OEId id = gone->GetID();
    // With argument 1, only the gone file may change, and its identifier no longer finds a
    // message.
    gone->Delete(1);
    expectOnlyChanged(before, treeDigest(root), { QStringLiteral("cur/1600000002.gone.host:2,S") }, {});
    EXPECT_FALSE(top->GetMessage(id));
    // The handle outlives its file. A second Delete must raise rather than report success, and the
    // count stays at 2.
    EXPECT_THROW(gone->Delete(1), StoreError) << "a second removal must not count";
    EXPECT_EQ(top->GetMessageCount(), 2);
}

TEST_F(FileStoreRemoval, MoveCreatesAMaildirDeletedItemsAndKeepsTheBytes)
{
    const auto before = treeDigest(root);
    const MailStorePtr store = openFileStore(root);
    const OEFolderPtr top = store->GetFirstFolder();
    // With argument 0 and no trash folder present, the store creates a Maildir++ ".Deleted Items".
    // Each file keeps its name and its cur or new subfolder, so new/1600000003.fresh.host lands in
    // .Deleted Items/new.
    messageWithSubject(top, QStringLiteral("gone"))->Delete(0);
    messageWithSubject(top, QStringLiteral("fresh"))->Delete(0);
    expectOnlyChanged(before, treeDigest(root),
                      { QStringLiteral("cur/1600000002.gone.host:2,S"), QStringLiteral("new/1600000003.fresh.host") },
                      { { QStringLiteral(".Deleted Items/cur/1600000002.gone.host:2,S"),
                          before.at(QStringLiteral("cur/1600000002.gone.host:2,S")) },
                        { QStringLiteral(".Deleted Items/new/1600000003.fresh.host"),
                          before.at(QStringLiteral("new/1600000003.fresh.host")) } });
    // The created folder shows as a child of the root named Deleted Items and holds both moved
    // messages.
    const OEFolderPtr trash = child(store->GetFirstFolder(), QStringLiteral("Deleted Items"));
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->GetMessageCount(), 2);
    // Moving out of Deleted Items again is refused rather than counted.
    const OEMessagePtr inTrash = trash->GetFirstMessage();
    // Delete(0) on a message already in the trash raises, so a message is never moved a second
    // time.
    EXPECT_THROW(inTrash->Delete(0), StoreError);
    EXPECT_EQ(trash->GetMessageCount(), 2);
}

TEST_F(FileStoreRemoval, AnExistingTrashIsUsedAndANameClashOverwritesNothing)
{
    const QByteArray occupant = simpleMessage("someone else");
    // Here a .Trash folder exists and already holds a file of the same name. The store must use
    // .Trash instead of creating Deleted Items, and it must not overwrite that file.
    writeFile(root, QStringLiteral(".Trash/cur/1600000002.gone.host:2,S"), occupant);
    const auto before = treeDigest(root);
    const MailStorePtr store = openFileStore(root);
    messageWithSubject(store->GetFirstFolder(), QStringLiteral("gone"))->Delete(0);
    const auto after = treeDigest(root);
    EXPECT_EQ(readAll(root + "/.Trash/cur/1600000002.gone.host:2,S"), occupant);
    // The moved file gets ".velmora1" before ":2,", so the flags stay after the ":2," marker.
    EXPECT_EQ(readAll(root + "/.Trash/cur/1600000002.gone.host.velmora1:2,S"), simpleMessage("gone"));
    EXPECT_FALSE(QFileInfo::exists(root + "/.Deleted Items"));
    // The file count is the same before and after: one file moved, none added or lost.
    EXPECT_EQ(after.size(), before.size());
}

TEST_F(FileStoreRemoval, AFlagChangeByAnotherProgramDoesNotLoseTheMessage)
{
    const MailStorePtr store = openFileStore(root);
    const OEFolderPtr top = store->GetFirstFolder();
    const OEId id = messageWithSubject(top, QStringLiteral("gone"))->GetID();
    // This second handle is obtained by identifier before anything is read from it. The renames
    // below change only the flag letters, and the store must still reach the message through each
    // of them.
    const OEMessagePtr fresh = top->GetMessage(id); // nothing read yet
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(QFile::rename(root + "/cur/1600000002.gone.host:2,S", root + "/cur/1600000002.gone.host:2,RS"));
    EXPECT_EQ(fresh->GetSubject(), QStringLiteral("gone"));
    ASSERT_TRUE(QFile::rename(root + "/cur/1600000002.gone.host:2,RS", root + "/cur/1600000002.gone.host:2,FRS"));
    const OEMessagePtr found = top->GetMessage(id);
    ASSERT_TRUE(found);
    // The last rename drops every earlier flag, and Delete(1) must still remove the file under its
    // current name.
    ASSERT_TRUE(QFile::rename(root + "/cur/1600000002.gone.host:2,FRS", root + "/cur/1600000002.gone.host:2,T"));
    found->Delete(1);
    EXPECT_FALSE(QFileInfo::exists(root + "/cur/1600000002.gone.host:2,T"));
    EXPECT_EQ(top->GetMessageCount(), 2);
}

TEST_F(FileStoreRemoval, AVanishedOrReplacedFileIsAnErrorNeverARemoval)
{
    const MailStorePtr store = openFileStore(root);
    const OEFolderPtr top = store->GetFirstFolder();
    const OEMessagePtr gone = messageWithSubject(top, QStringLiteral("gone"));
    const OEMessagePtr keep = messageWithSubject(top, QStringLiteral("keep"));
    const OEId goneId = gone->GetID();
    const OEMessagePtr fresh = top->GetMessage(messageWithSubject(top, QStringLiteral("fresh"))->GetID());

    // The file has vanished outside the store. Lookup by identifier fails, Delete(0) raises, and
    // no trash folder is created along the way.
    ASSERT_TRUE(QFile::remove(root + "/cur/1600000002.gone.host:2,S"));
    EXPECT_FALSE(top->GetMessage(goneId));
    EXPECT_THROW(gone->Delete(0), StoreError);
    EXPECT_FALSE(QFileInfo::exists(root + "/.Deleted Items"));

    // A directory or a FIFO put where the file was: reading fails at once, removal refuses.
    ASSERT_TRUE(QFile::remove(root + "/new/1600000003.fresh.host"));
    // The FIFO has exactly the message file's name, so only its file type tells the two apart.
    // Removal must leave it in place.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/new/1600000003.fresh.host").constData(), 0600), 0);
    EXPECT_THROW(fresh->GetBody(100), MessageError);
    EXPECT_THROW(fresh->Delete(1), StoreError);
    EXPECT_TRUE(QFileInfo::exists(root + "/new/1600000003.fresh.host"));

    ASSERT_TRUE(QFile::remove(root + "/cur/1600000001.keep.host:2,S"));
    // A directory under the message's name is neither found by identifier nor removed.
    ASSERT_TRUE(QDir().mkpath(root + "/cur/1600000001.keep.host:2,S"));
    EXPECT_FALSE(top->GetMessage(keep->GetID()));
    EXPECT_THROW(keep->Delete(1), StoreError);
    EXPECT_TRUE(QFileInfo(root + "/cur/1600000001.keep.host:2,S").isDir());
}

// In a plain .eml tree, a name clash in Deleted Items is resolved by adding " (1)" before the
// extension, so report.eml becomes "report (1).eml", and the older file keeps its bytes.
TEST(FileStoreEmlRemoval, MovesIntoDeletedItemsWithoutOverwritingAndKeepsIdentifiersFresh)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    writeFile(root, QStringLiteral("Inbox/report.eml"), simpleMessage("report"));
    writeFile(root, QStringLiteral("Inbox/other.eml"), simpleMessage("other"));
    writeFile(root, QStringLiteral("Deleted Items/report.eml"), simpleMessage("older report"));
    const auto before = treeDigest(root);
    const MailStorePtr store = openFileStore(root);
    const OEFolderPtr inbox = child(store->GetFirstFolder(), QStringLiteral("Inbox"));
    const OEMessagePtr report = messageWithSubject(inbox, QStringLiteral("report"));
    const OEId reportId = report->GetID();
    report->Delete(0);
    expectOnlyChanged(
        before, treeDigest(root), { QStringLiteral("Inbox/report.eml") },
        { { QStringLiteral("Deleted Items/report (1).eml"), before.at(QStringLiteral("Inbox/report.eml")) } });

    // A new file under the old name is a new message with a new identifier.
    writeFile(root, QStringLiteral("Inbox/report.eml"), simpleMessage("report again"));
    const OEMessagePtr again = messageWithSubject(inbox, QStringLiteral("report again"));
    ASSERT_TRUE(again);
    // The new file has the old path, yet it is a new message and must not reuse reportId.
    // Otherwise a handle held from before could act on the new file.
    EXPECT_NE(again->GetID(), reportId);
}

TEST(FileStoreEmlRemoval, CreatesAPlainDeletedItemsFolderInAnEmlTree)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    writeFile(root, QStringLiteral("Inbox/a.eml"), simpleMessage("a"));
    const MailStorePtr store = openFileStore(root);
    // The tree has no Deleted Items folder yet. In an .eml tree the created folder is a plain one,
    // with no dot prefix and no cur or new, so the file lands directly in it.
    messageWithSubject(child(store->GetFirstFolder(), QStringLiteral("Inbox")), QStringLiteral("a"))->Delete(0);
    EXPECT_EQ(readAll(root + "/Deleted Items/a.eml"), simpleMessage("a"));
    EXPECT_FALSE(QFileInfo::exists(root + "/Inbox/a.eml"));
}

} // namespace

// A walk's messages are known while its folder handle lives; afterwards only those asked for by identifier (the
// rows of a result) stay, with the identity their walk read, so a removal still tells their file from another.
TEST_F(FileStoreRemoval, AfterAWalkOnlyMessagesAskedForStayKnownAndKeepTheirIdentity)
{
    // The concrete FileStore is used here for keptCount, hasMessage, rootId and GetFolder by
    // identifier.
    const std::shared_ptr<FileStore> store = FileStore::open(root);
    OEId keepId = 0;
    OEId goneId = 0;
    OEId freshId = 0;
    {
        const OEFolderPtr top = store->GetFirstFolder();
        for (OEMessagePtr m = top->GetFirstMessage(); m; m = top->GetNextMessage()) {
            const QString subject = m->GetSubject(); // read now: this reading fixes which file it is
            (subject == QLatin1String("keep")       ? keepId
                 : subject == QLatin1String("gone") ? goneId
                                                    : freshId)
                = m->GetID();
        }
        // Each subject was assigned to one of the three identifiers; a zero left over would mean a
        // message was missed.
        ASSERT_TRUE(keepId != 0 && goneId != 0 && freshId != 0);
        // Walking alone keeps nothing; only the GetMessage calls by identifier below make a
        // message kept.
        EXPECT_EQ(store->keptCount(), 0U);
        ASSERT_TRUE(top->GetMessage(keepId));
        ASSERT_TRUE(top->GetMessage(goneId));
        // fresh was never looked up by identifier, but it is still known while top lives.
        EXPECT_TRUE(store->hasMessage(freshId)) << "known while the walk is held";
    }
    // Once top is released, exactly the two messages asked for by identifier remain.
    EXPECT_EQ(store->keptCount(), 2U);
    EXPECT_TRUE(store->hasMessage(keepId));
    EXPECT_TRUE(store->hasMessage(goneId));
    EXPECT_FALSE(store->hasMessage(freshId)) << "never asked for: forgotten with its walk";

    // Another file under the kept message's name after the walk read it: never removed.
    const QString gonePath = root + "/cur/1600000002.gone.host:2,S";
    // Written before the old one goes, so that it cannot get the old file's inode.
    const QString replacement = writeFile(root, QStringLiteral("tmp/replacement"), simpleMessage("gone"));
    // Removing and then renaming puts a different file at the old path. The kept message still
    // holds the identity its walk read, so Delete(1) on it must refuse.
    ASSERT_TRUE(QFile::remove(gonePath));
    ASSERT_TRUE(QFile::rename(replacement, gonePath));
    // A new folder handle, obtained from the root identifier; kept identifiers still resolve
    // through it.
    const OEFolderPtr top = store->GetFolder(store->rootId());
    const OEMessagePtr replaced = top->GetMessage(goneId);
    ASSERT_TRUE(replaced);
    EXPECT_THROW(replaced->Delete(1), StoreError);
    EXPECT_TRUE(QFileInfo::exists(gonePath));
    const OEMessagePtr kept = top->GetMessage(keepId);
    ASSERT_TRUE(kept);
    // keep's file is unchanged, so removal for good goes through.
    kept->Delete(1);
    EXPECT_FALSE(QFileInfo::exists(root + "/cur/1600000001.keep.host:2,S"));

    // A new walk gives a kept message its identifier again; a forgotten one gets a new one.
    std::map<QString, OEId> again;
    for (OEMessagePtr m = top->GetFirstMessage(); m; m = top->GetNextMessage()) {
        again[m->GetSubject()] = m->GetID();
    }
    // keep is gone, which leaves gone and fresh.
    EXPECT_EQ(again.size(), 2U);
    // The kept identifier comes back on the new walk, here for the file now at gone's path.
    EXPECT_EQ(again[QStringLiteral("gone")], goneId);
    // fresh was forgotten with its walk, so it gets a new, non-zero identifier.
    EXPECT_NE(again[QStringLiteral("fresh")], freshId);
    EXPECT_NE(again[QStringLiteral("fresh")], 0);
}
