#include "app/models/TreeItemModel.h"

#include "detection/ResultsTree.h"
#include "store/FolderTree.h"
#include "store/memory/MemoryStore.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QPixmap>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "tree_item_model_tests";
    static char* argv[] = { name, nullptr };
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Never destroyed: tearing it down among the exit handlers would outlive Qt's own globals.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

TTreeData item(const QString& subject, int size, const QString& id)
{
    TTreeData data;
    data.Subject = subject;
    data.Folder = "Inbox";
    data.Size = size;
    data.EntryID = id;
    data.StoreID = "7";
    return data;
}

// A group row with two message rows, added the way a search adds them.
TreeNode* addGroupOfTwo(ResultsTree& results, const QString& subject, int& id)
{
    results.beginUpdate();
    TreeNode* group = results.appendGroupRow(item(subject, 0, QString::number(id)), "7");
    results.initializeRow(group);
    results.initializeRow(results.appendItemRow(group, item(subject, 10, QString::number(id++))));
    results.initializeRow(results.appendItemRow(group, item(subject, 10, QString::number(id++))));
    results.endUpdate();
    return group;
}

} // namespace

// The adapter stays a consistent item model while the results tree grows, is sorted, ticked and shrinks,
// with a view attached that follows the tree's expansion.
TEST(TreeItemModelTest, ResultsTreeChangesPassTheModelTester)
{
    application();
    ResultsTree results;
    TreeItemModel model(results.model());
    model.setIconProvider([](int) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::yellow);
        return QIcon(pixmap);
    });
    model.setLeafLevel(1);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTreeView view;
    view.setModel(&model);
    QObject::connect(&model, &TreeItemModel::expandRequested,
                     [&](const QModelIndex& index, bool expanded) { view.setExpanded(index, expanded); });
    view.show();

    const QStringList subjects = { "delta", "alpha", "charlie", "bravo", "alpha", "echo", "Alpha" };
    int id = 1;
    for (int g = 0; g < subjects.size(); ++g) {
        TreeNode* group = nullptr;
        for (int d = 0; d < 2 + g % 2; ++d) {
            results.beginUpdate();
            if (!group) {
                group = results.appendGroupRow(item(subjects[g], 0, QString::number(id)), "7");
                results.initializeRow(group);
                results.initializeRow(results.appendItemRow(group, item(subjects[g], 100 * g, QString::number(id++))));
            }
            results.initializeRow(results.appendItemRow(group, item(subjects[g], 50 * d, QString::number(id++))));
            results.endUpdate();
            QCoreApplication::processEvents();
        }
        if (g == 3) {
            results.expandAll();
        }
    }
    results.expandAll();
    ASSERT_EQ(model.rowCount(), subjects.size());
    EXPECT_EQ(model.index(0, 0).data().toString(), "alpha");
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "Size");
    const QModelIndex firstGroup = model.index(0, 0);
    const QModelIndex firstItem = model.index(0, 0, firstGroup);
    EXPECT_FALSE(firstGroup.data(Qt::CheckStateRole).isValid());
    EXPECT_TRUE(model.flags(firstItem) & Qt::ItemIsUserCheckable);
    // A message row never has rows below it; a group row does.
    EXPECT_TRUE(model.flags(firstItem) & Qt::ItemNeverHasChildren);
    EXPECT_FALSE(model.flags(firstGroup) & Qt::ItemNeverHasChildren);
    EXPECT_EQ(model.index(0, 4, firstGroup).data().toString(), "0 kb");
    EXPECT_TRUE(firstItem.data(Qt::DecorationRole).canConvert<QIcon>());
    EXPECT_FALSE(model.index(0, 1, firstGroup).data(Qt::DecorationRole).isValid());
    EXPECT_TRUE(view.isExpanded(firstGroup));

    results.ItemsVSTHeaderClick(ResultsTree::SizeColumn);
    results.ItemsVSTHeaderClick(ResultsTree::SubjectColumn);
    QCoreApplication::processEvents();

    // A tick given through the view's model reaches the tree.
    const int before = results.checkedCount();
    const QModelIndex row = model.index(0, 0, model.index(0, 0));
    const bool wasTicked = row.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    ASSERT_TRUE(model.setData(row, wasTicked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(results.checkedCount(), before + (wasTicked ? -1 : 1));

    // The removal run deletes ticked rows one by one.
    for (TreeNode* ticked = results.firstChecked(); ticked;) {
        TreeNode* next = results.nextChecked(ticked);
        results.deleteRow(ticked);
        QCoreApplication::processEvents();
        ticked = next;
    }
    EXPECT_EQ(results.checkedCount(), 0);
    EXPECT_EQ(model.rowCount(), subjects.size());
    results.clear();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(TreeItemModelTest, FolderTicksThroughTheModelSpreadAndGiveTheHint)
{
    application();
    auto store = MemoryStore::create("Local Folders");
    const OEId inbox = store->addFolder(store->rootId(), "Inbox");
    store->addFolder(inbox, "Work");
    store->addFolder(store->rootId(), "Archive");
    FolderTree folders;
    folders.setFolderManager(store.get());
    QStringList hints;
    folders.setHintHandler([&](const QString& hint) { hints << hint; });
    TreeItemModel model(folders.model());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    folders.FillFolderTree();

    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal).isValid());
    const QModelIndex root = model.index(0, 0);
    const QModelIndex inboxIndex = model.index(1, 0, root);
    ASSERT_EQ(inboxIndex.data().toString(), "Inbox");
    ASSERT_TRUE(model.setData(inboxIndex, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(model.index(0, 0, inboxIndex).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(root.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    EXPECT_EQ(hints, (QStringList { FolderTree::InsertHint }));

    model.setExpandedFromView(inboxIndex, true);
    model.setCurrentFromView(inboxIndex);
    folders.HandleFolderCheckKeys(FolderTree::Key::Insert);
    EXPECT_EQ(inboxIndex.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    folders.FillFolderTree();
    EXPECT_EQ(model.rowCount(), 1);
}

// While deferred, the view keeps the rows it was shown until the next publish, which brings the new, placed
// and expanded rows at once; the current row stays on its message wherever the new rows land, and a removal
// publishes first.
TEST(TreeItemModelTest, DeferredRowsReachTheViewTogetherAndKeepTheCurrentRow)
{
    application();
    ResultsTree results;
    TreeItemModel model(results.model());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTreeView view;
    view.setModel(&model);
    QObject::connect(&model, &TreeItemModel::expandRequested,
                     [&](const QModelIndex& index, bool expanded) { view.setExpanded(index, expanded); });
    view.show();

    int id = 1;
    const auto addGroup = [&](const QString& subject) { return addGroupOfTwo(results, subject, id); };
    TreeNode* mike = addGroup("mike");
    results.expandAll();
    QCoreApplication::processEvents();
    const QModelIndex mikeItem = model.index(1, 0, model.index(0, 0));
    view.selectionModel()->setCurrentIndex(mikeItem, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    model.setDeferred(true);
    for (const QString subject : { "alpha", "zulu", "bravo" }) {
        addGroup(subject);
    }
    results.expandAll();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.hasUnpublishedRows());
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, 0).data().toString(), "mike");

    model.publish();
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.hasUnpublishedRows());
    ASSERT_EQ(model.rowCount(), 4);
    QStringList shown;
    for (int row = 0; row < 4; ++row) {
        shown << model.index(row, 0).data().toString();
        EXPECT_TRUE(view.isExpanded(model.index(row, 0))) << row;
    }
    EXPECT_EQ(shown, QStringList({ "alpha", "bravo", "mike", "zulu" }));
    const QModelIndex current = view.selectionModel()->currentIndex();
    EXPECT_EQ(model.nodeFromIndex(current), mike->child(1));
    EXPECT_EQ(current.row(), 1);
    EXPECT_EQ(current.parent().row(), 2);
    EXPECT_TRUE(view.selectionModel()->isRowSelected(1, current.parent()));

    // Rows added after the publish wait again; removing a row shows them first, then removes it.
    addGroup("charlie");
    EXPECT_EQ(model.rowCount(), 4);
    results.deleteRow(mike->child(0));
    EXPECT_FALSE(model.hasUnpublishedRows());
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.rowCount(model.indexFromNode(mike)), 1);
    model.setDeferred(false);
    results.clear();
    EXPECT_EQ(model.rowCount(), 0);
}

// With a chunk, the views are told of the top rows a chunk at a time, always the first ones in the tree's order,
// and of more when they ask; rows found while deferred, sorted in, focused and removed keep every model
// consistent, a view's expansions right, and the rows known to a model without a view as few as the rule says.
TEST(TreeItemModelTest, TopRowsReachTheViewsAChunkAtATime)
{
    application();
    ResultsTree results;
    // One model under the tester, one under a view, one alone: all follow the same tree.
    TreeItemModel counted(results.model());
    TreeItemModel checked(results.model());
    TreeItemModel shown(results.model());
    QAbstractItemModelTester tester(&checked, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTreeView view;
    view.setModel(&shown);
    QObject::connect(&shown, &TreeItemModel::expandRequested,
                     [&](const QModelIndex& index, bool expanded) { view.setExpanded(index, expanded); });
    QObject::connect(&view, &QTreeView::expanded,
                     [&](const QModelIndex& index) { shown.setExpandedFromView(index, true); });
    QObject::connect(&shown, &TreeItemModel::focusRequested, [&](const QModelIndex& index) {
        view.selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    view.show();
    const std::vector<TreeItemModel*> models = { &counted, &checked, &shown };
    for (TreeItemModel* model : models) {
        model->setLeafLevel(1);
        model->setTopRowChunk(3);
    }

    int id = 1;
    const auto addGroup = [&](const QString& subject) { return addGroupOfTwo(results, subject, id); };
    // Every model knows the first rows of the tree, and the view has each expanded as the tree has.
    const auto expectPrefixes = [&](int line) {
        SCOPED_TRACE(line);
        QCoreApplication::processEvents();
        for (const TreeItemModel* model : models) {
            const int rows = model->rowCount();
            ASSERT_LE(rows, results.rootCount());
            EXPECT_EQ(model->hasMoreTopRows(), rows < results.rootCount());
            for (int row = 0; row < rows; ++row) {
                const QModelIndex index = model->index(row, 0);
                const TreeNode* node = results.model().child(nullptr, row);
                ASSERT_EQ(model->nodeFromIndex(index), node) << row;
                ASSERT_EQ(model->rowCount(index), node->childCount()) << row;
                if (model == &shown) {
                    EXPECT_EQ(view.isExpanded(index), node->isExpanded()) << row;
                }
            }
        }
    };

    // Found while deferred: the publish tells the views of the first chunk only.
    for (TreeItemModel* model : models) {
        model->setDeferred(true);
    }
    for (const QString subject : { "mike", "kilo", "oscar", "lima", "november", "bravo", "echo", "delta" }) {
        addGroup(subject);
    }
    results.expandAll();
    for (TreeItemModel* model : models) {
        model->setDeferred(false);
    }
    expectPrefixes(__LINE__);
    EXPECT_EQ(counted.rowCount(), 3);
    TreeNode* oscar = results.model().child(nullptr, 7);
    ASSERT_EQ(oscar->data().Subject, "oscar");
    EXPECT_FALSE(counted.indexFromNode(oscar).isValid());
    EXPECT_FALSE(counted.indexFromNode(oscar->child(0)).isValid());

    counted.showMoreTopRows();
    EXPECT_EQ(counted.rowCount(), 6);
    expectPrefixes(__LINE__);

    // A group sorted in among the known rows comes in; one sorted behind them stays unknown.
    addGroup("alpha");
    addGroup("zulu");
    expectPrefixes(__LINE__);
    EXPECT_EQ(counted.rowCount(), 7);

    // Focusing a row beyond the known ones brings the rows up to it.
    TreeNode* zulu = results.model().child(nullptr, 9);
    ASSERT_EQ(zulu->data().Subject, "zulu");
    results.model().setFocusedNode(zulu->child(1));
    expectPrefixes(__LINE__);
    EXPECT_EQ(counted.rowCount(), 10);
    EXPECT_EQ(shown.nodeFromIndex(view.selectionModel()->currentIndex()), zulu->child(1));

    // Back to a chunk, sorted the other way, and rows removed among and behind the known ones: a chunk stays.
    for (TreeItemModel* model : models) {
        model->setTopRowChunk(3);
    }
    expectPrefixes(__LINE__);
    EXPECT_EQ(counted.rowCount(), 3);
    // The first click keeps the order, the second turns it: rows from behind come in, expanded.
    results.ItemsVSTHeaderClick(ResultsTree::SubjectColumn);
    results.ItemsVSTHeaderClick(ResultsTree::SubjectColumn);
    expectPrefixes(__LINE__);
    EXPECT_EQ(shown.index(0, 0).data().toString(), "zulu");
    // The same while deferred, as a click during a search would.
    for (TreeItemModel* model : models) {
        model->setDeferred(true);
    }
    results.ItemsVSTHeaderClick(ResultsTree::SubjectColumn);
    for (TreeItemModel* model : models) {
        model->setDeferred(false);
    }
    expectPrefixes(__LINE__);
    EXPECT_EQ(shown.index(0, 0).data().toString(), "alpha");
    results.deleteRow(results.model().child(nullptr, 0));
    results.deleteRow(results.model().child(nullptr, 6));
    expectPrefixes(__LINE__);
    EXPECT_EQ(counted.rowCount(), 3);
    EXPECT_EQ(results.rootCount(), 8);

    results.clear();
    for (const TreeItemModel* model : models) {
        EXPECT_EQ(model->rowCount(), 0);
        EXPECT_FALSE(model->hasMoreTopRows());
    }
}
