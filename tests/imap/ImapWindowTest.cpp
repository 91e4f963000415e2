/*
 * Starts a local IMAP test server holding two identical messages, opens a window on an empty
 * Maildir, and drives its "Open Server..." action through recorded prompts: a cancelled address, a
 * cancelled password, a refused login, then a good one. After each step it checks what the prompts
 * were asked and showed, and which store the session holds. ExceptionTracker runs for the whole
 * life of the window. Once the window is closed, the test scans config.xml and error.log for
 * either password.
 */
#include "DovecotServer.h"

#include "app/FlatButton.h"
#include "app/TMainForm.h"
#include "persist/ExceptionLogger.h"
#include "store/imap/ImapLocation.h"
#include "tests/app/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>

using namespace velmora;
using namespace velmora::test;

namespace {

const QString kWrongPassword = QStringLiteral("wrong-secret-123");

// Returns an empty array when the file cannot be opened, so a missing config.xml fails the isEmpty
// assertion below and a missing error.log counts as holding no password.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window opens a server account through "Open Server...", asks its password in a dialog and keeps it nowhere:
// not in config.xml, not in error.log, not in the store remembered for the next start.
TEST(ImapWindowTest, OpenServerAsksThePasswordAndKeepsItNowhere)
{
    DovecotServer server;
    ASSERT_TRUE(server.start()) << server.lastError().toStdString();
    const QByteArray lunch
        = "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: Lunch\r\n\r\nNoon\r\n";
    // Two copies of the same bytes under different names give the search one original and one
    // duplicate, which the status line reports after the login.
    server.addMessage(QString(), QStringLiteral("1.test"), lunch);
    server.addMessage(QString(), QStringLiteral("2.test"), lunch);
    QString error;
    // The display form of the parsed address is what the password prompt, the session identity,
    // the next address prompt and config.xml are all compared against.
    const QString account = parseImapLocation(server.address(), error)->display();

    WindowFixture fixture;
    const QString emptyMaildir = fixture.temp.filePath(QStringLiteral("Maildir"));
    // Creating cur, new and tmp makes the folder an empty Maildir, whose canonical path is the
    // identity expected for as long as no login has succeeded.
    for (const char* sub : { "cur", "new", "tmp" }) {
        ASSERT_TRUE(QDir().mkpath(emptyMaildir + QLatin1Char('/') + QLatin1String(sub)));
    }
    RecordingPrompts& prompts = *fixture.prompts;
    ExceptionTracker::start();
    {
        auto window = fixture.makeFileWindow(emptyMaildir);
        window->show();
        ASSERT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join(QLatin1Char('\n')).toStdString();

        // Cancelling the address, then the password, changes nothing and says nothing.
        window->OpenServer->trigger();
        EXPECT_EQ(prompts.serverStarts, QStringList { QStringLiteral("imaps://") });
        EXPECT_TRUE(prompts.passwordAccounts.isEmpty());
        prompts.serverAddress = server.address();
        // Now the address is answered but the password is not, so the password dialog is asked
        // once, for the account, and nothing is shown.
        window->OpenServer->trigger();
        EXPECT_EQ(prompts.passwordAccounts, QStringList { account });
        EXPECT_TRUE(prompts.messages.isEmpty());
        EXPECT_EQ(window->session().GetCurrentIdentity(), QDir(emptyMaildir).canonicalPath());

        // A refused login is told in the server's words, without the password.
        prompts.password = kWrongPassword;
        window->OpenServer->trigger();
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_TRUE(prompts.messages[0].startsWith(TMainForm::StoreNotAvailable));
        EXPECT_TRUE(prompts.messages[0].contains(QStringLiteral("Authentication failed")))
            << prompts.messages[0].toStdString();
        EXPECT_FALSE(prompts.messages[0].contains(kWrongPassword));
        EXPECT_EQ(window->session().GetCurrentIdentity(), QDir(emptyMaildir).canonicalPath());

        prompts.password = QString::fromLatin1(DovecotServer::kPassword);
        window->OpenServer->trigger();
        // Still one message: the successful login adds nothing to what the user is shown.
        EXPECT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(window->session().GetCurrentIdentity(), account);
        tickFolder(*window, QStringLiteral("INBOX"));
        window->SearchButton->click();
        EXPECT_EQ(window->StatusPanel1->text(), QStringLiteral("1 duplicates and 1 original items found."));

        // The next "Open Server..." starts from the open account.
        prompts.serverAddress.clear();
        window->OpenServer->trigger();
        EXPECT_EQ(prompts.serverStarts.last(), account);
        window->close();
    }
    ExceptionTracker::stop();

    // config.xml must exist and name the account, so the password checks below cannot pass merely
    // on an empty file.
    const QByteArray config = fileBytes(QDir(fixture.dataFolder).filePath(QStringLiteral("config.xml")));
    ASSERT_FALSE(config.isEmpty());
    EXPECT_TRUE(config.contains(account.toUtf8())) << config.toStdString();
    const QByteArray log = fileBytes(QDir(fixture.dataFolder).filePath(QStringLiteral("error.log")));
    // Both the accepted and the refused password are searched for, as raw bytes, in both files.
    for (const QByteArray& secret : { QByteArray(DovecotServer::kPassword), kWrongPassword.toUtf8() }) {
        EXPECT_FALSE(config.contains(secret));
        EXPECT_FALSE(log.contains(secret));
    }
}

} // namespace
