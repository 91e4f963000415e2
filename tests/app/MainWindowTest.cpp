/*
 * Drives the main window, TMainForm, through its buttons, actions and models. The window is built
 * by the fixture over a MemoryStore, a Maildir on disk or no store. The fixture's prompts object
 * records every question, message, removal detail and opened address, and hands out the queued
 * answers, so each test checks what the user would have been told. The tests cover switching
 * views, searching and cancelling, removal with its confirmation, column and option settings kept
 * in the data folder between windows, opening another store, the preview's loading of resources,
 * and how exceptions are dropped or logged.
 */
#include "WindowTestSupport.h"

#include "app/FieldCheckList.h"
#include "app/FlatButton.h"
#include "app/PreviewBrowser.h"
#include "app/VelmoraApplication.h"
#include "app/models/TreeItemModel.h"
#include "platform/ExceptionTracker.h"

#include <QAction>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextDocument>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

class MainWindowTest : public ::testing::Test, public WindowFixture
{
};

// The state every way out of a run must leave: panel 0 collapsed to zero width, the progress bar
// hidden, and Search and Remove enabled again.
void expectIdle(TMainForm& window)
{
    EXPECT_EQ(window.StatusPanel0->width(), 0);
    EXPECT_TRUE(window.ProgressBar->isHidden());
    EXPECT_TRUE(window.SearchButton->isEnabled());
    EXPECT_TRUE(window.RemoveButton->isEnabled());
}

} // namespace

// The window starts on page 0 with HintH1. Removal Settings shows page 2 with no hint, Results
// page 0 with HintH1, and Search Settings page 1 with HintH2.
TEST_F(MainWindowTest, SwitchViewButtonsChooseThePageAndItsHint)
{
    auto window = makeWindow(storeWithDuplicates());
    window->show();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora for Outlook Express and Windows Mail"));
    EXPECT_EQ(window->MainPage->currentIndex(), 0);
    EXPECT_EQ(window->Hints->text(), TMainForm::HintH1);

    const struct
    {
        FlatButton* button;
        int page;
        QString hint;
    } cases[] = {
        { window->RemovalSettingsButton, 2, QString() },
        { window->ResultsButton, 0, TMainForm::HintH1 },
        { window->SearchSettingsButton, 1, TMainForm::HintH2 },
    };
    // The order of the cases makes every click a real change: from page 0 to 2, then back to 0,
    // then to 1.
    for (const auto& c : cases) {
        c.button->click();
        EXPECT_EQ(window->MainPage->currentIndex(), c.page) << c.button->text().toStdString();
        EXPECT_EQ(window->Hints->text(), c.hint) << c.button->text().toStdString();
        // The buttons never stay pressed.
        EXPECT_FALSE(c.button->isChecked());
    }
    // The hint line renders its markup instead of showing it.
    EXPECT_EQ(window->Hints->textFormat(), Qt::RichText);
}

// A search started from either settings view switches to the results page. Inbox of
// storeWithDuplicates yields one group of two rows: one original and one duplicate.
TEST_F(MainWindowTest, SearchFromASettingsViewShowsTheResults)
{
    auto window = makeWindow(storeWithDuplicates());
    window->show();
    tickFolder(*window, QStringLiteral("Inbox"));
    // The second search replaces the first one's results, so the group count stays 1.
    for (FlatButton* view : { window->SearchSettingsButton, window->RemovalSettingsButton }) {
        view->click();
        window->SearchButton->click();
        EXPECT_EQ(window->MainPage->currentIndex(), 0);
        EXPECT_EQ(window->resultsTree().model().rootCount(), 1);
        EXPECT_EQ(window->StatusPanel1->text(), QStringLiteral("1 duplicates and 1 original items found."));
    }
}

// Panel 0 and the progress bar go back to idle on every way out of a run, also when the store raises.
TEST_F(MainWindowTest, AfterARunTheStatusBarIsIdleAndCommandsAreEnabled)
{
    for (const bool raising : { false, true }) {
        auto store = storeWithDuplicates();
        if (raising) {
            // With target 0 both operations throw for every folder and message, so the search and
            // the removal each meet a StoreError.
            store->failOn(StoreOp::GetFolder);
            store->failOn(StoreOp::Delete);
        }
        auto window = makeWindow(store);
        window->show();
        expectIdle(*window);

        // While the run is busy, panel 0 is 400 wide and holds exactly the bar.
        int busyPanelWidth = -1;
        bool barFillsPanel = false;
        bool commandsDisabled = false;
        // Samples the window each time the bar moves, so the last sample shows the busy state.
        // processEvents first lets pending layout apply, so the widths read are current.
        QObject::connect(window->ProgressBar, &QProgressBar::valueChanged, window.get(), [&] {
            QCoreApplication::processEvents();
            busyPanelWidth = window->StatusPanel0->width();
            barFillsPanel = window->ProgressBar->geometry() == window->StatusPanel0->rect();
            commandsDisabled = !window->SearchButton->isEnabled() && !window->RemoveButton->isEnabled();
        });
        tickFolder(*window, QStringLiteral("Inbox"));
        window->SearchButtonClick();
        expectIdle(*window);
        // The samples are checked only for the run that completes normally.
        if (!raising) {
            EXPECT_EQ(busyPanelWidth, 400);
            EXPECT_TRUE(barFillsPanel);
            EXPECT_TRUE(commandsDisabled);
        }

        // The answer for the removal's confirmation is queued, so the removal goes ahead.
        prompts->answers = { true };
        window->RemoveButtonClick();
        expectIdle(*window);
    }
}

// Cancel with no run keeps the page, the hint and the empty status text.
TEST_F(MainWindowTest, CancelWhileIdleChangesNothing)
{
    auto window = makeWindow(storeWithDuplicates());
    window->show();
    window->SearchSettingsButton->click();
    window->CancelButton->click();
    EXPECT_EQ(window->MainPage->currentIndex(), 1);
    EXPECT_EQ(window->Hints->text(), TMainForm::HintH2);
    EXPECT_EQ(window->StatusPanel1->text(), QString());
    expectIdle(*window);

    // The next run starts normally.
    tickFolder(*window, QStringLiteral("Inbox"));
    window->SearchButton->click();
    EXPECT_EQ(window->resultsTree().model().rootCount(), 1);
}

// Twenty more Lunch copies make the Inbox group large enough to cut short. A full search would
// group up to 22 rows, so a cancelled one must find fewer.
TEST_F(MainWindowTest, CancelStopsARunningSearch)
{
    auto store = storeWithDuplicates();
    const OEId inbox = *store->findFolder(QStringLiteral("Inbox"));
    for (int i = 0; i < 20; ++i) {
        MemoryMessage copy;
        copy.subject = QStringLiteral("Lunch");
        copy.body = QStringLiteral("Noon at the usual place");
        store->addMessage(inbox, copy);
    }
    auto window = makeWindow(store);
    window->show();
    tickFolder(*window, QStringLiteral("Inbox"));
    // Cancel arrives through the pump, as a click would.
    const auto cancelAtThree
        = QObject::connect(window->ProgressBar, &QProgressBar::valueChanged, window.get(), [&](int value) {
              if (value == 3) {
                  window->CancelButton->click();
              }
          });
    window->SearchButtonClick();
    QObject::disconnect(cancelAtThree);
    const TreeNode* group = window->resultsTree().model().firstNode();
    // A cancel that left no group gives 0 rows, which the next check reports.
    const int found = group ? group->childCount() : 0;
    EXPECT_GT(found, 0);
    EXPECT_LT(found, 22);
    expectIdle(*window);
    // The run's own status text stays; that it was cut short shows beside it, until the next run.
    EXPECT_EQ(window->StatusPanel1->text(), QStringLiteral("%1 duplicates and 1 original items found.").arg(found - 1));
    EXPECT_TRUE(window->StatusRunState->isVisibleTo(window.get()));
    EXPECT_EQ(window->StatusRunState->text(), QStringLiteral("Search cancelled"));
    // The next run hides the cancelled label.
    window->SearchButtonClick();
    EXPECT_FALSE(window->StatusRunState->isVisibleTo(window.get()));
}

// The window opens at 800×600, and that is also its minimum, so a smaller resize is clamped back.
TEST_F(MainWindowTest, WindowCannotBeMadeSmallerThanDesigned)
{
    auto window = makeWindow(storeWithDuplicates());
    window->show();
    EXPECT_EQ(window->size(), QSize(800, 600));
    window->resize(300, 200);
    EXPECT_GE(window->width(), 800);
    EXPECT_GE(window->height(), 600);
    EXPECT_EQ(window->minimumSize(), QSize(800, 600));
}

TEST_F(MainWindowTest, CheckListButtonsAndTicksMirrorTheFieldTicks)
{
    auto window = makeWindow(storeWithDuplicates());
    window->show();
    FieldCheckList& list = *window->EmailsCheckList;
    // The starred captions are the default fields: the default button ticks exactly Subject and
    // Body.
    const QStringList captions { "Subject *", "Body *", "Display To", "Display From", "Size" };
    for (int i = 0; i < list.count(); ++i) {
        EXPECT_EQ(list.item(i)->text(), captions[i]);
    }

    // The list and fieldTicks mirror each other both ways. The buttons set both, and clicking list
    // item 4 ticks the Size field.
    window->UncheckAllButton->click();
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(list.isChecked(i));
        EXPECT_FALSE(window->fieldTicks().isChecked(i));
    }
    list.item(4)->click();
    EXPECT_TRUE(window->fieldTicks().isChecked(SearchField::Size));

    window->CheckDefaultFieldsButton->click();
    const bool expected[] = { true, true, false, false, false };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.isChecked(i), expected[i]) << i;
        EXPECT_EQ(window->fieldTicks().isChecked(i), expected[i]) << i;
    }
}

// Answering No removes nothing and leaves the tick and the status as they were. Yes removes the
// one ticked copy with flag 1 by default, and with flag 0 when Move to Deleted Items is chosen.
// Flag −1 marks the case with no Delete call.
TEST_F(MainWindowTest, RemovalAsksFirstAndUsesTheChosenMode)
{
    const struct
    {
        bool answer;
        bool moveToDeletedItems;
        int expectedFlag; // -1: nothing removed
    } cases[] = { { false, false, -1 }, { true, false, 1 }, { true, true, 0 } };
    for (const auto& c : cases) {
        auto store = storeWithDuplicates();
        auto window = makeWindow(store);
        window->show();
        tickFolder(*window, QStringLiteral("Inbox"));
        window->SearchButtonClick();
        ASSERT_EQ(window->resultsTree().checkedCount(), 1);
        const QString statusBefore = window->StatusPanel1->text();
        if (c.moveToDeletedItems) {
            window->MoveToDeletedItemsRadio->setChecked(true);
        }
        // Cleared so that only this click's question is compared.
        prompts->questions.clear();
        prompts->answers = { c.answer };
        window->RemoveButton->click();

        EXPECT_EQ(prompts->questions,
                  QStringList { QStringLiteral("Are you sure you want to remove selected duplicates?") });
        EXPECT_TRUE(prompts->questionIcons.back());
        EXPECT_EQ(prompts->removalDetails.back(),
                  c.moveToDeletedItems ? QStringLiteral("1 message will be moved to Deleted Items.")
                                       : QStringLiteral("1 message will be deleted for good; this "
                                                        "cannot be undone."));
        // No offer to keep a copy, since the group's original is not ticked.
        EXPECT_FALSE(prompts->removalOffers.back());
        if (c.expectedFlag < 0) {
            EXPECT_TRUE(store->deleteCalls().empty());
            EXPECT_EQ(window->resultsTree().checkedCount(), 1);
            EXPECT_EQ(window->StatusPanel1->text(), statusBefore);
        } else {
            ASSERT_EQ(store->deleteCalls().size(), 1u);
            EXPECT_EQ(store->deleteCalls()[0].flag, c.expectedFlag);
            EXPECT_EQ(window->resultsTree().checkedCount(), 0);
            EXPECT_EQ(window->StatusPanel1->text(), QStringLiteral("1 duplicates out of 1 were removed successfully"));
        }
        expectIdle(*window);
    }
}

// Ticking every copy of a message by hand: the dialog says so and can keep one copy; a row the store refuses
// to remove tells why in its tooltip.
TEST_F(MainWindowTest, RemovalOfEveryCopyIsToldAndOneCopyCanBeKept)
{
    // Both rows of the group are ticked by hand, so every copy would go. keepOneCopy accepts the
    // dialog's offer, and Delete fails for every message, so the copy left to remove is refused.
    auto store = storeWithDuplicates();
    auto window = makeWindow(store);
    window->show();
    tickFolder(*window, QStringLiteral("Inbox"));
    window->SearchButtonClick();
    TreeModel& results = window->resultsTree().model();
    TreeNode* group = results.firstNode();
    ASSERT_EQ(group->childCount(), 2);
    results.setCheckState(group->child(0), CheckState::Checked);
    results.setCheckState(group->child(1), CheckState::Checked);
    ASSERT_EQ(window->resultsTree().checkedCount(), 2);

    prompts->answers = { true };
    prompts->keepOneCopy = true;
    store->failOn(StoreOp::Delete, 0);
    window->RemoveButton->click();
    EXPECT_TRUE(prompts->removalOffers.back());
    EXPECT_EQ(prompts->removalDetails.back(),
              QStringLiteral("1 message will be deleted for good; this cannot be undone.\n\nIn 1 group every copy "
                             "is ticked: its original will be kept."));
    // The original stays unticked; the copy was tried and refused, and says why.
    ASSERT_EQ(group->childCount(), 2);
    // The original is found by its EntryID matching the group's own, since the order of the rows
    // is not assumed.
    const bool originalFirst = group->child(0)->data().EntryID == group->data().EntryID;
    const TreeNode* original = group->child(originalFirst ? 0 : 1);
    const TreeNode* other = group->child(originalFirst ? 1 : 0);
    EXPECT_EQ(original->checkState(), CheckState::Unchecked);
    EXPECT_EQ(other->checkState(), CheckState::Checked);
    const QModelIndex copy = window->itemsModel()->indexFromNode(other, 0);
    EXPECT_TRUE(copy.data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("Not removed: ")));
    // The Folder cell shows the folder's whole path.
    const QModelIndex folderCell = window->itemsModel()->indexFromNode(group->child(0), ResultsTree::FolderColumn);
    EXPECT_EQ(folderCell.data(Qt::ToolTipRole).toString(), QStringLiteral("Local Folders/Inbox"));
}

// The results header fills the tree's width; its menu shows the hidden time columns.
TEST_F(MainWindowTest, ResultsHeaderFillsTheWidthAndItsMenuShowsHiddenColumns)
{
    auto window = makeWindow(storeWithDuplicates());
    window->show();
    QCoreApplication::processEvents();
    QHeaderView* header = window->ItemsVST->header();
    // The header's length equals the viewport's width. The Creation Time column starts hidden, and
    // its menu action shows and hides it in turn.
    EXPECT_EQ(header->length(), window->ItemsVST->viewport()->width());
    ASSERT_TRUE(window->ItemsVST->isColumnHidden(ResultsTree::CreationTimeColumn));
    QAction* creation = nullptr;
    // The action is found by its caption; the loop does not stop, so the last match wins.
    for (QAction* action : window->ColumnsMenu->actions()) {
        if (action->text() == QStringLiteral("Creation Time")) {
            creation = action;
        }
    }
    ASSERT_NE(creation, nullptr);
    EXPECT_FALSE(creation->isChecked());
    creation->trigger();
    EXPECT_FALSE(window->ItemsVST->isColumnHidden(ResultsTree::CreationTimeColumn));
    creation->trigger();
    EXPECT_TRUE(window->ItemsVST->isColumnHidden(ResultsTree::CreationTimeColumn));
}

// The columns chosen in the header's menu are shown again at the next start, after the keys that were there.
TEST_F(MainWindowTest, ShownColumnsAreSavedAndRestored)
{
    {
        // Creation Time is shown and Folder hidden. Closing the window writes config.xml into the
        // data folder, which is read below.
        auto window = makeWindow(storeWithDuplicates());
        window->show();
        for (QAction* action : window->ColumnsMenu->actions()) {
            if (action->text() == QStringLiteral("Creation Time") || action->text() == QStringLiteral("Folder")) {
                action->trigger();
            }
        }
        window->close();
    }
    QFile config(QDir(dataFolder).filePath(QStringLiteral("config.xml")));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray text = config.readAll();
    // As the checks after the restart pair them, Column1 is the Folder column and Column2 is
    // Creation Time.
    EXPECT_TRUE(text.contains("<Column1Visible>FALSE</Column1Visible>"));
    EXPECT_TRUE(text.contains("<Column2Visible>TRUE</Column2Visible>"));
    // The visibility keys are written after the width keys, with Column4Width among them.
    EXPECT_GT(text.indexOf("<Column1Visible>"), text.indexOf("<Column4Width>"));
    EXPECT_FALSE(text.contains("<Column0Visible>")) << "the main column is always shown";

    // A new window over the same data folder restores the columns from the file.
    auto window = makeWindow(storeWithDuplicates());
    window->show();
    EXPECT_TRUE(window->ItemsVST->isColumnHidden(ResultsTree::FolderColumn));
    EXPECT_FALSE(window->ItemsVST->isColumnHidden(ResultsTree::CreationTimeColumn));
    EXPECT_TRUE(window->ItemsVST->isColumnHidden(ResultsTree::ModificationTimeColumn));
    EXPECT_FALSE(window->ItemsVST->isColumnHidden(ResultsTree::SubjectColumn));
}

// A button whose menu took the pointer away is not drawn hovered once the pointer is elsewhere.
TEST_F(MainWindowTest, HelpButtonIsNotHoveredWhenThePointerIsElsewhere)
{
    auto window = makeWindow(storeWithDuplicates());
    window->show();
    // WA_UnderMouse is set by hand, as if the pointer had entered. isHovered follows the real
    // cursor position, so moving the cursor away ends the hover while the attribute stays set.
    window->HelpButton->setAttribute(Qt::WA_UnderMouse, true);
    QCursor::setPos(window->HelpButton->mapToGlobal(QPoint(2, 2)));
    EXPECT_TRUE(window->HelpButton->isHovered());
    QCursor::setPos(window->HelpButton->mapToGlobal(QPoint(-50, 300)));
    EXPECT_FALSE(window->HelpButton->isHovered());
}

TEST_F(MainWindowTest, UnavailableStoreIsToldOnceAndTheWindowStillWorks)
{
    // With no store the window tells StoreNotAvailable once at start, shows no Office version and
    // no folders, and still runs a search that finds nothing without a second message.
    auto window = makeWindow(nullptr);
    window->show();
    EXPECT_EQ(prompts->messages, QStringList { TMainForm::StoreNotAvailable });
    EXPECT_EQ(window->OfficeVersion, QString());
    EXPECT_EQ(window->folderTree().model().rootCount(), 0);
    window->SearchButtonClick();
    EXPECT_EQ(window->StatusPanel1->text(), QStringLiteral("0 duplicates and 0 original items found."));
    expectIdle(*window);
    EXPECT_EQ(prompts->messages.size(), 1);
}

TEST_F(MainWindowTest, OpenStoreRefillsTheFoldersForAnotherStore)
{
    auto first = storeWithDuplicates(QStringLiteral("memory:/first"));
    auto second = MemoryStore::create(QStringLiteral("Other Root"), QStringLiteral("memory:/second"));
    MainFormOptions options;
    options.dataFolder = dataFolder;
    options.storeArgument = QStringLiteral("first");
    options.prompts = prompts;
    // Picks a store by the end of the chosen directory. Any other directory throws StoreError, as
    // a folder that holds no store would.
    options.openStore = [&](const QString& directory) -> MailStorePtr {
        if (directory.endsWith(QLatin1String("first"))) {
            return first;
        }
        if (directory.endsWith(QLatin1String("second"))) {
            return second;
        }
        throw StoreError("cannot open");
    };
    TMainForm window(std::move(options));
    window.show();
    // storeArgument "first" opens the first store at start. Since it opened, no message was shown
    // before the broken folder below.
    EXPECT_EQ(window.OfficeVersion, TMainForm::OfficeVersionText);
    ASSERT_EQ(window.folderTree().model().rootCount(), 1);
    EXPECT_EQ(window.folderTree().model().firstNode()->data().Subject, QStringLiteral("Local Folders"));

    prompts->chosenFolder = temp.filePath(QStringLiteral("second"));
    window.OpenStoreButton->click();
    EXPECT_EQ(window.folderTree().model().firstNode()->data().Subject, QStringLiteral("Other Root"));

    // A folder that is no store keeps the open one and tells the user.
    prompts->chosenFolder = temp.filePath(QStringLiteral("broken"));
    window.OpenStoreButton->click();
    EXPECT_EQ(prompts->messages, QStringList { TMainForm::StoreNotAvailable });
    EXPECT_EQ(window.folderTree().model().firstNode()->data().Subject, QStringLiteral("Other Root"));

    // Cancelling the chooser changes nothing.
    prompts->chosenFolder.clear();
    window.OpenStoreButton->click();
    EXPECT_EQ(window.session().GetCurrentIdentity(), QStringLiteral("memory:/second"));
}

TEST_F(MainWindowTest, WebLinksOpenTheirPages)
{
    auto window = makeWindow(storeWithDuplicates());
    window->show();
    const QList<QAction*> menu = window->bMenu->actions();
    // The menu holds five entries: two links, a separator and two commands.
    ASSERT_EQ(menu.size(), 5);
    EXPECT_EQ(menu[0]->text(), QStringLiteral("Velmora on the Web"));
    EXPECT_EQ(menu[1]->text(), QStringLiteral("Help"));
    EXPECT_TRUE(menu[2]->isSeparator());
    EXPECT_EQ(menu[3]->text(), QStringLiteral("Send Error Report..."));
    EXPECT_EQ(menu[4]->text(), QStringLiteral("About..."));

    // Each of the three records one address, in this order. Only the web link carries the ?ref=app
    // query, and the upgrade address has no query at all.
    window->Web->trigger();
    window->Help->trigger();
    window->UpgradeButton->click();
    ASSERT_EQ(prompts->urls.size(), 3);
    EXPECT_TRUE(prompts->urls[0].endsWith(QLatin1String("?ref=app")));
    // Help opens the manual that comes with the program, not a web page.
    const QUrl manual(prompts->urls[1]);
    EXPECT_TRUE(manual.isLocalFile()) << qPrintable(prompts->urls[1]);
    EXPECT_TRUE(QFileInfo(manual.toLocalFile()).isFile()) << qPrintable(prompts->urls[1]);
    EXPECT_EQ(QFileInfo(manual.toLocalFile()).fileName(), QStringLiteral("manual.html"));
    EXPECT_FALSE(prompts->urls[2].contains(QLatin1Char('?')));
}

TEST_F(MainWindowTest, EscapedExceptionsAreDroppedByTheApplication)
{
    // A handler that throws from every event it gets.
    class Raising : public QObject
    {
    public:
        bool event(QEvent*) override { throw std::runtime_error("escaped"); }
    } raising;
    QEvent event(QEvent::User);
    // The running application catches the exception, so sendEvent throws nothing and reports the
    // event as not handled.
    EXPECT_NO_THROW(EXPECT_FALSE(QCoreApplication::sendEvent(&raising, &event)));
}

// A search on a Maildir of the disk fills the results; an item row previews its message, a group row
// empties the preview.
TEST_F(MainWindowTest, FileStoreSearchFillsResultsAndPreviews)
{
    // A Maildir with its cur, new and tmp folders. Three messages are written into cur, and two of
    // them have the same body.
    const QString store = temp.filePath(QStringLiteral("Maildir"));
    for (const char* sub : { "cur", "new", "tmp" }) {
        QDir().mkpath(store + QLatin1Char('/') + QLatin1String(sub));
    }
    const auto write = [&](const QString& name, const QByteArray& body) {
        QFile file(store + QStringLiteral("/cur/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("From: Ann <ann@example.com>\r\nTo: Bob <bob@example.com>\r\nSubject: Minutes\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                   + body);
    };
    write(QStringLiteral("1700000001.M1P1.host:2,S"), "Minutes of the meeting\r\n");
    write(QStringLiteral("1700000002.M2P1.host:2,S"), "Minutes of the meeting\r\n");
    write(QStringLiteral("1700000003.M3P1.host:2,S"), "Something else\r\n");

    // The store's root is the only folder. Ticking it makes the two equal messages one group, and
    // the third, alone, forms no group.
    auto window = makeFileWindow(store);
    window->show();
    EXPECT_TRUE(prompts->messages.isEmpty());
    TreeModel& folders = window->folderTree().model();
    ASSERT_EQ(folders.rootCount(), 1);
    folders.setCheckState(folders.firstNode(), CheckState::Checked);
    window->SearchButton->click();

    TreeModel& results = window->resultsTree().model();
    ASSERT_EQ(results.rootCount(), 1);
    TreeNode* group = results.firstNode();
    ASSERT_EQ(group->childCount(), 2);
    EXPECT_EQ(group->data().Subject, QStringLiteral("Minutes"));

    // Selecting a message row shows its body in the preview; selecting the group row empties it.
    window->ItemsVST->setCurrentIndex(window->itemsModel()->indexFromNode(group->child(1)));
    EXPECT_TRUE(window->Preview->toPlainText().contains(QStringLiteral("Minutes of the meeting")));
    window->ItemsVST->setCurrentIndex(window->itemsModel()->indexFromNode(group));
    EXPECT_EQ(window->Preview->toPlainText().trimmed(), QString());
}

namespace {

// A message whose HTML references an inline picture.
class InlineMessage : public IOEMessage
{
public:
    OEId GetID() override { return 1; }
    QString GetSubject() override { return {}; }
    QString GetDisplayTo() override { return {}; }
    QString GetDisplayFrom() override { return {}; }
    QString GetHTMLBody() override { return {}; }
    std::int32_t GetSize() override { return 0; }
    QString GetBody(int) override { return {}; }
    void Delete(int) override { }
    QDateTime GetCreationTime() override { return {}; }
    QDateTime GetLastModificationTime() override { return {}; }
    std::optional<InlinePart> GetInlinePart(const QString& contentId) override
    {
        asked << contentId;
        if (contentId != QLatin1String("logo@x")) {
            return std::nullopt;
        }
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return InlinePart { "image/png", png };
    }
    QStringList asked;
};

} // namespace

// The preview opens no links. Every image URL that is not cid: is refused without asking the
// message, so asked stays empty through the loop.
TEST(PreviewBrowser, LoadsOnlyInlinePartsOfTheMessage)
{
    ensureApplication();
    PreviewBrowser preview;
    auto message = std::make_shared<InlineMessage>();
    preview.setMessageSource([message] { return message; });
    EXPECT_FALSE(preview.openLinks());
    EXPECT_FALSE(preview.openExternalLinks());

    for (const char* url : { "http://example.com/a.png", "https://example.com/a.css", "ftp://example.com/a",
                             "file:///etc/passwd", "/etc/passwd", "a.png" }) {
        EXPECT_FALSE(preview.loadResource(QTextDocument::ImageResource, QUrl(QString::fromLatin1(url))).isValid())
            << url;
    }
    EXPECT_TRUE(message->asked.isEmpty());
    // cid:logo@x decodes to the 4×4 image. cid:other reaches the message and is refused.
    const QVariant image = preview.loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("cid:logo@x")));
    ASSERT_TRUE(image.canConvert<QImage>());
    EXPECT_EQ(image.value<QImage>().size(), QSize(4, 4));
    EXPECT_FALSE(preview.loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("cid:other"))).isValid());

    // An image of the page that names a local file shows nothing of it.
    preview.setHtml(QStringLiteral("<img src=\"file:///etc/hostname\"><img src=\"cid:logo@x\">"));
    preview.resize(300, 200);
    preview.grab(); // lays out and paints the page, which loads its images
    EXPECT_EQ(message->asked, (QStringList { "logo@x", "other", "logo@x" }));
}

// A store failure during a command shows nothing to the user but leaves its entry group in the error log.
TEST_F(MainWindowTest, RaisedExceptionsAreLoggedNotShown)
{
    // The tracker runs around the window's whole life: the window is destroyed at the end of the
    // inner block, before stop.
    ExceptionTracker::start();
    auto store = storeWithDuplicates();
    store->failOn(StoreOp::GetFolder);
    {
        auto window = makeWindow(store);
        window->show();
        tickFolder(*window, QStringLiteral("Inbox"));
        window->SearchButton->click();
        expectIdle(*window);
        EXPECT_TRUE(prompts->messages.isEmpty());
        QFile log(window->errorLogFileName());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        // The failing search shows no message, but its log file names StoreError.
        EXPECT_TRUE(log.readAll().contains("StoreError"));
    }
    ExceptionTracker::stop();
}

// The window's removal keeps a group's copy as the command-line one does, and tells why on the row left ticked.
TEST_F(MainWindowTest, ARowLeftByTheRemovalShowsWhyInItsToolTip)
{
    auto store = storeWithDuplicates();
    auto window = makeWindow(store);
    window->show();
    tickFolder(*window, QStringLiteral("Inbox"));
    window->SearchButtonClick();
    ASSERT_EQ(window->resultsTree().checkedCount(), 1);
    const TreeNode* group = window->resultsTree().model().firstNode();
    const TreeNode* kept = nullptr;
    const TreeNode* ticked = nullptr;
    for (int i = 0; i < group->childCount(); ++i) {
        (group->child(i)->checkState() == CheckState::Checked ? ticked : kept) = group->child(i);
    }
    ASSERT_TRUE(kept && ticked);
    // Removing by identifier alone needs that identifier to be in one folder only of
    // storeWithDuplicates. With the kept copy gone, the removal deletes nothing and leaves the
    // ticked row ticked.
    store->dropMessage(*idFromText(kept->data().EntryID)); // another program deletes the kept copy
    prompts->answers = { true };
    window->RemoveButton->click();

    EXPECT_TRUE(store->deleteCalls().empty());
    EXPECT_EQ(window->resultsTree().checkedCount(), 1);
    const QAbstractItemModel* model = window->ItemsVST->model();
    const QModelIndex groupIndex = model->index(0, 0);
    QStringList tips;
    // Collects the tooltips of column 1 of every row in the first group.
    for (int row = 0; row < model->rowCount(groupIndex); ++row) {
        tips << model->index(row, 1, groupIndex).data(Qt::ToolTipRole).toString();
    }
    EXPECT_TRUE(tips.contains(QStringLiteral("Not removed: the kept copy is gone")))
        << qPrintable(tips.join(QLatin1Char('|')));
    expectIdle(*window);
}

// The options of the Search and Removal Settings views and the folder menu reach the runs, and come back at the
// next start; off by default.
TEST_F(MainWindowTest, SearchOptionsReachTheRunsAndComeBackAtTheNextStart)
{
    auto store = storeWithDuplicates();
    const OEId archive = store->addFolder(store->rootId(), QStringLiteral("Archive"));
    // The Archive copy matches the Lunch pair. With folders compared one by one it stays alone, so
    // only one row is ticked.
    store->addMessage(archive,
                      { .subject = QStringLiteral("Lunch"), .body = QStringLiteral("Noon at the usual place") });
    const QString archiveId = idToText(archive);
    {
        auto window = makeWindow(store);
        window->show();
        EXPECT_FALSE(window->AcrossFoldersCheck->isChecked());
        EXPECT_FALSE(window->MergeFlagsCheck->isChecked());
        EXPECT_FALSE(window->runs().acrossFolders());
        EXPECT_FALSE(window->runs().mergeFlags());
        tickFolder(*window, QStringLiteral("Local Folders"));
        window->SearchButtonClick();
        EXPECT_EQ(window->resultsTree().checkedCount(), 1);

        // Both boxes reach the runs' settings as soon as they are clicked.
        window->AcrossFoldersCheck->click();
        window->MergeFlagsCheck->click();
        EXPECT_TRUE(window->runs().acrossFolders());
        EXPECT_TRUE(window->runs().mergeFlags());
        // The folder menu on the Archive row: its copy is kept.
        TreeNode* row = nullptr;
        // Walks every folder row with nextNode; the last row whose EntryID is Archive's wins.
        for (TreeNode* n = window->folderTree().model().firstNode(); n; n = window->folderTree().model().nextNode(n)) {
            row = n->data().EntryID == archiveId ? n : row;
        }
        ASSERT_TRUE(row);
        const QModelIndex index = window->foldersModel()->indexFromNode(row);
        // Emitting the tree's context-menu signal at the row's centre opens the folder menu for
        // that row. The menu is hidden after the action so it does not stay open.
        Q_EMIT window->FoldersVST->customContextMenuRequested(window->FoldersVST->visualRect(index).center());
        EXPECT_FALSE(window->KeepCopiesInAction->isChecked());
        window->KeepCopiesInAction->trigger();
        window->FoldersMenu->hide();
        EXPECT_EQ(window->resultsTree().preferredFolders(), QSet<QString> { archiveId });

        window->SearchButtonClick();
        ASSERT_EQ(window->resultsTree().rootCount(), 1);
        const TreeNode* group = window->resultsTree().model().firstNode();
        // Across folders, the three Lunch messages form one group. A row is ticked exactly when
        // its folder, in StoreID, is not Archive, so the Archive copy is the one kept.
        ASSERT_EQ(group->childCount(), 3);
        for (int i = 0; i < group->childCount(); ++i) {
            EXPECT_EQ(group->child(i)->checkState() == CheckState::Checked,
                      group->child(i)->data().StoreID != archiveId);
        }
        window->close();
    }
    // The options and the preferred folder come back in a new window over the same data folder.
    auto again = makeWindow(store);
    again->show();
    EXPECT_TRUE(again->AcrossFoldersCheck->isChecked());
    EXPECT_TRUE(again->MergeFlagsCheck->isChecked());
    EXPECT_TRUE(again->runs().acrossFolders());
    EXPECT_TRUE(again->runs().mergeFlags());
    EXPECT_EQ(again->resultsTree().preferredFolders(), QSet<QString> { archiveId });
}

// A search with more groups than the results view is told of at once shows the first ones; scrolling to the
// end brings the next, expanded like the others.
TEST_F(MainWindowTest, ManyGroupsReachTheResultsViewAsItScrollsToTheEnd)
{
    auto store = MemoryStore::create(QStringLiteral("Local Folders"));
    const OEId inbox = store->addFolder(store->rootId(), QStringLiteral("Inbox"));
    // 5100 groups, each of two equal messages.
    constexpr int groups = 5100;
    for (int g = 0; g < groups; ++g) {
        for (int copy = 0; copy < 2; ++copy) {
            MemoryMessage message;
            message.subject = QStringLiteral("Subject %1").arg(g);
            message.body = QStringLiteral("Body %1").arg(g);
            store->addMessage(inbox, message);
        }
    }
    auto window = makeWindow(store);
    window->show();
    tickFolder(*window, QStringLiteral("Inbox"));
    window->SearchButtonClick();
    QCoreApplication::processEvents();
    // The results tree holds every group, while the view's model has been told of fewer: more than
    // none, fewer than 5100.
    ASSERT_EQ(window->resultsTree().rootCount(), groups);
    QAbstractItemModel* model = window->ItemsVST->model();
    const int first = model->rowCount();
    EXPECT_LT(first, groups);
    EXPECT_GT(first, 0);

    QScrollBar* bar = window->ItemsVST->verticalScrollBar();
    // Scrolling to the end twice, with events processed after each, must bring the model to all
    // 5100 groups. The last group is expanded with its two rows.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    ASSERT_EQ(model->rowCount(), groups);
    const QModelIndex last = model->index(groups - 1, 0);
    EXPECT_TRUE(window->ItemsVST->isExpanded(last));
    EXPECT_EQ(model->rowCount(last), 2);
}
