// Removal from a real Maildir while another program changes it between the search and the removal. Every case
// checks that no file but the removed ones changed, inside the store or beside it.
#include "RecordingHost.h"

#include "detection/DuplicateRuns.h"
#include "store/file/FileStore.h"
#include "tests/store/FileStoreTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

const QString kA1 = QStringLiteral("store/new/1600000001.a1.host"); // kept ("Newest Items" ticks the later copy)
const QString kA2 = QStringLiteral("store/cur/1600000002.a2.host:2,S");
const QString kB1 = QStringLiteral("store/cur/1600000003.b1.host:2,S");
const QString kB2 = QStringLiteral("store/cur/1600000004.b2.host:2,S");
const QString kC = QStringLiteral("store/cur/1600000005.c.host:2,S");
const QString kSub1 = QStringLiteral("store/.Sub/cur/1600000006.s1.host:2,S");
const QString kSub2 = QStringLiteral("store/.Sub/cur/1600000007.s2.host:2,S");

class FileRemovalRace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        top = dir.path();
        writeFile(top, kA1, simpleMessage("A"));
        writeFile(top, kA2, simpleMessage("A"));
        writeFile(top, kB1, simpleMessage("B"));
        writeFile(top, kB2, simpleMessage("B"));
        writeFile(top, kC, simpleMessage("C"));
        writeFile(top, kSub1, simpleMessage("S"));
        writeFile(top, kSub2, simpleMessage("S"));
        QDir().mkpath(top + QStringLiteral("/store/tmp"));
        QDir().mkpath(top + QStringLiteral("/store/.Sub/new"));
        // What a symbolic link planted in the store would lead to: files of the same names.
        writeFile(top, QStringLiteral("outside/1600000002.a2.host:2,S"), "not mail, never to be deleted\n");
        writeFile(top, QStringLiteral("outside/1600000004.b2.host:2,S"), "not mail either\n");
    }

    QString at(const QString& relative) const { return top + QLatin1Char('/') + relative; }

    void search()
    {
        store = FileStore::open(at(QStringLiteral("store")));
        folders.setFolderManager(store.get());
        results.setFolderManager(store.get());
        results.setMarkAsDuplicates(ResultsTree::NewestItems);
        runs = std::make_unique<DuplicateRuns>(host, *store, results, folders, ticks, collator);
        folders.FillFolderTree();
        folders.model().setCheckState(folders.model().firstNode(), CheckState::Checked);
        runs->SearchButtonClick();
        const QString base = top + QLatin1Char('/');
        for (TreeNode* row = results.model().firstNode(); row; row = results.model().nextNode(row)) {
            if (row->level() == 1) {
                const OEId id = *idFromText(row->data().EntryID);
                pathOf[row->data().EntryID] = QFile::decodeName(*store->locate(id)).mid(base.size());
            }
        }
    }

    // Runs the removal with `flag` and checks that exactly `removed` left their places (for a move, each to
    // `movedTo` with its bytes) and nothing else changed. Returns "path: reason" for every row left.
    QStringList removeAndCheck(bool deleteForGood, const QStringList& removed, const QStringList& movedTo = {})
    {
        const auto before = treeDigest(top);
        runs->setDeleteForGood(deleteForGood);
        runs->RemoveButtonClick();
        auto expected = before;
        for (qsizetype i = 0; i < removed.size(); ++i) {
            EXPECT_EQ(expected.count(removed[i]), 1U) << removed[i].toStdString();
            if (i < movedTo.size()) {
                expected[movedTo[i]] = expected[removed[i]];
            }
            expected.erase(removed[i]);
        }
        EXPECT_EQ(treeDigest(top), expected);
        QStringList left;
        for (const RemovalEntry& entry : runs->removalReport().entries) {
            if (entry.kind != RemovalEntry::Kind::Removed) {
                left << pathOf.value(entry.entryId) + QStringLiteral(": ") + entry.reason;
            }
        }
        return left;
    }

    void tickAll()
    {
        for (TreeNode* row = results.model().firstNode(); row; row = results.model().nextNode(row)) {
            if (row->level() == 1) {
                results.model().setCheckState(row, CheckState::Checked);
            }
        }
    }

    // Puts other bytes under `relative` as a new file (another inode), as a mail program rewriting it would.
    void replaceFile(const QString& relative, const QByteArray& bytes)
    {
        writeFile(top, QStringLiteral("scratch"), bytes);
        ASSERT_EQ(::rename(QFile::encodeName(at(QStringLiteral("scratch"))).constData(),
                           QFile::encodeName(at(relative)).constData()),
                  0);
    }

    QTemporaryDir dir;
    QString top;
    std::shared_ptr<FileStore> store;
    RecordingHost host;
    ResultsTree results;
    FolderTree folders;
    FieldTicks ticks;
    KeyCollator collator { QStringLiteral("en_US") };
    std::unique_ptr<DuplicateRuns> runs;
    QHash<QString, QString> pathOf; // entry id -> path below top, as the search found it
};

} // namespace

TEST_F(FileRemovalRace, NothingChangedRemovesTheTickedCopiesOnly)
{
    search();
    EXPECT_TRUE(removeAndCheck(true, { kA2, kB2, kSub2 }).isEmpty());
    EXPECT_EQ(host.panel1, QStringLiteral("3 duplicates out of 3 were removed successfully"));
}

TEST_F(FileRemovalRace, TheKeptCopyDeletedAfterTheSearch)
{
    search();
    ASSERT_TRUE(QFile::remove(at(kA1)));
    EXPECT_EQ(removeAndCheck(true, { kB2, kSub2 }), QStringList { kA2 + QStringLiteral(": the kept copy is gone") });
    EXPECT_EQ(results.checkedCount(), 1);
}

TEST_F(FileRemovalRace, TheKeptCopyReplacedUnderItsNameAfterTheSearch)
{
    search();
    replaceFile(kA1, simpleMessage("A", "Edited by another program.\n"));
    EXPECT_EQ(removeAndCheck(true, { kB2, kSub2 }), QStringList { kA2 + QStringLiteral(": the kept copy is gone") });
}

TEST_F(FileRemovalRace, TheKeptCopyDeletedDuringTheRun)
{
    search();
    host.onPump = [&](int) {
        if (!QFileInfo::exists(at(kA2))) {
            QFile::remove(at(kB1)); // right after the first removal
        }
    };
    // kB1 is the other program's doing.
    EXPECT_EQ(removeAndCheck(true, { kA2, kB1, kSub2 }),
              QStringList { kB2 + QStringLiteral(": the kept copy is gone") });
}

TEST_F(FileRemovalRace, TheKeptCopyRenamedForNewFlagsStillCounts)
{
    search();
    ASSERT_TRUE(QFile::rename(at(kA1), at(QStringLiteral("store/cur/1600000001.a1.host:2,RS"))));
    EXPECT_TRUE(removeAndCheck(true, { kA2, kB2, kSub2 }).isEmpty());
}

TEST_F(FileRemovalRace, ATickedFileRenamedForNewFlagsIsStillRemoved)
{
    search();
    const QString renamed = QStringLiteral("store/cur/1600000002.a2.host:2,FS");
    ASSERT_TRUE(QFile::rename(at(kA2), at(renamed)));
    EXPECT_TRUE(removeAndCheck(true, { renamed, kB2, kSub2 }).isEmpty());
}

TEST_F(FileRemovalRace, ATickedFileReplacedUnderItsNameIsNotRemoved)
{
    search();
    replaceFile(kA2, simpleMessage("New mail that arrived under the old name"));
    EXPECT_EQ(removeAndCheck(true, { kB2, kSub2 }),
              QStringList { kA2 + QStringLiteral(": another file has taken the message's name since it was read") });
}

// The unique part alone never identifies a message: a file with the same unique part is another file.
TEST_F(FileRemovalRace, AnotherFileWithTheSameUniquePartIsNotRemoved)
{
    search();
    // Moved out of the store (kept alive, so the new file cannot reuse its inode), and a new file in new/.
    ASSERT_TRUE(QFile::rename(at(kA2), at(QStringLiteral("elsewhere"))));
    writeFile(top, QStringLiteral("store/new/1600000002.a2.host"), simpleMessage("A"));
    EXPECT_EQ(removeAndCheck(true, { kB2, kSub2 }), QStringList { kA2 + QStringLiteral(": the message file is gone") });
}

TEST_F(FileRemovalRace, AFolderSwappedForASymbolicLinkIsNotFollowed)
{
    search();
    ASSERT_TRUE(QFile::rename(at(QStringLiteral("store/cur")), at(QStringLiteral("store/cur.moved"))));
    ASSERT_EQ(::symlink(QFile::encodeName(at(QStringLiteral("outside"))).constData(),
                        QFile::encodeName(at(QStringLiteral("store/cur"))).constData()),
              0);
    const QStringList left = removeAndCheck(true, { kSub2 });
    ASSERT_EQ(left.size(), 2);
    // a2's kept copy is in new/, so the removal itself meets the link; b's kept copy is behind it.
    EXPECT_TRUE(left[0].startsWith(kA2 + QStringLiteral(": a symbolic link is on the way to cur")))
        << qPrintable(left[0]);
    EXPECT_EQ(left[1], kB2 + QStringLiteral(": the kept copy is gone"));
}

TEST_F(FileRemovalRace, ARenamedFolderLosesNothingAndSaysWhy)
{
    search();
    ASSERT_TRUE(QFile::rename(at(QStringLiteral("store/.Sub")), at(QStringLiteral("store/.Renamed"))));
    const QStringList left = removeAndCheck(true, { kA2, kB2 });
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].startsWith(kSub2 + QStringLiteral(": "))) << qPrintable(left[0]);
}

TEST_F(FileRemovalRace, AWholeTickedGroupKeepsOneCopy)
{
    search();
    tickAll();
    const QStringList left = removeAndCheck(true, { kA2, kB2, kSub2 });
    EXPECT_EQ(left,
              QStringList({ kA1 + QStringLiteral(": the last copy of its group is kept"),
                            kB1 + QStringLiteral(": the last copy of its group is kept"),
                            kSub1 + QStringLiteral(": the last copy of its group is kept") }));
}

TEST_F(FileRemovalRace, ASecondRemovalOfTheStoreRemovesNothing)
{
    search();
    const std::shared_ptr<FileStore> other = FileStore::open(at(QStringLiteral("store")));
    const std::unique_ptr<RemovalLock> held = other->LockForRemoval();
    EXPECT_TRUE(removeAndCheck(true, {}).isEmpty());
    EXPECT_EQ(runs->removalReport().refused, removalRunningText());
    EXPECT_EQ(results.checkedCount(), 3);
}

// A Deleted Items folder that another program left without cur/new/tmp is completed and used.
TEST_F(FileRemovalRace, MovingCompletesAnIncompleteDeletedItems)
{
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("store/.Deleted Items"))));
    search();
    const QStringList left = removeAndCheck(false, { kA2, kB2, kSub2 },
                                            { QStringLiteral("store/.Deleted Items/cur/1600000002.a2.host:2,S"),
                                              QStringLiteral("store/.Deleted Items/cur/1600000004.b2.host:2,S"),
                                              QStringLiteral("store/.Deleted Items/cur/1600000007.s2.host:2,S") });
    EXPECT_TRUE(left.isEmpty()) << qPrintable(left.join(QLatin1Char('\n')));
    for (const char* sub : { "cur", "new", "tmp" }) {
        EXPECT_TRUE(QFileInfo(at(QStringLiteral("store/.Deleted Items/") + QLatin1String(sub))).isDir()) << sub;
    }
}
