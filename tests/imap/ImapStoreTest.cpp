#include "DovecotServer.h"

#include "cli/CliApp.h"
#include "store/imap/ImapStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <map>

using namespace velmora;

namespace {

QByteArray message(const QString& subject, const QString& body)
{
    return QStringLiteral("From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: %1\r\n"
                          "Message-ID: <%2@example.org>\r\n\r\n%3\r\n")
        .arg(subject, QString::number(qHash(subject + body)), body)
        .toUtf8();
}

struct CliRun
{
    int status = 0;
    QString out;
    QString err;
};

CliRun runCli(const QStringList& args, const QByteArray& password = DovecotServer::kPassword)
{
    qputenv("VELMORA_IMAP_PASSWORD", password);
    CliRun run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.status = cli::runCli(args, out, err, false);
    out.flush();
    err.flush();
    return run;
}

// Each group as its folder and its members' subjects, sorted: comparable between stores that name folders
// and number messages differently. The Maildir's root folder is the IMAP INBOX.
std::multiset<QString> groupsOf(const QString& json)
{
    std::multiset<QString> groups;
    const QJsonArray list = QJsonDocument::fromJson(json.toUtf8()).object().value(QStringLiteral("groups")).toArray();
    for (const QJsonValue& group : list) {
        QString folder = group.toObject().value(QStringLiteral("folder")).toString();
        if (folder == QLatin1String(".")) {
            folder = QStringLiteral("INBOX");
        }
        QStringList subjects;
        for (const QJsonValue& item : group.toObject().value(QStringLiteral("items")).toArray()) {
            subjects << item.toObject().value(QStringLiteral("subject")).toString();
        }
        subjects.sort();
        groups.insert(folder + QLatin1Char(':') + subjects.join(QLatin1Char(',')));
    }
    return groups;
}

// What the server holds, asked over a connection of the test's own: each message's subject and flags.
struct Held
{
    QStringList subjects;
    int seen = 0;
};

// The test's own plain-text way in to the private server.
ImapLocation plainLocation(const DovecotServer& server)
{
    ImapLocation location;
    location.user = QString::fromLatin1(DovecotServer::kUser);
    location.host = QStringLiteral("127.0.0.1");
    location.port = server.port();
    location.security = ImapSecurity::None;
    return location;
}

Held heldIn(const DovecotServer& server, const QByteArray& mailbox)
{
    ImapConnection connection(plainLocation(server), DovecotServer::kPassword);
    connection.examine(mailbox);
    Held held;
    std::vector<std::uint32_t> uids;
    for (const MessageInfo& info : connection.fetchInfo({})) {
        held.seen += info.seen ? 1 : 0;
        uids.push_back(info.uid);
    }
    for (const MessageBytes& bytes : connection.fetchBytes(uids, true)) {
        const qsizetype at = bytes.bytes.indexOf("Subject: ");
        held.subjects << QString::fromUtf8(bytes.bytes.mid(at + 9, bytes.bytes.indexOf('\r', at) - at - 9));
    }
    held.subjects.sort();
    return held;
}

class ImapStoreTest : public ::testing::Test
{
protected:
    // INBOX: three copies of "a", two of "b", one "c"; the folder Sub: two copies of "d".
    void fill(DovecotServer& server)
    {
        const std::vector<std::pair<QString, QString>> inbox
            = { { "a", "one" }, { "b", "two" }, { "a", "one" }, { "c", "three" }, { "b", "two" }, { "a", "one" } };
        int n = 0;
        for (const auto& [subject, body] : inbox) {
            server.addMessage(QString(), QStringLiteral("100%1.test").arg(++n), message(subject, body));
        }
        server.addMessage(QStringLiteral(".Sub"), QStringLiteral("2001.test"), message("d", "four"));
        server.addMessage(QStringLiteral(".Sub"), QStringLiteral("2002.test"), message("d", "four"));
    }

    void startFilled(DovecotServer& server, const QStringList& without = {})
    {
        ASSERT_TRUE(server.start(without)) << server.lastError().toStdString();
        fill(server);
    }
};

TEST_F(ImapStoreTest, SearchFindsTheMaildirsGroupsAndMarksNothingRead)
{
    DovecotServer server;
    startFilled(server);
    // The same messages as a plain Maildir that the server never touched.
    DovecotServer files;
    fill(files);
    const QStringList fields = { QStringLiteral("--fields"), QStringLiteral("subject,body,to,from,size") };
    const CliRun overImap = runCli(QStringList { "--store", server.address(), "search", "--json" } + fields);
    const CliRun direct = runCli(QStringList { "--store", files.maildir(), "search", "--json" } + fields);
    ASSERT_EQ(overImap.status, 0) << overImap.err.toStdString();
    ASSERT_EQ(direct.status, 0) << direct.err.toStdString();
    const std::multiset<QString> expected
        = { QStringLiteral("INBOX:a,a,a"), QStringLiteral("INBOX:b,b"), QStringLiteral("Sub:d,d") };
    EXPECT_EQ(groupsOf(direct.out), expected);
    EXPECT_EQ(groupsOf(overImap.out), expected);
    EXPECT_EQ(heldIn(server, "INBOX").seen, 0);
    EXPECT_EQ(heldIn(server, "Sub").seen, 0);
}

TEST_F(ImapStoreTest, RemovalLeavesExactlyTheKeptMessages)
{
    struct Case
    {
        const char* name;
        QStringList without;
        bool move;
    };
    const std::vector<Case> cases = {
        { "delete for good", {}, false },
        { "move with MOVE", {}, true },
        { "move by COPY and UID EXPUNGE", { QStringLiteral("MOVE") }, true },
        { "move without UIDPLUS, by MOVE", { QStringLiteral("UIDPLUS") }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DovecotServer server;
        startFilled(server, c.without);
        QStringList args = { "--store", server.address(), "remove", "--yes", "--json" };
        if (c.move) {
            args << QStringLiteral("--move");
        }
        const CliRun run = runCli(args);
        EXPECT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();
        EXPECT_EQ(heldIn(server, "INBOX").subjects, QStringList({ "a", "b", "c" }));
        EXPECT_EQ(heldIn(server, "Sub").subjects, QStringList({ "d" }));
        EXPECT_EQ(heldIn(server, "Trash").subjects, c.move ? QStringList({ "a", "a", "b", "d" }) : QStringList());
        EXPECT_EQ(heldIn(server, "INBOX").seen, 0);
    }
}

// The kept copy gets the flags of the copies removed, by UID STORE, before they go; nothing else changes.
TEST_F(ImapStoreTest, MergedFlagsReachTheKeptMessageOnTheServer)
{
    DovecotServer server;
    ASSERT_TRUE(server.start({})) << server.lastError().toStdString();
    server.addMessage(QString(), QStringLiteral("1001.test"), message("a", "one"), QStringLiteral("R"));
    server.addMessage(QString(), QStringLiteral("1002.test"), message("a", "one"), QStringLiteral("FS"));
    server.addMessage(QString(), QStringLiteral("1003.test"), message("a", "one"), QStringLiteral("D"));
    server.addMessage(QString(), QStringLiteral("1004.test"), message("b", "two"), QStringLiteral("F"));
    const CliRun run = runCli({ "--store", server.address(), "remove", "--merge-flags", "--yes", "--json" });
    EXPECT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();

    ImapConnection connection(plainLocation(server), DovecotServer::kPassword);
    connection.examine("INBOX");
    const std::vector<MessageInfo> held = connection.fetchInfo({});
    ASSERT_EQ(held.size(), 2u);
    const MessageFlags all { MessageFlags::Replied | MessageFlags::Flagged | MessageFlags::Seen | MessageFlags::Draft };
    std::vector<MessageFlags> flags;
    for (const MessageInfo& info : held) {
        flags.push_back(info.flags);
    }
    // The newest "a" stays ("oldest" marks the others) with every flag of the three; "b" is untouched.
    EXPECT_EQ(flags, (std::vector<MessageFlags> { all, MessageFlags { MessageFlags::Flagged } }));
}

TEST_F(ImapStoreTest, WithoutUidplusDeletingForGoodIsRefusedAndNothingChanges)
{
    DovecotServer server;
    startFilled(server, { QStringLiteral("UIDPLUS") });
    const CliRun run = runCli({ "--store", server.address(), "remove", "--yes" });
    EXPECT_EQ(run.status, 1) << run.out.toStdString();
    EXPECT_EQ(heldIn(server, "INBOX").subjects, QStringList({ "a", "a", "a", "b", "b", "c" }));

    // The store says why.
    ImapLocation location;
    QString error;
    location = *parseImapLocation(server.address(), error);
    const auto store = ImapStore::open(location, DovecotServer::kPassword);
    OEFolderPtr inbox;
    for (OEFolderPtr child = store->GetFirstFolder()->GetFirstChild(); child; child = nullptr) {
        inbox = child;
    }
    ASSERT_TRUE(inbox);
    ASSERT_EQ(inbox->GetName(), QStringLiteral("INBOX"));
    ASSERT_EQ(inbox->GetMessageCount(), 6);
    const std::vector<RemovalOutcome> outcomes = inbox->DeleteMessages({ 1, 2 }, 1);
    ASSERT_EQ(outcomes.size(), 2U);
    for (const RemovalOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.state, RemovalOutcome::State::Failed);
        EXPECT_TRUE(outcome.reason.contains(QStringLiteral("UIDPLUS"))) << outcome.reason.toStdString();
    }
}

TEST_F(ImapStoreTest, ADroppedConnectionIsReportedAndEndsTheWalk)
{
    DovecotServer server;
    startFilled(server);
    QString error;
    const auto store = ImapStore::open(*parseImapLocation(server.address(), error), DovecotServer::kPassword);
    store->setBatchLimits(2, 1024 * 1024);
    const OEFolderPtr inbox = store->GetFirstFolder()->GetFirstChild();
    ASSERT_EQ(inbox->GetName(), QStringLiteral("INBOX"));
    ASSERT_EQ(inbox->GetMessageCount(), 6);
    OEMessagePtr first = inbox->GetFirstMessage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetSubject(), QStringLiteral("a"));
    server.kill();
    bool reported = false;
    QString said;
    try {
        for (OEMessagePtr m = inbox->GetNextMessage(); m; m = inbox->GetNextMessage()) {
            m->GetSubject();
        }
    } catch (const StoreError& lost) {
        said = QString::fromUtf8(lost.what());
        reported = said.contains(QStringLiteral("lost"));
    }
    EXPECT_TRUE(reported) << said.toStdString();
    EXPECT_FALSE(store->interruption().isEmpty());
    EXPECT_FALSE(first->StillPresent()); // an unknown survivor is no survivor
}

// The removal run hands a folder's ids over in chunks: each chunk costs a handful of commands whatever its size,
// every id gets its own outcome in the order asked, and a stop before the first command leaves the server as it was.
TEST_F(ImapStoreTest, DeleteMessagesTakesABatchInFewRoundTripsWithAnOutcomePerId)
{
    DovecotServer server;
    startFilled(server);
    QString error;
    const auto store = ImapStore::open(*parseImapLocation(server.address(), error), DovecotServer::kPassword);
    const OEFolderPtr inbox = store->GetFirstFolder()->GetFirstChild();
    ASSERT_EQ(inbox->GetName(), QStringLiteral("INBOX"));
    ASSERT_EQ(inbox->GetMessageCount(), 6); // UIDs 1 to 6: a, b, a, c, b, a

    const std::vector<RemovalOutcome> stopped = inbox->DeleteMessages({ 2, 3 }, 1, [] { return true; });
    ASSERT_EQ(stopped.size(), 2U);
    for (const RemovalOutcome& outcome : stopped) {
        EXPECT_EQ(outcome.state, RemovalOutcome::State::NotTried);
    }
    EXPECT_EQ(heldIn(server, "INBOX").subjects, QStringList({ "a", "a", "a", "b", "b", "c" }));

    const std::uint64_t before = ImapConnection::roundTrips();
    const std::vector<OEId> ids = { 5, 999, 3, 5, 0, 6 };
    const std::vector<RemovalOutcome> outcomes = inbox->DeleteMessages(ids, 1);
    // SELECT, the check that each UID is there, STORE, UID EXPUNGE and the check of what the server kept.
    EXPECT_LE(ImapConnection::roundTrips() - before, 5U);
    using State = RemovalOutcome::State;
    const std::vector<std::pair<State, QString>> expected = {
        { State::Removed, QString() },
        { State::Failed, QStringLiteral("the message no longer exists on the server") },
        { State::Removed, QString() },
        { State::Failed, QStringLiteral("the message was asked for twice") },
        { State::Failed, QStringLiteral("not a message identifier of this store") },
        { State::Removed, QString() },
    };
    ASSERT_EQ(outcomes.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(outcomes[i].id, ids[i]);
        EXPECT_EQ(outcomes[i].state, expected[i].first);
        EXPECT_EQ(outcomes[i].reason, expected[i].second);
    }
    EXPECT_EQ(heldIn(server, "INBOX").subjects, QStringList({ "a", "b", "c" }));

    // The kept copies are there; a removed one is not, and a second removal of it says so.
    EXPECT_TRUE(inbox->GetMessage(1)->StillPresent());
    EXPECT_FALSE(inbox->GetMessage(3)->StillPresent());
    const std::vector<RemovalOutcome> again = inbox->DeleteMessages({ 3 }, 1);
    ASSERT_EQ(again.size(), 1U);
    EXPECT_EQ(again[0].state, State::Failed);
    EXPECT_EQ(heldIn(server, "INBOX").seen, 0);
}

// Naming a group after an earlier message and reading one message on its own (the preview) must not throw away the
// batch the walk is going through: the walk's reading stays at one fetch per batch.
TEST_F(ImapStoreTest, LookingBackDuringAWalkKeepsItsBatch)
{
    DovecotServer server;
    startFilled(server);
    QString error;
    const auto store = ImapStore::open(*parseImapLocation(server.address(), error), DovecotServer::kPassword);
    store->setBatchLimits(3, 1024 * 1024);
    const OEFolderPtr inbox = store->GetFirstFolder()->GetFirstChild();
    ASSERT_EQ(inbox->GetMessageCount(), 6);
    const std::uint64_t before = ImapConnection::roundTrips();
    QStringList walked;
    for (OEMessagePtr m = inbox->GetFirstMessage(); m; m = inbox->GetNextMessage()) {
        m->PrepareFields(true, true, kDefaultBodyLimit);
        walked << m->GetSubject();
        if (m->GetID() == 2) {
            EXPECT_EQ(inbox->GetMessage(1)->GetSubject(), QStringLiteral("a")); // read before: no fetch
            EXPECT_EQ(inbox->GetMessage(4)->GetBody(100).trimmed(), QStringLiteral("three")); // one lone fetch
        }
    }
    EXPECT_EQ(walked, QStringList({ "a", "b", "a", "c", "b", "a" }));
    // EXAMINE and the listing came before; two batches of three and the lone fetch now.
    EXPECT_EQ(ImapConnection::roundTrips() - before, 3U);

    // The preview's header block: whole addresses, read from the message as for a message file.
    const MessageHeaders headers = inbox->GetMessage(4)->GetHeaders();
    EXPECT_EQ(headers.from, QStringLiteral("Ann <ann@example.org>"));
    EXPECT_EQ(headers.to, QStringLiteral("Bob <bob@example.org>"));
    EXPECT_EQ(headers.subject, QStringLiteral("c"));
}

TEST_F(ImapStoreTest, LoginRefusedIsReportedInTheServersWordsWithoutThePassword)
{
    DovecotServer server;
    startFilled(server);
    const CliRun run = runCli({ "--store", server.address(), "search" }, "wrong-secret-123");
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Authentication failed"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("wrong-secret-123")));
    EXPECT_FALSE(run.out.contains(QStringLiteral("wrong-secret-123")));

    const CliRun onCommandLine = runCli({ "--store", server.address(), "--password", "x", "search" });
    EXPECT_EQ(onCommandLine.status, 2);
}

TEST_F(ImapStoreTest, FolderIdentifiersSurviveAReconnect)
{
    DovecotServer server;
    startFilled(server);
    const CliRun first = runCli({ "--store", server.address(), "folders" });
    const CliRun second = runCli({ "--store", server.address(), "folders" });
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_EQ(first.out, second.out);
    EXPECT_TRUE(first.out.contains(QStringLiteral("\tSub\n"))) << first.out.toStdString();
    for (const QString& line : first.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        EXPECT_GT(line.section(QLatin1Char('\t'), 0, 0).toLongLong(), 0);
    }
}

TEST(ImapLocationTest, AddressesAndTheirRefusals)
{
    struct Case
    {
        const char* text;
        bool ok;
        ImapSecurity security;
        int port;
    };
    const std::vector<Case> cases = {
        { "imaps://ann@mail.example.org/", true, ImapSecurity::Tls, 993 },
        { "imap://ann@mail.example.org:1143/", true, ImapSecurity::StartTls, 1143 },
        { "imap://ann@127.0.0.1/?tls=none", true, ImapSecurity::None, 143 },
        { "imaps://ann@mail.example.org/?tls=none", false, ImapSecurity::Tls, 0 }, // never weaker than asked
        { "imap://ann:secret@mail.example.org/", false, ImapSecurity::StartTls, 0 }, // no password in addresses
        { "imap://mail.example.org/", false, ImapSecurity::StartTls, 0 },
        { "imap://ann@mail.example.org/INBOX", false, ImapSecurity::StartTls, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const std::optional<ImapLocation> location = parseImapLocation(QString::fromLatin1(c.text), error);
        ASSERT_EQ(location.has_value(), c.ok) << error.toStdString();
        if (location) {
            EXPECT_EQ(location->security, c.security);
            EXPECT_EQ(location->port, c.port);
            EXPECT_FALSE(location->display().contains(QStringLiteral("secret")));
        }
    }
}

} // namespace
