// The search options on a real Maildir: groups across folders, a preferred folder, and the flags of removed copies
// given to the kept file by renaming it in its directory. Every case checks which files changed, and nothing else.
#include "RecordingHost.h"

#include "detection/DuplicateRuns.h"
#include "store/file/FileStore.h"
#include "tests/store/FileStoreTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Delivery times in the names order the copies: "Oldest Items" keeps the newest, the Archive copy.
const QString kInbox = QStringLiteral("store/cur/1600000001.a.host:2,RS");
const QString kDraft = QStringLiteral("store/cur/1600000002.b.host:2,DT");
const QString kKept = QStringLiteral("store/.Archive/cur/1600000003.c.host:2,Sa");
const QString kKeptMerged = QStringLiteral("store/.Archive/cur/1600000003.c.host:2,DRSa");
const QString kOther = QStringLiteral("store/.Archive/new/1600000004.d.host");

class MaildirOptions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        top = dir.path();
        writeFile(top, kInbox, simpleMessage("A"));
        writeFile(top, kDraft, simpleMessage("A"));
        writeFile(top, kKept, simpleMessage("A"));
        writeFile(top, kOther, simpleMessage("B"));
        QDir().mkpath(top + QStringLiteral("/store/new"));
        QDir().mkpath(top + QStringLiteral("/store/tmp"));
        QDir().mkpath(top + QStringLiteral("/store/.Archive/tmp"));
        writeFile(top, QStringLiteral("outside/1600000003.c.host:2,Sa"), "not mail, never to be renamed\n");
    }

    QString at(const QString& relative) const { return top + QLatin1Char('/') + relative; }

    void search(bool across)
    {
        store = FileStore::open(at(QStringLiteral("store")));
        folders.setFolderManager(store.get());
        results.setFolderManager(store.get());
        runs = std::make_unique<DuplicateRuns>(host, *store, results, folders, ticks, collator);
        runs->setAcrossFolders(across);
        folders.FillFolderTree();
        folders.model().setCheckState(folders.model().firstNode(), CheckState::Checked);
        runs->SearchButtonClick();
    }

    QStringList reasons() const
    {
        QStringList out;
        for (const RemovalEntry& entry : runs->removalReport().entries) {
            out << (entry.kind == RemovalEntry::Kind::Removed ? QStringLiteral("removed") : entry.reason);
        }
        return out;
    }

    QTemporaryDir dir;
    QString top;
    std::shared_ptr<FileStore> store;
    RecordingHost host;
    ResultsTree results;
    FolderTree folders;
    FieldTicks ticks;
    KeyCollator collator;
    std::unique_ptr<DuplicateRuns> runs;
};

} // namespace

TEST_F(MaildirOptions, AcrossFoldersTheKeptFileTakesTheFlagsOfTheRemovedOnes)
{
    search(false);
    EXPECT_EQ(results.checkedCount(), 1) << "by default the Archive copy has no partner in its folder";

    search(true);
    ASSERT_EQ(results.rootCount(), 1);
    ASSERT_EQ(results.checkedCount(), 2);
    const TreeNode* group = results.model().firstNode();
    QStringList folderCells;
    for (int i = 0; i < group->childCount(); ++i) {
        folderCells << group->child(i)->data().Folder;
    }
    folderCells.sort();
    EXPECT_EQ(folderCells,
              (QStringList { QStringLiteral("Archive"), QStringLiteral("store"), QStringLiteral("store") }));

    auto expected = treeDigest(top);
    runs->setMergeFlags(true);
    runs->RemoveButtonClick();
    EXPECT_EQ(reasons(), (QStringList { QStringLiteral("removed"), QStringLiteral("removed") }));
    // The kept file was renamed in its own directory, its bytes as they were: R and S of one copy, D of the other
    // (its T, trashed, is not a flag that passes), and the keyword letter "a" it had stays.
    expected[kKeptMerged] = expected[kKept];
    expected.erase(kKept);
    expected.erase(kInbox);
    expected.erase(kDraft);
    EXPECT_EQ(treeDigest(top), expected);
}

TEST_F(MaildirOptions, APreferredFolderKeepsItsCopy)
{
    search(true);
    // "Newest Items" would keep the oldest copy in the top folder; the preferred Archive copy stays instead.
    results.setMarkAsDuplicates(ResultsTree::NewestItems);
    for (TreeNode* row = folders.model().firstNode(); row; row = folders.model().nextNode(row)) {
        if (row->data().Subject == QLatin1String("Archive")) {
            results.setPreferredFolders({ row->data().EntryID });
        }
    }
    runs->SearchButtonClick();
    const TreeNode* group = results.model().firstNode();
    ASSERT_TRUE(group);
    for (int i = 0; i < group->childCount(); ++i) {
        const TreeNode* row = group->child(i);
        EXPECT_EQ(row->checkState() == CheckState::Checked, row->data().Folder != QLatin1String("Archive"));
    }
}

// Each removed copy gives its flags just before it goes, so a clash costs only that copy its removal.
TEST_F(MaildirOptions, TheKeptFileIsNeverRenamedOverAnother)
{
    const QString taken = QStringLiteral("store/.Archive/cur/1600000003.c.host:2,RSa");
    writeFile(top, taken, "another program's file\n");
    search(true);
    auto expected = treeDigest(top);
    runs->setMergeFlags(true);
    runs->RemoveButtonClick();
    ASSERT_EQ(reasons().size(), 2);
    EXPECT_EQ(reasons()[0],
              QStringLiteral("the kept copy could not take its flags: Cannot give the message its flags: another file "
                             "is named 1600000003.c.host:2,RSa"));
    EXPECT_EQ(reasons()[1], QStringLiteral("removed"));
    expected[QStringLiteral("store/.Archive/cur/1600000003.c.host:2,DSa")] = expected[kKept];
    expected.erase(kKept);
    expected.erase(kDraft);
    EXPECT_EQ(treeDigest(top), expected);
}

TEST_F(MaildirOptions, TheKeptFileIsNeverReachedThroughALink)
{
    search(true);
    // After the search the kept file is replaced by a link to a file of the same name outside the store.
    const QString outside = at(QStringLiteral("outside/1600000003.c.host:2,Sa"));
    ASSERT_TRUE(QFile::remove(at(kKept)));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(at(kKept)).constData()), 0);
    const auto before = treeDigest(top);
    runs->setMergeFlags(true);
    runs->RemoveButtonClick();
    EXPECT_EQ(reasons(), (QStringList { keptCopyGoneText(), keptCopyGoneText() }));
    EXPECT_EQ(treeDigest(top), before);
    EXPECT_TRUE(QFileInfo(at(kKept)).isSymLink());
}

TEST_F(MaildirOptions, AStoreWithoutFlagsKeepsEveryCopyWhenAskedToMergeThem)
{
    writeFile(top, QStringLiteral("eml/one.eml"), simpleMessage("E"));
    writeFile(top, QStringLiteral("eml/two.eml"), simpleMessage("E"));
    store = FileStore::open(at(QStringLiteral("eml")));
    folders.setFolderManager(store.get());
    results.setFolderManager(store.get());
    runs = std::make_unique<DuplicateRuns>(host, *store, results, folders, ticks, collator);
    folders.FillFolderTree();
    folders.model().setCheckState(folders.model().firstNode(), CheckState::Checked);
    runs->SearchButtonClick();
    ASSERT_EQ(results.checkedCount(), 1);
    runs->setMergeFlags(true);
    runs->RemoveButtonClick();
    EXPECT_EQ(reasons(),
              QStringList { QStringLiteral("this store keeps no flags, so they could not be given to the kept copy") });
    EXPECT_TRUE(QFile::exists(at(QStringLiteral("eml/one.eml"))));
    EXPECT_TRUE(QFile::exists(at(QStringLiteral("eml/two.eml"))));
}
