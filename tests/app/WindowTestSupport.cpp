/*
 * Shared helpers for the window tests. ensureApplication creates one application object for the
 * whole process, offscreen unless QT_QPA_PLATFORM is already set. WindowFixture calls it on
 * construction, then gives each test a temporary data folder and a RecordingPrompts, and builds
 * TMainForm windows from options that point at them. storeWithDuplicates builds an in-memory store
 * with one duplicate pair, and tickFolder ticks a folder row the way a user would.
 */
#include "WindowTestSupport.h"

#include "app/VelmoraApplication.h"

#include <QDir>

namespace velmora::test {

void ensureApplication()
{
    // Static because the application object that receives argc and argv is never destroyed, so
    // they must stay valid after this call returns.
    static int argc = 1;
    static char name[] = "velmora_window_tests";
    static char* argv[] = { name, nullptr };
    // Only set when unset, so a run can still choose a real platform through the environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Never destroyed: tearing it down among the exit handlers would outlive Qt's own globals.
    static VelmoraApplication* app = new VelmoraApplication(argc, argv);
    (void)app;
}

WindowFixture::WindowFixture()
    : dataFolder(temp.filePath(QStringLiteral("data")))
{
    ensureApplication();
}

std::unique_ptr<TMainForm> WindowFixture::makeWindow(MailStorePtr store, bool officeOutlook)
{
    MainFormOptions options;
    options.dataFolder = dataFolder;
    // The path is never created; the openStore lambda below ignores its argument and returns
    // `store`.
    options.storeArgument = temp.filePath(QStringLiteral("store"));
    options.prompts = prompts;
    options.isOfficeOutlookInstalled = [officeOutlook] { return officeOutlook; };
    // `store` is captured by value, so the shared store lives as long as the options' copy of the
    // lambda.
    options.openStore = [store](const QString&) -> MailStorePtr {
        if (!store) {
            // A null store makes every attempt to open a store fail with StoreError, so tests can
            // drive the window's failure path.
            throw StoreError("no store");
        }
        return store;
    };
    return std::make_unique<TMainForm>(std::move(options));
}

std::unique_ptr<TMainForm> WindowFixture::makeFileWindow(const QString& directory)
{
    MainFormOptions options;
    options.dataFolder = dataFolder;
    // openStore is left unset here, unlike makeWindow, so the directory is handed to the window as
    // the store argument.
    options.storeArgument = directory;
    options.prompts = prompts;
    options.isOfficeOutlookInstalled = [] { return false; };
    return std::make_unique<TMainForm>(std::move(options));
}

std::shared_ptr<MemoryStore> storeWithDuplicates(const QString& identity)
{
    auto store = MemoryStore::create(QStringLiteral("Local Folders"), identity);
    const OEId inbox = store->addFolder(store->rootId(), QStringLiteral("Inbox"));
    MemoryMessage same;
    same.subject = QStringLiteral("Lunch");
    same.body = QStringLiteral("Noon at the usual place");
    same.htmlBody = QStringLiteral("<p>Noon at the usual place</p>");
    store->addMessage(inbox, same);
    // The same message added twice gives the duplicate pair; "Report" differs in subject and body
    // and has no HTML body.
    store->addMessage(inbox, same);
    MemoryMessage other;
    other.subject = QStringLiteral("Report");
    other.body = QStringLiteral("Attached");
    store->addMessage(inbox, other);
    return store;
}

void tickFolder(TMainForm& window, const QString& name)
{
    TreeModel& tree = window.folderTree().model();
    // Walks nodes in firstNode/nextNode order and ticks only the first node whose subject matches;
    // with no match nothing changes. Going through setCheckState lets the tree apply its own tick
    // rules.
    for (TreeNode* node = tree.firstNode(); node; node = tree.nextNode(node)) {
        if (node->data().Subject == name) {
            tree.setCheckState(node, CheckState::Checked);
            return;
        }
    }
}

} // namespace velmora::test
