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
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <utility>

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

// Each message the server holds in `mailbox`, by UID: whether it carries \Deleted.
std::map<std::uint32_t, bool> deletedIn(const DovecotServer& server, const QByteArray& mailbox)
{
    ImapConnection connection(plainLocation(server), DovecotServer::kPassword);
    connection.examine(mailbox);
    std::map<std::uint32_t, bool> held;
    for (const MessageInfo& info : connection.fetchInfo({})) {
        held.emplace(info.uid, info.deleted);
    }
    return held;
}

// Does what another mail program would do while our removal runs: `act` comes at the first stop() asked, the
// last moment before the store changes anything.
class MeanwhileContext : public RemovalContext
{
public:
    explicit MeanwhileContext(std::function<void()> act)
        : m_act(std::move(act))
    {
    }
    bool stop() override
    {
        if (m_act) {
            std::exchange(m_act, nullptr)();
        }
        return false;
    }

private:
    std::function<void()> m_act;
};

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

// A group whose kept copy no longer lives when the removal acts keeps its duplicate, untouched; a group beside it
// in the same plan is removed. The kept copy dies in the last moment before our commands (another mail program
// expunges it or marks it \Deleted) or was marked \Deleted from the start; by the removals that mark the duplicates
// first (delete, COPY) and by UID MOVE, which does not.
TEST_F(ImapStoreTest, ADuplicateWhoseKeptCopyIsGoneOrMarkedDeletedStaysUnmarked)
{
    enum class Loss { ExpungedMeanwhile, MarkedMeanwhile, MarkedBefore };
    struct Case
    {
        const char* name;
        Loss loss;
        QStringList without;
        int flag;
    };
    const std::vector<Case> cases = {
        { "expunged by another client, delete for good", Loss::ExpungedMeanwhile, {}, 1 },
        { "expunged by another client, move with MOVE", Loss::ExpungedMeanwhile, {}, 0 },
        { "expunged by another client, move by COPY", Loss::ExpungedMeanwhile, { QStringLiteral("MOVE") }, 0 },
        { "marked \\Deleted by another client, delete for good", Loss::MarkedMeanwhile, {}, 1 },
        { "marked \\Deleted by another client, move with MOVE", Loss::MarkedMeanwhile, {}, 0 },
        { "marked \\Deleted before the run, delete for good", Loss::MarkedBefore, {}, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DovecotServer server;
        ASSERT_TRUE(server.start(c.without)) << server.lastError().toStdString();
        // UIDs 1 to 4: the kept "a", the kept "b", then a duplicate of each.
        server.addMessage(QString(), QStringLiteral("1001.test"), message("a", "one"),
                          c.loss == Loss::MarkedBefore ? QStringLiteral("T") : QString());
        server.addMessage(QString(), QStringLiteral("1002.test"), message("b", "two"));
        server.addMessage(QString(), QStringLiteral("1003.test"), message("a", "one"));
        server.addMessage(QString(), QStringLiteral("1004.test"), message("b", "two"));

        QString error;
        const auto store = ImapStore::open(*parseImapLocation(server.address(), error), DovecotServer::kPassword);
        const OEFolderPtr inbox = store->GetFirstFolder()->GetFirstChild();
        ASSERT_EQ(inbox->GetName(), QStringLiteral("INBOX"));
        ASSERT_EQ(inbox->GetMessageCount(), 4);
        const OEId folder = inbox->GetID();
        MeanwhileContext context([&server, &c] {
            if (c.loss == Loss::MarkedBefore) {
                return;
            }
            ImapConnection other(plainLocation(server), DovecotServer::kPassword);
            other.select("INBOX");
            other.storeDeletedFlag({ 1 }, true);
            if (c.loss == Loss::ExpungedMeanwhile) {
                other.uidExpunge({ 1 });
            }
        });
        const std::vector<RemovalOutcome> outcomes
            = inbox->CarryOut({ { 3, { { folder, 1 } } }, { 4, { { folder, 2 } } } }, c.flag, context);

        ASSERT_EQ(outcomes.size(), 2U);
        EXPECT_EQ(outcomes[0].id, 3);
        EXPECT_EQ(outcomes[0].state, RemovalOutcome::State::Kept);
        EXPECT_EQ(outcomes[0].reason, keptCopyGoneText());
        EXPECT_EQ(outcomes[1].id, 4);
        EXPECT_EQ(outcomes[1].state, RemovalOutcome::State::Removed) << outcomes[1].reason.toStdString();
        // The duplicate of "a" is there and unmarked, its kept copy as the other client or the start left it.
        std::map<std::uint32_t, bool> expected = { { 2, false }, { 3, false } };
        if (c.loss != Loss::ExpungedMeanwhile) {
            expected.emplace(1, true);
        }
        EXPECT_EQ(deletedIn(server, "INBOX"), expected);
        EXPECT_EQ(heldIn(server, "Trash").subjects, c.flag == 0 ? QStringList({ "b" }) : QStringList());
    }
}

// A kept copy in another mailbox is asked about in the middle of the removal; the removal still acts on its own
// mailbox, and says truly what became of each message.
TEST_F(ImapStoreTest, AKeptCopyInAnotherMailboxIsCheckedWithoutLosingTheMailboxAtHand)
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DovecotServer server;
        ASSERT_TRUE(server.start(c.without)) << server.lastError().toStdString();
        // INBOX's "a" has UID 3, which Sub does not hold: acting on the wrong mailbox finds nothing to keep.
        server.addMessage(QString(), QStringLiteral("1001.test"), message("x", "one"));
        server.addMessage(QString(), QStringLiteral("1002.test"), message("y", "two"));
        server.addMessage(QString(), QStringLiteral("1003.test"), message("a", "three"));
        server.addMessage(QStringLiteral(".Sub"), QStringLiteral("2001.test"), message("a", "three"));
        QStringList args
            = { "--store", server.address(), "remove", "--across-folders", "--keep-in", "Sub", "--yes", "--json" };
        if (c.move) {
            args << QStringLiteral("--move");
        }
        const CliRun run = runCli(args);
        EXPECT_EQ(run.status, 0) << run.err.toStdString() << run.out.toStdString();
        EXPECT_EQ(deletedIn(server, "INBOX"), (std::map<std::uint32_t, bool> { { 1, false }, { 2, false } }));
        EXPECT_EQ(deletedIn(server, "Sub"), (std::map<std::uint32_t, bool> { { 1, false } }));
        EXPECT_EQ(heldIn(server, "Trash").subjects, c.move ? QStringList({ "a" }) : QStringList());
    }
}

// A folder the server numbered anew since it was read names other messages by the same UIDs: no message of it
// counts as a kept copy, however often it is asked.
TEST_F(ImapStoreTest, AFolderRenumberedOnTheServerHoldsNoKeptCopy)
{
    DovecotServer server;
    ASSERT_TRUE(server.start()) << server.lastError().toStdString();
    server.addMessage(QStringLiteral(".Sub"), QStringLiteral("2001.test"), message("a", "one"));
    QString error;
    const auto store = ImapStore::open(*parseImapLocation(server.address(), error), DovecotServer::kPassword);
    const OEFolderPtr root = store->GetFirstFolder();
    const OEFolderPtr inbox = root->GetFirstChild();
    const OEFolderPtr sub = root->GetNextChild();
    ASSERT_EQ(sub->GetName(), QStringLiteral("Sub"));
    ASSERT_EQ(sub->GetMessageCount(), 1);
    const OEMessagePtr kept = sub->GetMessage(1);
    ASSERT_TRUE(kept->StillPresent());
    ImapConnection other(plainLocation(server), DovecotServer::kPassword);
    const std::uint32_t numbering = other.examine("Sub").uidValidity;

    // Another program puts a new folder of that name in its place: UID 1 is now another message.
    ASSERT_TRUE(QDir(server.maildir()).rename(QStringLiteral(".Sub"), QStringLiteral(".Old")));
    server.setFirstUid(QStringLiteral(".Sub"), 1);
    server.addMessage(QStringLiteral(".Sub"), QStringLiteral("3001.test"), message("b", "two"));
    ASSERT_NE(other.examine("Sub").uidValidity, numbering);
    ASSERT_EQ(inbox->GetMessageCount(), 0); // the store reads another folder, then comes back to this one
    EXPECT_FALSE(kept->StillPresent());
    EXPECT_FALSE(kept->StillPresent()); // asked again, the folder is opened again and refused again
}

// A message marked \Deleted is gone at anyone's next expunge: the search passes it by, says so, and groups the rest.
TEST_F(ImapStoreTest, SearchPassesByMessagesMarkedDeletedAndReportsThem)
{
    struct Case
    {
        const char* name;
        QStringList flags; // one message "a" for each, in UID order
        std::multiset<QString> groups;
    };
    const std::vector<Case> cases = {
        { "the first of two marked", { "T", "" }, {} },
        { "the second of two marked", { "", "ST" }, {} },
        { "the middle of three marked", { "", "T", "" }, { QStringLiteral("INBOX:a,a") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DovecotServer server;
        ASSERT_TRUE(server.start()) << server.lastError().toStdString();
        int marked = 0;
        for (int i = 0; i < c.flags.size(); ++i) {
            server.addMessage(QString(), QStringLiteral("100%1.test").arg(i + 1), message("a", "one"), c.flags[i]);
            marked = c.flags[i].contains(QLatin1Char('T')) ? i + 1 : marked;
        }
        const CliRun run = runCli({ "--store", server.address(), "search", "--json" });
        EXPECT_EQ(run.status, 4) << run.err.toStdString() << run.out.toStdString(); // something was skipped
        EXPECT_EQ(groupsOf(run.out), c.groups);
        const QJsonArray skipped
            = QJsonDocument::fromJson(run.out.toUtf8()).object().value(QStringLiteral("skipped")).toArray();
        ASSERT_EQ(skipped.size(), 1) << run.out.toStdString();
        const QJsonObject skip = skipped[0].toObject();
        EXPECT_TRUE(skip.value(QStringLiteral("reason"))
                        .toString()
                        .contains(QStringLiteral("marked for deletion on the server")))
            << run.out.toStdString();
        EXPECT_EQ(skip.value(QStringLiteral("path")).toString(), QStringLiteral("INBOX (message %1)").arg(marked));
    }
}

// UIDs are 32-bit unsigned: a mailbox numbered past 2^31 - 1 is read whole, a group across that border and one
// beyond it are found under their true UIDs, and the duplicates are removed.
TEST_F(ImapStoreTest, UidsPastTwoToTheThirtyFirstAreSearchedAndRemoved)
{
    DovecotServer server;
    ASSERT_TRUE(server.start()) << server.lastError().toStdString();
    constexpr std::uint32_t first = std::numeric_limits<std::int32_t>::max() - 1;
    server.setFirstUid(QString(), first);
    int n = 0;
    for (const char* subject : { "c", "b", "b", "a", "a" }) {
        server.addMessage(QString(), QStringLiteral("100%1.test").arg(++n), message(subject, subject));
    }
    const std::map<std::uint32_t, bool> numbered = deletedIn(server, "INBOX");
    ASSERT_EQ(numbered.size(), 5U);
    ASSERT_EQ(numbered.begin()->first, first); // the server took the numbering

    const CliRun search = runCli({ "--store", server.address(), "search", "--json" });
    ASSERT_EQ(search.status, 0) << search.err.toStdString() << search.out.toStdString();
    EXPECT_EQ(groupsOf(search.out),
              std::multiset<QString>({ QStringLiteral("INBOX:a,a"), QStringLiteral("INBOX:b,b") }));
    std::set<qint64> ids;
    for (const QJsonValue& group :
         QJsonDocument::fromJson(search.out.toUtf8()).object().value(QStringLiteral("groups")).toArray()) {
        for (const QJsonValue& item : group.toObject().value(QStringLiteral("items")).toArray()) {
            ids.insert(item.toObject().value(QStringLiteral("id")).toInteger());
        }
    }
    EXPECT_EQ(ids, std::set<qint64>({ 2147483647, 2147483648, 2147483649, 2147483650 }));

    const CliRun remove = runCli({ "--store", server.address(), "remove", "--yes", "--json" });
    EXPECT_EQ(remove.status, 0) << remove.err.toStdString() << remove.out.toStdString();
    EXPECT_EQ(heldIn(server, "INBOX").subjects, QStringList({ "a", "b", "c" }));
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
