/*
 * Tests how folder-tree ticks, "keep copies" folders and column widths are saved to and restored
 * from FormStorage. Ticks and preferred folders are stored per top row, under a key named by the
 * hex digest of that row's identifier, as a comma-separated list of digests. Restoring finds rows
 * by digest, so a renamed folder keeps its state. Window fills a FolderTree from an in-memory
 * store, and rows are found by the EntryID each carries, which is the store id in decimal. Column
 * widths are clamped to header limits on restore.
 */
#include "persist/TreeState.h"

#include "persist/PreferredFolders.h"

#include "persist/FormStorage.h"
#include "persist/XmlStorage.h"
#include "store/FolderTree.h"
#include "store/memory/MemoryStore.h"

#include <QStringList>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The section that holds the tree state; the keys inside it are CheckedFolders- and KeepCopiesIn-
// followed by a digest.
const QString kName = QStringLiteral("FoldersVST");

// Local Folders
//   Inbox > Work > Projects
//   Sent Items
//   Zeta > Below Last        (Zeta is the top row's last child in sorted order)
struct Store
{
    Store()
    {
        // Ids come from the store; the window's rows carry them as decimal text in EntryID.
        inbox = store->addFolder(store->rootId(), QStringLiteral("Inbox"));
        work = store->addFolder(inbox, QStringLiteral("Work"));
        projects = store->addFolder(work, QStringLiteral("Projects"));
        sent = store->addFolder(store->rootId(), QStringLiteral("Sent Items"));
        zeta = store->addFolder(store->rootId(), QStringLiteral("Zeta"));
        belowLast = store->addFolder(zeta, QStringLiteral("Below Last"));
    }
    std::shared_ptr<MemoryStore> store = MemoryStore::create();
    OEId inbox, work, projects, sent, zeta, belowLast;
};

// A folder tree filled from the store, as the window has it before it is shown.
struct Window
{
    explicit Window(MemoryStore& store)
    {
        tree.setFolderManager(&store);
        // Counts each call of the hint handler; restoring must cause none.
        tree.setHintHandler([this](const QString&) { ++checkedEvents; });
        tree.FillFolderTree();
    }
    TreeModel& model() { return tree.model(); }
    // Walks the rows linearly in display order and returns null when no row carries the id.
    TreeNode* row(OEId id)
    {
        for (TreeNode* n = model().firstNode(); n; n = model().nextNode(n)) {
            if (n->data().EntryID == QString::number(id)) {
                return n;
            }
        }
        return nullptr;
    }
    std::map<QString, CheckState> states()
    {
        std::map<QString, CheckState> out;
        for (TreeNode* n = model().firstNode(); n; n = model().nextNode(n)) {
            // Keyed by Subject, the folder's name, so expectations can be written by name.
            out[n->data().Subject] = n->checkState();
        }
        return out;
    }
    FolderTree tree;
    int checkedEvents = 0;
};

struct TreeStateTest : ::testing::Test
{
    TreeStateTest() { xml.setFlushOnDestroy(false); }
    XmlStorage xml;
    FormStorage form { xml };
    Store s;
};

TEST(FolderKeyHashTest, IsUpperCaseMd5OfTheIdentifier)
{
    // The digest is upper-case hex text; a later test shows that lower-case digests are still
    // accepted on restore.
    EXPECT_EQ(FolderKeyHash(QStringLiteral("101")), QStringLiteral("38B3EFF8BAF56627478EC76A704E9B52"));
    EXPECT_EQ(FolderKeyHash(QString()), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
}

TEST_F(TreeStateTest, TicksComeBackByDigestAfterARestart)
{
    {
        Window before(*s.store);
        before.model().setCheckState(before.row(s.inbox), CheckState::Checked); // passes to Work and Projects
        before.model().setCheckStateDirect(before.row(s.belowLast), CheckState::Checked);
        // Every ticked row is saved, including the rows the tick passed to, not only the row the
        // user ticked.
        SaveFolderTicks(form, before.model(), kName);
    }
    QStringList digests { FolderKeyHash(QString::number(s.inbox)), FolderKeyHash(QString::number(s.work)),
                          FolderKeyHash(QString::number(s.projects)), FolderKeyHash(QString::number(s.belowLast)) };
    // The stored value is the sorted digests joined by commas, all under the single top row's key.
    digests.sort();
    const QString key
        = QStringLiteral("FoldersVST\\CheckedFolders-") + FolderKeyHash(QString::number(s.store->rootId()));
    EXPECT_EQ(form.readString(key, {}), digests.join(QLatin1Char(',')));

    Window after(*s.store);
    RestoreFolderTicks(form, after.model(), after.model().firstNode(), kName);
    // Rows above a ticked row are not recomputed, so Local Folders and Zeta stay unchecked
    // although rows below them are ticked.
    const std::map<QString, CheckState> expected {
        { QStringLiteral("Local Folders"), CheckState::Unchecked },
        { QStringLiteral("Inbox"), CheckState::Checked },
        { QStringLiteral("Work"), CheckState::Checked },
        { QStringLiteral("Projects"), CheckState::Checked },
        { QStringLiteral("Sent Items"), CheckState::Unchecked },
        { QStringLiteral("Zeta"), CheckState::Unchecked },
        { QStringLiteral("Below Last"), CheckState::Checked },
    };
    EXPECT_EQ(after.states(), expected);
    // Each ticked row's parent is opened; the tick event never fired.
    EXPECT_TRUE(after.row(s.inbox)->isExpanded());
    EXPECT_TRUE(after.row(s.work)->isExpanded());
    EXPECT_TRUE(after.row(s.zeta)->isExpanded());
    EXPECT_FALSE(after.row(s.sent)->isExpanded());
    EXPECT_EQ(after.checkedEvents, 0);
}

TEST_F(TreeStateTest, FolderTickedAloneComesBackAloneAndRenamedFolderKeepsItsTick)
{
    {
        Window before(*s.store);
        before.model().setCheckStateDirect(before.row(s.work), CheckState::Checked); // Insert: Work alone
        before.model().setCheckState(before.row(s.sent), CheckState::Checked);
        SaveFolderTicks(form, before.model(), kName);
    }
    // The rename changes the folder's name and sort place but not its id, so the digest still
    // matches.
    s.store->renameFolder(s.sent, QStringLiteral("AAA Sent"));
    Window after(*s.store);
    RestoreFolderTicks(form, after.model(), after.model().firstNode(), kName);
    EXPECT_EQ(after.row(s.work)->checkState(), CheckState::Checked);
    // The restore sets each row directly, so Work's tick does not pass down to Projects.
    EXPECT_EQ(after.row(s.projects)->checkState(), CheckState::Unchecked);
    EXPECT_EQ(after.row(s.inbox)->checkState(), CheckState::Unchecked) << "the rows above are not recomputed";
    EXPECT_EQ(after.row(s.sent)->checkState(), CheckState::Checked);
    EXPECT_EQ(after.row(s.sent)->data().Subject, QStringLiteral("AAA Sent"));
    // Only Work and Sent Items are ticked.
    EXPECT_EQ(after.model().checkedCount(), 2);
}

TEST_F(TreeStateTest, NothingStoredTicksNothingAndSavedTextIsReadLeniently)
{
    Window first(*s.store);
    RestoreFolderTicks(form, first.model(), first.model().firstNode(), kName);
    EXPECT_EQ(first.model().checkedCount(), 0);
    // A null top row is accepted.
    RestoreFolderTicks(form, first.model(), nullptr, kName);

    // Lower-case digests, blanks around items and a digest of a deleted folder.
    const QString key
        = QStringLiteral("FoldersVST\\CheckedFolders-") + FolderKeyHash(QString::number(s.store->rootId()));
    // The stored text is " <Sent Items digest in lower case> ,,<digest of 999>". It restores only
    // Sent Items: case and blanks are ignored, the empty item is skipped and the unknown digest
    // matches no row.
    form.writeString(key,
                     QStringLiteral(" %1 ,,%2")
                         .arg(FolderKeyHash(QString::number(s.sent)).toLower(), FolderKeyHash(QStringLiteral("999"))));
    Window second(*s.store);
    RestoreFolderTicks(form, second.model(), second.model().firstNode(), kName);
    EXPECT_EQ(second.model().checkedNodes(), std::vector<TreeNode*> { second.row(s.sent) });

    // Nothing ticked: the key holds the empty list.
    SaveFolderTicks(form, first.model(), kName);
    EXPECT_TRUE(form.valueStored(key));
    // The "x" default is not returned, so the key exists and holds an empty string.
    EXPECT_EQ(form.readString(key, QStringLiteral("x")), QString());
}

TEST_F(TreeStateTest, EachTopRowHasItsOwnKey)
{
    TreeModel tree;
    auto addRow = [&](TreeNode* parent, const char* id) {
        TTreeData data;
        data.EntryID = QString::fromLatin1(id);
        TreeNode* row = tree.appendChild(parent, data);
        tree.setCheckType(row, CheckType::TriState);
        return row;
    };
    TreeNode* rootA = addRow(nullptr, "7");
    TreeNode* a1 = addRow(rootA, "71");
    TreeNode* rootB = addRow(nullptr, "8");
    TreeNode* b1 = addRow(rootB, "81");
    addRow(rootB, "82");
    tree.setCheckStateDirect(a1, CheckState::Checked);
    tree.setCheckStateDirect(b1, CheckState::Checked);
    tree.setCheckStateDirect(rootB, CheckState::Checked);
    // rootB is ticked too, yet its key holds only 81. A top row's own tick is not part of its
    // list, and the unticked 82 is left out.
    SaveFolderTicks(form, tree, kName);
    EXPECT_EQ(form.readString(QStringLiteral("FoldersVST\\CheckedFolders-") + FolderKeyHash(QStringLiteral("7")), {}),
              FolderKeyHash(QStringLiteral("71")));
    EXPECT_EQ(form.readString(QStringLiteral("FoldersVST\\CheckedFolders-") + FolderKeyHash(QStringLiteral("8")), {}),
              FolderKeyHash(QStringLiteral("81")));

    // A second key that holds A's folder under B's root must not tick A's folder through B.
    tree.setCheckStateDirect(a1, CheckState::Unchecked);
    tree.setCheckStateDirect(b1, CheckState::Unchecked);
    // Restoring from rootB reads only rootB's key and touches only rows below rootB, so b1 comes
    // back and a1 stays unticked.
    RestoreFolderTicks(form, tree, rootB, kName);
    EXPECT_EQ(a1->checkState(), CheckState::Unchecked);
    EXPECT_EQ(b1->checkState(), CheckState::Checked);
}

// "Keep copies in this folder" is kept per top row like the ticks, and a key of one top row never names another's.
TEST_F(TreeStateTest, PreferredFoldersComeBackForTheirOwnStore)
{
    TreeModel tree;
    auto addRow = [&](TreeNode* parent, const char* id) {
        TTreeData data;
        data.EntryID = QString::fromLatin1(id);
        return tree.appendChild(parent, data);
    };
    TreeNode* rootA = addRow(nullptr, "7");
    // 711 sits two levels below rootA, so the search covers the whole subtree, not only direct
    // children.
    addRow(addRow(rootA, "71"), "711");
    TreeNode* rootB = addRow(nullptr, "8");
    addRow(rootB, "81");
    // Ids are passed as plain text. Each is written under the key of the top row it belongs to,
    // and a top row's own id, here 8, may be among them.
    SavePreferredFolders(form, tree, kName, { QStringLiteral("711"), QStringLiteral("8"), QStringLiteral("81") });
    EXPECT_EQ(form.readString(QStringLiteral("FoldersVST\\KeepCopiesIn-") + FolderKeyHash(QStringLiteral("7")), {}),
              FolderKeyHash(QStringLiteral("711")));

    // Restore returns ids, not digests. rootB's set holds its own id 8 next to 81, unlike the
    // ticks, where a top row's own state is not kept.
    EXPECT_EQ(RestorePreferredFolders(form, tree, rootA, kName), QSet<QString> { QStringLiteral("711") });
    EXPECT_EQ(RestorePreferredFolders(form, tree, rootB, kName),
              (QSet<QString> { QStringLiteral("8"), QStringLiteral("81") }));
    XmlStorage empty;
    empty.setFlushOnDestroy(false);
    const FormStorage nothing(empty);
    // An empty storage and a null top row both give an empty set.
    EXPECT_TRUE(RestorePreferredFolders(nothing, tree, rootA, kName).isEmpty());
    EXPECT_TRUE(RestorePreferredFolders(form, tree, nullptr, kName).isEmpty());
}

TEST_F(TreeStateTest, ColumnWidthsAreKeptWithinTheHeaderLimits)
{
    const std::vector<int> designed { 184, 48, 120, 120, 48 };
    form.writeString(QStringLiteral("ItemsVST\\Column0Width"), QStringLiteral("5"));
    form.writeString(QStringLiteral("ItemsVST\\Column1Width"), QStringLiteral("20000"));
    form.writeString(QStringLiteral("ItemsVST\\Column2Width"), QStringLiteral("abc"));
    form.writeString(QStringLiteral("ItemsVST\\Column3Width"), QStringLiteral("300"));
    // 5 rises to 10, 20000 falls to 10000 and "abc" also ends at 10. 300 is kept, and column 4,
    // never stored, keeps its designed 48.
    const std::vector<int> expected { 10, 10000, 10, 300, 48 };
    EXPECT_EQ(RestoreColumnWidths(form, QStringLiteral("ItemsVST"), designed), expected);

    TreeModel tree;
    std::vector<TreeColumn> columns;
    for (int width : designed) {
        columns.push_back({ QStringLiteral("c"), width, false });
    }
    columns[4].hidden = true;
    tree.setColumns(columns);
    // The model overload applies the same widths to the columns, including the hidden column 4.
    RestoreColumnWidths(form, tree, QStringLiteral("ItemsVST"));
    std::vector<int> restored;
    for (const TreeColumn& column : tree.columns()) {
        restored.push_back(column.width);
    }
    EXPECT_EQ(restored, expected);

    tree.setColumnWidth(4, 77);
    // The save writes the clamped widths, such as 10 for column 0, and the hidden column's width
    // as well.
    SaveColumnWidths(form, tree, QStringLiteral("ItemsVST"));
    EXPECT_EQ(form.readString(QStringLiteral("ItemsVST\\Column0Width"), {}), QStringLiteral("10"));
    EXPECT_EQ(form.readString(QStringLiteral("ItemsVST\\Column4Width"), {}), QStringLiteral("77"));
}

} // namespace
