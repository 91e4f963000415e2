/*
 * Tests what the main window keeps across starts. Each test builds windows through the fixture,
 * drives them with their widgets, closes them, then checks a later window or the recorded prompts.
 * Settings go to a config.xml in the data folder. Tests either set that folder to a temporary
 * directory or clear it, so the window finds it through XDG_CONFIG_HOME. Prompts are recorded
 * instead of shown, so answers are queued in RecordingPrompts before a window starts.
 */
#include "WindowTestSupport.h"

#include "app/FieldCheckList.h"
#include "app/models/TreeItemModel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QSplitter>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// StartupTest adds nothing itself, so the unqualified members used below, such as temp,
// dataFolder, prompts and makeWindow, come from WindowFixture.
class StartupTest : public ::testing::Test, public WindowFixture
{
};

// Walks the folder tree in node order and returns the first node whose Subject equals name, or
// nullptr when none matches; if two folders share a name, the earlier one wins.
const TreeNode* findFolder(TMainForm& window, const QString& name)
{
    const TreeModel& tree = window.folderTree().model();
    for (const TreeNode* node = tree.firstNode(); node; node = tree.nextNode(node)) {
        if (node->data().Subject == name) {
            return node;
        }
    }
    return nullptr;
}

} // namespace

// What the user set is saved on close and comes back at the next start, through the user's data folder.
TEST_F(StartupTest, ClosingSavesSettingsAndTheNextStartRestoresThem)
{
    // Saves the caller's value so the end of the test can restore it; isNull tells an unset
    // variable apart from an empty one.
    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", temp.filePath(QStringLiteral("config")).toUtf8());
    // With no data folder given, the window resolves one from XDG_CONFIG_HOME, so config.xml lands
    // under temp/config at the path in configFile.
    dataFolder.clear(); // the window finds its data folder itself
    auto store = storeWithDuplicates();
    const QString configFile = temp.filePath(QStringLiteral("config/Kestrun/Velmora for Outlook Express/config.xml"));
    {
        auto window = makeWindow(store);
        window->show();
        // These are the splitter sizes on a first start, when no config file exists yet.
        EXPECT_EQ(window->HSplitter->sizes()[0], 240);
        EXPECT_EQ(window->VSplitter->sizes()[0], 196);
        window->EmailsCheckList->item(0)->click(); // Subject off
        window->EmailsCheckList->item(4)->click(); // Size on
        tickFolder(*window, QStringLiteral("Inbox"));
        window->ItemsVST->header()->resizeSection(1, 150);
        // Width 15 must come back as 15 after the restart, not raised to the style's minimum.
        window->ItemsVST->header()->resizeSection(0, 15); // narrower than the style's own minimum
        window->MarkAsDuplicatesGroup->button(2)->setChecked(true);
        window->MoveToDeletedItemsRadio->setChecked(true);
        window->HSplitter->setSizes({ 300, 500 });
        window->close();
        // Nothing reaches the disk before the end.
        EXPECT_FALSE(QFile::exists(configFile));
    }
    // The file only exists once the window has been destroyed at the end of the block above.
    ASSERT_TRUE(QFile::exists(configFile));

    auto window = makeWindow(store);
    window->show();
    EXPECT_FALSE(window->EmailsCheckList->isChecked(0));
    EXPECT_TRUE(window->EmailsCheckList->isChecked(1));
    EXPECT_TRUE(window->EmailsCheckList->isChecked(4));
    // The check list drives the search fields, so unticking item 0 also turns Subject off for the
    // search.
    EXPECT_FALSE(window->fieldTicks().isChecked(SearchField::Subject));
    const TreeNode* inbox = findFolder(*window, QStringLiteral("Inbox"));
    ASSERT_NE(inbox, nullptr);
    EXPECT_EQ(inbox->checkState(), CheckState::Checked);
    EXPECT_EQ(window->ItemsVST->header()->sectionSize(1), 150);
    EXPECT_EQ(window->ItemsVST->header()->sectionSize(0), 15);
    EXPECT_EQ(window->MarkAsDuplicatesGroup->checkedId(), 2);
    // The restored choices must reach the results tree and the run settings, not only the widgets.
    EXPECT_EQ(window->resultsTree().markAsDuplicates(), 2);
    EXPECT_TRUE(window->MoveToDeletedItemsRadio->isChecked());
    EXPECT_FALSE(window->runs().deleteForGood());
    EXPECT_EQ(window->HSplitter->sizes()[0], 300);

    window->close();
    window.reset();
    // Puts the environment back as it was, unsetting the variable if the caller had none.
    if (oldConfigHome.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", oldConfigHome);
    }
}

TEST_F(StartupTest, OfficeOutlookQuestionIsAskedOnce)
{
    // Each answer gets a fresh data folder. Two starts in it must ask only once, because the first
    // start records the answer.
    for (const bool answer : { true, false }) {
        QTemporaryDir folder;
        dataFolder = folder.path();
        prompts = std::make_shared<RecordingPrompts>();
        for (int start = 0; start < 2; ++start) {
            prompts->answers = { answer };
            auto window = makeWindow(storeWithDuplicates(), true);
            window->show();
            window->close();
        }
        ASSERT_EQ(prompts->questions.size(), 1);
        EXPECT_EQ(prompts->questions[0], TMainForm::OfficeOutlookQuestion);
        EXPECT_FALSE(prompts->questionIcons[0]);
        // Answering yes opens one link, and answering no opens none.
        EXPECT_EQ(prompts->urls.size(), answer ? 1 : 0);
    }

    // Without Office Outlook there is no question and nothing is written about it.
    QTemporaryDir folder;
    dataFolder = folder.path();
    prompts = std::make_shared<RecordingPrompts>();
    {
        // The false argument starts the window as if Office Outlook were absent.
        auto window = makeWindow(storeWithDuplicates(), false);
        window->show();
        window->close();
    }
    EXPECT_TRUE(prompts->questions.isEmpty());
    QFile config(folder.filePath(QStringLiteral("config.xml")));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_FALSE(config.readAll().contains("OutlookChecked"));
}

// The start-up store: the one named, else the one opened last.
TEST_F(StartupTest, TheStoreOpenedLastIsOpenedAgain)
{
    // The store is a folder holding cur and new subfolders.
    const QString storeDir = temp.filePath(QStringLiteral("mail"));
    QDir().mkpath(storeDir + QStringLiteral("/cur"));
    QDir().mkpath(storeDir + QStringLiteral("/new"));
    {
        auto window = makeFileWindow(storeDir);
        window->show();
        window->close();
    }
    // An empty path names no store, so the window must fall back to the one recorded at the last
    // close, without showing any message.
    auto window = makeFileWindow(QString());
    window->show();
    EXPECT_TRUE(prompts->messages.isEmpty());
    EXPECT_EQ(window->session().IsOEAPIActive(), 1);
    ASSERT_EQ(window->folderTree().model().rootCount(), 1);
}

// Closing during a search saves at once and cancels the search, so that no invisible program keeps working.
TEST_F(StartupTest, ClosingDuringASearchSavesAtOnceAndCancelsIt)
{
    auto window = makeWindow(storeWithDuplicates());
    window->show();
    tickFolder(*window, QStringLiteral("Inbox"));
    bool savedWhileBusy = false;
    // The progress bar first reaching 1 means the search is mid-run. Closing there must write the
    // form settings at once, while the run is still busy.
    QObject::connect(window->ProgressBar, &QProgressBar::valueChanged, window.get(), [&](int value) {
        if (value == 1 && window->isVisible()) {
            window->close();
            savedWhileBusy = window->isRunBusy()
                && window->formStorage().valueStored(QStringLiteral("CLB\\EmailsCheckList\\Item0"));
        }
    });
    // The call returns only after the run has ended, cancelled by the close inside the handler
    // above.
    window->SearchButtonClick();
    EXPECT_TRUE(savedWhileBusy);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isRunBusy());
    EXPECT_TRUE(window->runs().Cancel);
    // The copy after the first message was never reached.
    EXPECT_EQ(window->resultsTree().model().rootCount(), 0);
}

// Insert ticks the focused folder alone, as the folder tree's key handling does.
TEST_F(StartupTest, InsertOnTheFolderTreeTicksOneFolder)
{
    auto window = makeWindow(storeWithDuplicates());
    window->show();
    TreeModel& tree = window->folderTree().model();
    TreeNode* root = tree.firstNode();
    ASSERT_NE(root, nullptr);
    window->FoldersVST->setFocus();
    window->FoldersVST->setCurrentIndex(window->foldersModel()->indexFromNode(root));
    // Insert ticks only the focused node and leaves its first child unticked; Delete then unticks
    // the node again.
    QTest::keyClick(window->FoldersVST, Qt::Key_Insert);
    EXPECT_EQ(root->checkState(), CheckState::Checked);
    EXPECT_EQ(root->child(0)->checkState(), CheckState::Unchecked);
    QTest::keyClick(window->FoldersVST, Qt::Key_Delete);
    EXPECT_EQ(root->checkState(), CheckState::Unchecked);
}
