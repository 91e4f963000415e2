#pragma once

#include "app/TMainForm.h"
#include "app/UserPrompts.h"
#include "store/memory/MemoryStore.h"

#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <memory>

namespace velmora::test {

// The application object every window test needs, created once, offscreen unless told otherwise.
void ensureApplication();

// Answers the window's questions from a queue (No when empty) and records everything it was asked to show.
class RecordingPrompts : public UserPrompts
{
public:
    void showMessage(QWidget*, const QString& text) override { messages << text; }
    bool askYesNo(QWidget*, const QString& text, bool withIcon) override
    {
        questions << text;
        questionIcons << withIcon;
        if (answers.empty()) {
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // The removal question counts as a question; its details and offer are kept beside it. An answer of Yes
    // keeps one copy per group when that was offered and `keepOneCopy` is set.
    RemovalChoice askRemoval(QWidget* owner, const QString& question, const QString& details,
                             bool offerKeepOneCopy) override
    {
        removalDetails << details;
        removalOffers << offerKeepOneCopy;
        if (!askYesNo(owner, question, true)) {
            return RemovalChoice::DoNotRemove;
        }
        return offerKeepOneCopy && keepOneCopy ? RemovalChoice::KeepOneCopyPerGroup : RemovalChoice::Remove;
    }
    void openUrl(const QUrl& url) override { urls << url.toString(); }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return chosenFolder; }
    QString askServerAddress(QWidget*, const QString& start) override
    {
        serverStarts << start;
        return serverAddress;
    }
    std::optional<QString> askPassword(QWidget*, const QString& account) override
    {
        passwordAccounts << account;
        return password;
    }

    QStringList messages;
    QStringList questions;
    QList<bool> questionIcons;
    QStringList urls;
    std::deque<bool> answers;
    QString chosenFolder;
    QString serverAddress; // what the server address dialog answers; empty: cancelled
    QStringList serverStarts;
    std::optional<QString> password; // what the password dialog answers; nothing: cancelled
    QStringList passwordAccounts;
    QStringList removalDetails;
    QList<bool> removalOffers;
    bool keepOneCopy = false;
};

// A window over a store, with its data folder in a temporary folder.
struct WindowFixture
{
    WindowFixture();

    // `store` null: no store can be opened.
    std::unique_ptr<TMainForm> makeWindow(MailStorePtr store, bool officeOutlook = false);
    // A window on a directory of the disk, opened as a file store.
    std::unique_ptr<TMainForm> makeFileWindow(const QString& directory);

    QTemporaryDir temp;
    QString dataFolder;
    std::shared_ptr<RecordingPrompts> prompts = std::make_shared<RecordingPrompts>();
};

// A store with one folder "Inbox" below the root holding two equal messages and one other.
std::shared_ptr<MemoryStore> storeWithDuplicates(const QString& identity = QStringLiteral("memory:/a"));

// Ticks the folder row named `name` (through the tree's check logic).
void tickFolder(TMainForm& window, const QString& name);

} // namespace velmora::test
