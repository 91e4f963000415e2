// "Compare" on the results of a real window: which selections offer it, and what the dialog then says.
#include "WindowTestSupport.h"

#include "app/CompareDialog.h"
#include "app/PreviewBrowser.h"
#include "app/models/TreeItemModel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// makeWindow, tickFolder and the prompts that record the window's messages come from
// WindowFixture. This class only joins it to gtest.
class CompareWindowTest : public ::testing::Test, public WindowFixture
{
};

// Inbox: "Lunch" twice, "Report" twice with other texts, then a lone "Other"; Archive: "Lunch" twice.
std::shared_ptr<MemoryStore> storeWithTwoGroups()
{
    // Each folder numbers its messages from 1001, so Inbox holds 1001 to 1004 and Archive holds
    // 1001 and 1002. The same identifier is in both folders.
    auto store = MemoryStore::create(QStringLiteral("Local Folders"), QStringLiteral("memory:/compare"));
    const OEId inbox = store->addFolder(store->rootId(), QStringLiteral("Inbox"));
    const OEId archive = store->addFolder(store->rootId(), QStringLiteral("Archive"));
    MemoryMessage lunch;
    lunch.subject = QStringLiteral("Lunch");
    lunch.body = QStringLiteral("Noon at the usual place");
    lunch.displayFrom = QStringLiteral("Ann");
    MemoryMessage report;
    report.subject = QStringLiteral("REPORT");
    report.body = QStringLiteral("Numbers for the third quarter");
    report.displayFrom = QStringLiteral("Bob");
    // Both folders get two identical Lunch messages. Only Inbox gets the two reports.
    for (const OEId folder : { inbox, archive }) {
        store->addMessage(folder, lunch);
        store->addMessage(folder, lunch);
        if (folder == inbox) {
            store->addMessage(folder, report);
            // addMessage takes the message by value, so the copy already added keeps "REPORT" and
            // the second is stored as "report". The two differ only in the case of their subject.
            report.subject = QStringLiteral("report");
            store->addMessage(folder, report);
        }
    }
    return store;
}

// Holds the searched window and the helpers that act on its results view.
struct Searched
{
    std::unique_ptr<TMainForm> window;
    // Finds a top-level group row by its subject in column 0 and its folder in column 1. The
    // folder is needed because a Lunch group exists in both Inbox and Archive.
    QModelIndex group(const QString& subject, const QString& folder) const
    {
        const QAbstractItemModel* model = window->ItemsVST->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            if (index.data().toString() == subject && model->index(r, 1).data().toString() == folder) {
                return index;
            }
        }
        // ADD_FAILURE rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void. The empty index it returns is invalid.
        ADD_FAILURE() << "no group " << subject.toStdString();
        return {};
    }
    // Clears the selection and then selects each given row whole (the Rows flag), not just its
    // first cell.
    void select(std::initializer_list<QModelIndex> rows) const
    {
        QItemSelectionModel* selection = window->ItemsVST->selectionModel();
        selection->clearSelection();
        for (const QModelIndex& row : rows) {
            selection->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Triggers Compare and returns the dialog's plain text. If there is no dialog it returns an
    // empty string, so the callers' contains checks fail instead of dereferencing null.
    QString compare() const
    {
        window->CompareAction->trigger();
        EXPECT_TRUE(window->CompareForm && window->CompareForm->isVisible());
        return window->CompareForm ? window->CompareForm->ComparisonView->document()->toPlainText() : QString();
    }
};

// Ticks both folders, searches and expands every group, so the message rows under each group are
// shown and can be selected.
Searched searchTwoGroups(WindowFixture& fixture)
{
    Searched s { fixture.makeWindow(storeWithTwoGroups()) };
    s.window->show();
    tickFolder(*s.window, QStringLiteral("Inbox"));
    tickFolder(*s.window, QStringLiteral("Archive"));
    s.window->SearchButtonClick();
    s.window->ItemsVST->expandAll();
    return s;
}

} // namespace

// Compare is enabled only for two selected rows that are two different messages. The group row and
// its own original count as one message. A group row with a copy counts as two, and so do rows of
// two groups. Three rows are refused.
TEST_F(CompareWindowTest, OfferedForTwoRowsOfTwoMessagesOnly)
{
    const Searched s = searchTwoGroups(*this);
    EXPECT_EQ(s.window->ItemsVST->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(s.window->ItemsVST->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_TRUE(s.window->ItemsVST->actions().contains(s.window->CompareAction));
    const QModelIndex lunch = s.group(QStringLiteral("Lunch"), QStringLiteral("Inbox"));
    const QModelIndex report = s.group(QStringLiteral("REPORT"), QStringLiteral("Inbox"));
    // The cases take the group's first child row as its original and the second as its copy.
    const QModelIndex original = s.window->ItemsVST->model()->index(0, 0, lunch);
    const QModelIndex copy = s.window->ItemsVST->model()->index(1, 0, lunch);

    const struct
    {
        const char* name;
        std::vector<QModelIndex> rows;
        bool enabled;
    } cases[] = {
        { "nothing", {}, false },
        { "one row", { copy }, false },
        { "two rows of a group", { original, copy }, true },
        { "a group row and its own original", { lunch, original }, false },
        { "a group row and a copy", { lunch, copy }, true },
        { "rows of two groups", { copy, s.window->ItemsVST->model()->index(0, 0, report) }, true },
        { "three rows", { lunch, original, copy }, false },
    };
    // Every case starts from an empty selection, so no rows are left over from the case before.
    for (const auto& c : cases) {
        QItemSelectionModel* selection = s.window->ItemsVST->selectionModel();
        selection->clearSelection();
        for (const QModelIndex& row : c.rows) {
            selection->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        EXPECT_EQ(s.window->CompareAction->isEnabled(), c.enabled) << c.name;
    }
    // A new search empties the results and with them the selection.
    s.select({ original, copy });
    ASSERT_TRUE(s.window->CompareAction->isEnabled());
    // A new search rebuilds the results, and the selected rows go with them.
    s.window->SearchButtonClick();
    EXPECT_FALSE(s.window->CompareAction->isEnabled());
}

TEST_F(CompareWindowTest, SaysWhyRowsWereGroupedAndWhyNot)
{
    const Searched s = searchTwoGroups(*this);
    const QModelIndex lunch = s.group(QStringLiteral("Lunch"), QStringLiteral("Inbox"));
    const QModelIndex report = s.group(QStringLiteral("REPORT"), QStringLiteral("Inbox"));
    const QAbstractItemModel* model = s.window->ItemsVST->model();

    // The two reports differ only in the case of their subject, so the dialog finds their keys
    // equal.
    s.select({ model->index(0, 0, report), model->index(1, 0, report) });
    QString page = s.compare();
    EXPECT_TRUE(page.contains(QStringLiteral("The keys are equal."))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("Subject: equal (differs only in case)"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("Body: equal"))) << page.toStdString();

    // The chosen fields decide: with Display From ticked too, its verdict joins the list.
    s.window->fieldTicks().setChecked(static_cast<int>(SearchField::DisplayFrom), true);
    // The Lunch copy is from Ann and the report original from Bob. With Display From ticked, all
    // three chosen fields differ.
    s.select({ model->index(1, 0, lunch), model->index(0, 0, report) });
    page = s.compare();
    EXPECT_TRUE(page.contains(QStringLiteral("The keys differ (Subject, Body, Display From)"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("Display From: different: \u201CAnn\u201D and \u201CBob\u201D")))
        << page.toStdString();
    // The texts side by side, both whole.
    EXPECT_TRUE(page.contains(QStringLiteral("Noon at the usual place")));
    EXPECT_TRUE(page.contains(QStringLiteral("Numbers for the third quarter")));

    // Equal keys in two folders: why they are still in two groups.
    const QModelIndex archived = s.group(QStringLiteral("Lunch"), QStringLiteral("Archive"));
    // The first Lunch row of Inbox and the first of Archive have equal keys but sit in two groups,
    // because folders are compared one by one.
    s.select({ model->index(0, 0, lunch), model->index(0, 0, archived) });
    page = s.compare();
    EXPECT_TRUE(page.contains(QStringLiteral("different folders"))) << page.toStdString();
    // Compared across folders, the same two are one group's.
    s.window->AcrossFoldersCheck->setChecked(true);
    // Only the setting changes. The selection from above stays, no new search runs, and the dialog
    // judges with the current setting.
    page = s.compare();
    EXPECT_FALSE(page.contains(QStringLiteral("different folders"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("The search puts these messages in one group."))) << page.toStdString();
}

TEST_F(CompareWindowTest, CtrlDComparesAndAVanishedMessageIsReported)
{
    auto store = storeWithTwoGroups();
    auto window = makeWindow(store);
    window->show();
    tickFolder(*window, QStringLiteral("Inbox"));
    window->SearchButtonClick();
    window->ItemsVST->expandAll();
    const QAbstractItemModel* model = window->ItemsVST->model();
    // Only Inbox is ticked here. The test takes its first group row as the Lunch group.
    const QModelIndex lunch = model->index(0, 0);
    // The shortcut works where the results have the focus, in the active window.
    QApplication::setActiveWindow(window.get());
    window->ItemsVST->setFocus();
    window->ItemsVST->selectionModel()->clearSelection();
    window->ItemsVST->selectionModel()->select(model->index(0, 0, lunch),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window->ItemsVST->selectionModel()->select(model->index(1, 0, lunch),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(window->CompareAction->isEnabled());
    // Ctrl+D is sent to the results tree, which has the focus. The dialog it opens is hidden again
    // so the next step can see whether Compare reopens it.
    QTest::keyClick(window->ItemsVST, Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(window->CompareForm);
    EXPECT_TRUE(window->CompareForm->isVisible());
    window->CompareForm->hide();

    // Another program removed a message after the search: the user is told, and nothing else happens.
    const auto* item = window->itemsModel()->nodeFromIndex(model->index(1, 0, lunch));
    store->deleteMessage(item->data().StoreID.toInt(), item->data().EntryID.toInt(), 1);
    window->CompareAction->trigger();
    // Exactly one message is shown, it starts with the fixed prefix, and the dialog stays hidden.
    ASSERT_EQ(prompts->messages.size(), 1);
    EXPECT_TRUE(prompts->messages[0].startsWith(QStringLiteral("The messages cannot be compared: ")))
        << prompts->messages[0].toStdString();
    EXPECT_FALSE(window->CompareForm->isVisible());
}
