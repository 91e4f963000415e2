#include "store/OpenStore.h"
#include "store/dbx/DbxStore.h"
#include "tests/store/dbx/DbxTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmora;

namespace {

std::string openingError(const QString& location)
{
    try {
        openStore(location);
    } catch (const StoreError& e) {
        return e.what();
    }
    return "opened";
}

TEST(OpenStore, AFolderOpensAsAFileStore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("Mail"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/cur")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/new")));
    QFile message(root + QStringLiteral("/cur/1700000000.a.host:2,S"));
    ASSERT_TRUE(message.open(QIODevice::WriteOnly));
    message.write("Subject: Hello\n\nBody\n");
    message.close();
    ASSERT_TRUE(QFile::link(root, dir.filePath(QStringLiteral("link"))));

    for (const QString& location : { root, dir.filePath(QStringLiteral("link")) }) {
        SCOPED_TRACE(location.toStdString());
        const MailStorePtr store = openStore(location);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->identity(), QDir(root).canonicalPath());
        const OEFolderPtr top = store->GetFirstFolder();
        ASSERT_TRUE(top);
        EXPECT_EQ(top->GetMessageCount(), 1);
        const OEMessagePtr first = top->GetFirstMessage();
        ASSERT_TRUE(first);
        EXPECT_EQ(store->messagePath(first->GetID()), QStringLiteral("cur/1700000000.a.host:2,S"));
    }
}

TEST(OpenStore, AnMboxFileOrAFolderOfThemOpensAsAnMboxStore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("Local Folders"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Inbox.sbd")));
    const QString inbox = root + QStringLiteral("/Inbox.sbd/Lists");
    QFile mbox(inbox);
    ASSERT_TRUE(mbox.open(QIODevice::WriteOnly));
    mbox.write("From a@example.org Thu Nov 29 20:42:03 2001\nSubject: One\n\nBody\n\n"
               "From b@example.org Thu Nov 29 20:43:03 2001\nSubject: Two\n\nBody\n");
    mbox.close();

    const MailStorePtr file = openStore(inbox);
    const OEMessagePtr first = file->GetFirstFolder()->GetFirstMessage();
    ASSERT_TRUE(first);
    EXPECT_EQ(file->messagePath(first->GetID()), QStringLiteral("Lists#0"));

    const MailStorePtr folder = openStore(root);
    const OEFolderPtr lists = folder->GetFirstFolder()->GetFirstChild()->GetFirstChild();
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->GetName(), QStringLiteral("Lists"));
    const OEMessagePtr inFolder = lists->GetFirstMessage();
    ASSERT_TRUE(inFolder);
    const OEMessagePtr second = lists->GetNextMessage();
    ASSERT_TRUE(second);
    EXPECT_EQ(folder->messagePath(second->GetID()), QStringLiteral("Inbox.sbd/Lists#64"));
}

// A folder of .dbx files opens as an Outlook Express store, unless Maildir or .eml messages lie beside them; then
// the .dbx files are strays in a file store. Folders.dbx always makes it an Outlook Express store.
TEST(OpenStore, DbxFilesOpenAsAnOutlookExpressStore)
{
    struct Case
    {
        const char* name;
        std::function<void(const QDir&)> add;
        bool outlookExpress;
    };
    const auto touch = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write("Subject: Hello\n\nBody\n");
    };
    const Case cases[] = {
        { "dbx files alone", [](const QDir&) {}, true },
        { "a Maildir beside them", [](const QDir& d) { ASSERT_TRUE(d.mkpath(QStringLiteral("cur"))); }, false },
        { "an .eml file beside them", [&](const QDir& d) { touch(d.filePath(QStringLiteral("saved.EML"))); }, false },
        { "a Maildir++ folder beside them",
          [](const QDir& d) { ASSERT_TRUE(d.mkpath(QStringLiteral(".Archive/new"))); }, false },
        { "an .eml folder beside them",
          [&](const QDir& d) {
              ASSERT_TRUE(d.mkpath(QStringLiteral("Saved")));
              touch(d.filePath(QStringLiteral("Saved/one.eml")));
          },
          false },
        { "a Maildir beside Folders.dbx",
          [](const QDir& d) {
              dbx::test::writeFolders(
                  d.path(),
                  { { 0, -1, QStringLiteral("Local Folders"), {} },
                    { 1, 0, QStringLiteral("Inbox"), QStringLiteral("Inbox.dbx"), dbx::SpecialFolder::Inbox, 1 } });
              ASSERT_TRUE(d.mkpath(QStringLiteral("cur")));
          },
          true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        dbx::test::writeMessages(dir.filePath(QStringLiteral("Inbox.dbx")),
                                 { { dbx::test::mail("Hello", "text"), dbx::test::at(1) } });
        c.add(QDir(dir.path()));
        const MailStorePtr store = openStore(dir.path());
        ASSERT_TRUE(store);
        EXPECT_EQ(dynamic_cast<dbx::DbxStore*>(store.get()) != nullptr, c.outlookExpress);
    }
    // The messages of the .dbx file are what the store lists.
    QTemporaryDir dir;
    dbx::test::writeMessages(dir.filePath(QStringLiteral("Inbox.dbx")),
                             { { dbx::test::mail("Hello", "text"), dbx::test::at(1) } });
    const OEFolderPtr inbox = openStore(dir.path())->GetFirstFolder()->GetFirstChild();
    ASSERT_TRUE(inbox);
    const OEMessagePtr message = inbox->GetFirstMessage();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->GetSubject(), QStringLiteral("Hello"));
}

TEST(OpenStore, WhatIsNoStoreIsNamedInTheError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    QFile notes(file);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missing = dir.filePath(QStringLiteral("missing"));
    ASSERT_TRUE(QFile::link(missing, dir.filePath(QStringLiteral("dangling"))));

    const std::pair<QString, std::string> cases[] = {
        { file, file.toStdString() + " is a file, not a mail store (an mbox begins with a \"From \" separator line)" },
        { fifo, fifo.toStdString() + " is a pipe, not a mail store" },
        { missing, "The mail folder " + missing.toStdString() + " does not exist" },
        { dir.filePath(QStringLiteral("dangling")),
          "The mail folder " + dir.filePath(QStringLiteral("dangling")).toStdString() + " does not exist" },
        { QString(), "The mail folder  does not exist" },
    };
    for (const auto& [location, expected] : cases) {
        EXPECT_EQ(openingError(location), expected);
    }
}

// Nothing is sent anywhere before an address is sound and a password is at hand.
TEST(OpenStore, AServerAddressNeedsAPasswordAndMayNotCarryOne)
{
    StoreOpenOptions cancelled;
    QStringList asked;
    cancelled.askPassword = [&asked](const QString& account) -> std::optional<QByteArray> {
        asked << account;
        return std::nullopt;
    };
    const auto error = [](const QString& location, const StoreOpenOptions& options) -> std::string {
        try {
            openStore(location, options);
        } catch (const StoreError& e) {
            return e.what();
        }
        return "opened";
    };
    EXPECT_EQ(error(QStringLiteral("imap://ann:secret@mail.example.org/"), cancelled),
              "the address must not contain a password");
    EXPECT_EQ(error(QStringLiteral("imaps://ann@mail.example.org/"), {}),
              "no password for imaps://ann@mail.example.org:993/");
    EXPECT_EQ(error(QStringLiteral("IMAP://ann@mail.example.org/"), cancelled),
              "no password was given for imap://ann@mail.example.org:143/");
    EXPECT_EQ(asked, QStringList { QStringLiteral("imap://ann@mail.example.org:143/") });
    EXPECT_TRUE(isServerLocation(QStringLiteral("imaps://ann@mail.example.org/")));
    EXPECT_FALSE(isServerLocation(QStringLiteral("/home/ann/Maildir")));
}

} // namespace

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString lockRefusal(const MailStorePtr& store)
{
    try {
        store->LockForRemoval();
    } catch (const StoreError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("locked");
}

} // namespace

// Two removals whose stores lie one inside the other could each keep the copy the other removes: whichever locks
// second is refused, in either order. Stores side by side do not hinder each other.
TEST(OpenStore, RemovalsOfStoresThatOverlapRefuseEachOther)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray message = "From: a@example.org\nSubject: Hi\n\nBody\n";
    writeFile(dir.filePath(QStringLiteral("maildir/cur/1700000000.a.host:2,S")), message);
    writeFile(dir.filePath(QStringLiteral("maildir/.Sub/cur/1700000001.b.host:2,S")), message);
    writeFile(dir.filePath(QStringLiteral("mail/inbox")), "From a@example.org Mon Jan  1 00:00:00 2024\n" + message);
    writeFile(dir.filePath(QStringLiteral("mail/lists/dev")),
              "From a@example.org Mon Jan  1 00:00:00 2024\n" + message);
    writeFile(dir.filePath(QStringLiteral("other/cur/1700000002.c.host:2,S")), message);

    const struct
    {
        const char* outer;
        const char* inner;
    } cases[] = {
        { "maildir", "maildir/.Sub" },
        { "mail", "mail/inbox" },
        { "mail", "mail/lists/dev" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.outer) + " / " + c.inner);
        const MailStorePtr outer = openStore(dir.filePath(QLatin1String(c.outer)));
        const MailStorePtr inner = openStore(dir.filePath(QLatin1String(c.inner)));
        {
            const std::unique_ptr<RemovalLock> held = outer->LockForRemoval();
            EXPECT_EQ(lockRefusal(inner), removalRunningText());
        }
        {
            const std::unique_ptr<RemovalLock> held = inner->LockForRemoval();
            EXPECT_EQ(lockRefusal(outer), removalRunningText());
        }
        EXPECT_EQ(lockRefusal(outer), QStringLiteral("locked")); // nothing is left held
    }

    const std::unique_ptr<RemovalLock> held = openStore(dir.filePath(QStringLiteral("maildir")))->LockForRemoval();
    EXPECT_EQ(lockRefusal(openStore(dir.filePath(QStringLiteral("other")))), QStringLiteral("locked"));
    EXPECT_EQ(lockRefusal(openStore(dir.filePath(QStringLiteral("mail")))), QStringLiteral("locked"));
}
