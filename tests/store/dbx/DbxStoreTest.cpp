/*
 * Tests reading a .dbx store through the folder and message interfaces. The folder tree comes from
 * Folders.dbx, and folders listed there without a file are still shown, empty. Folder ids are
 * checked to stay the same across reopening. Messages are checked for their fields, headers, body,
 * size and received time. Without Folders.dbx each .dbx file in the directory becomes a folder. A
 * full duplicate search over a .dbx file must give the same result lines as over a Maildir holding
 * the same messages. The helpers walk the tree recursively through each folder's first/next child
 * iteration.
 */
#include "DbxTestSupport.h"

#include "detection/DuplicateRuns.h"
#include "store/dbx/DbxStore.h"
#include "store/file/FileStore.h"
#include "tests/detection/RecordingHost.h"

using namespace velmora;
using namespace velmora::dbx;
using namespace velmora::dbx::test;

namespace {

// "name" per folder in tree order, indented by depth.
QStringList folderTree(MailStore& store)
{
    QStringList out;
    // Indents two spaces per level, e.g. "Deep" at depth 3 becomes six spaces and then the name.
    std::function<void(const OEFolderPtr&, int)> walk = [&](const OEFolderPtr& folder, int depth) {
        out << QString(depth * 2, QLatin1Char(' ')) + folder->GetName();
        for (OEFolderPtr child = folder->GetFirstChild(); child; child = folder->GetNextChild()) {
            walk(child, depth + 1);
        }
    };
    walk(store.GetFirstFolder(), 0);
    return out;
}

// Depth first in tree order; the first folder with the name wins, nullptr if none.
OEFolderPtr findFolder(MailStore& store, const QString& name)
{
    std::function<OEFolderPtr(const OEFolderPtr&)> find = [&](const OEFolderPtr& folder) -> OEFolderPtr {
        if (folder->GetName() == name) {
            return folder;
        }
        for (OEFolderPtr child = folder->GetFirstChild(); child; child = folder->GetNextChild()) {
            if (OEFolderPtr found = find(child)) {
                return found;
            }
        }
        return nullptr;
    };
    return find(store.GetFirstFolder());
}

// A later folder with the same name would overwrite an earlier one; every name in these fixtures
// is distinct.
std::map<QString, OEId> folderIds(MailStore& store)
{
    std::map<QString, OEId> ids;
    std::function<void(const OEFolderPtr&)> walk = [&](const OEFolderPtr& folder) {
        ids[folder->GetName()] = folder->GetID();
        for (OEFolderPtr child = folder->GetFirstChild(); child; child = folder->GetNextChild()) {
            walk(child);
        }
    };
    walk(store.GetFirstFolder());
    return ids;
}

class DbxStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nine folders are listed but only Inbox, Sent Items and 2004 get files. Deep sits two
        // levels below Projects.
        writeFolders(
            dir.path(),
            { { 0, -1, QStringLiteral("Local Folders"), {} },
              { 1, 0, QStringLiteral("Inbox"), QStringLiteral("Inbox.dbx"), SpecialFolder::Inbox, 3 },
              { 2, 0, QStringLiteral("Outbox"), QStringLiteral("Outbox.dbx"), SpecialFolder::Outbox },
              { 3, 0, QStringLiteral("Sent Items"), QStringLiteral("Sent Items.dbx"), SpecialFolder::SentItems },
              { 4, 0, QStringLiteral("Deleted Items"), QStringLiteral("Deleted Items.dbx"),
                SpecialFolder::DeletedItems },
              { 5, 0, QStringLiteral("Drafts"), QStringLiteral("Drafts.dbx"), SpecialFolder::Drafts },
              { 6, 0, QStringLiteral("Projects"), QStringLiteral("Projects.dbx") },
              { 7, 6, QStringLiteral("2004"), QStringLiteral("2004.dbx") },
              { 8, 7, QStringLiteral("Deep"), QStringLiteral("Deep.dbx") } });
        // The first and third messages have the same text and differ only in their received time.
        inbox = { { mail("Hello", "first"), at(1) },
                  { mail("Other", "second"), at(2) },
                  { mail("Hello", "first"), at(3) } };
        // Outlook Express wrote names as Windows saw them; the disk may hold another case.
        writeMessages(dir.filePath(QStringLiteral("inbox.dbx")), inbox);
        writeMessages(dir.filePath(QStringLiteral("Sent Items.dbx")), { { mail("Sent", "x"), at(4) } });
        writeMessages(dir.filePath(QStringLiteral("2004.dbx")), { { mail("Old", "y"), at(5) } });
    }

    QTemporaryDir dir;
    std::vector<TestMessage> inbox;
};

} // namespace

TEST_F(DbxStoreTest, FolderTreeComesFromFoldersDbxWithSpecialFoldersFirst)
{
    const auto store = DbxStore::open(dir.path());
    EXPECT_EQ(
        folderTree(*store),
        (QStringList { QStringLiteral("Local Folders"), QStringLiteral("  Inbox"), QStringLiteral("  Outbox"),
                       QStringLiteral("  Sent Items"), QStringLiteral("  Deleted Items"), QStringLiteral("  Drafts"),
                       QStringLiteral("  Projects"), QStringLiteral("    2004"), QStringLiteral("      Deep") }));
    // Folders whose file is missing are listed and empty.
    for (const QString& name : { QStringLiteral("Deep"), QStringLiteral("Outbox"), QStringLiteral("Projects") }) {
        // These three folders have no file on disk.
        const OEFolderPtr folder = findFolder(*store, name);
        ASSERT_TRUE(folder) << name.toStdString();
        EXPECT_EQ(folder->GetMessageCount(), 0);
        EXPECT_EQ(folder->GetFirstMessage(), nullptr);
    }
}

TEST_F(DbxStoreTest, FolderIdsArePositiveDistinctAndSurviveReopening)
{
    // Two separate opens must hand out the same id for each folder name.
    const std::map<QString, OEId> first = folderIds(*DbxStore::open(dir.path()));
    const std::map<QString, OEId> second = folderIds(*DbxStore::open(dir.path()));
    EXPECT_EQ(first, second);
    std::set<OEId> distinct;
    for (const auto& [name, id] : first) {
        EXPECT_GT(id, 0) << name.toStdString();
        distinct.insert(id);
    }
    EXPECT_EQ(distinct.size(), first.size());
    const auto store = DbxStore::open(dir.path());
    // An id from an earlier open also finds the folder in a third store.
    EXPECT_EQ(store->GetFolder(first.at(QStringLiteral("2004")))->GetName(), QStringLiteral("2004"));
}

TEST_F(DbxStoreTest, MessagesCarryTheirFieldsReceivedTimeAndTextSize)
{
    const auto store = DbxStore::open(dir.path());
    const OEFolderPtr folder = findFolder(*store, QStringLiteral("Inbox"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->GetMessageCount(), 3);
    std::size_t i = 0;
    std::set<OEId> ids;
    // i counts alongside the iteration, so each message is compared with the fixture message at
    // the same position.
    for (OEMessagePtr m = folder->GetFirstMessage(); m; m = folder->GetNextMessage(), ++i) {
        ASSERT_LT(i, inbox.size());
        EXPECT_EQ(m->GetSubject(), QString::fromLatin1(i == 1 ? "Other" : "Hello"));
        EXPECT_EQ(m->GetDisplayFrom(), QStringLiteral("Ann"));
        EXPECT_EQ(m->GetDisplayTo(), QStringLiteral("Bob"));
        // The preview's header block: the addresses and the sender's date from the message text.
        const MessageHeaders headers = m->GetHeaders();
        EXPECT_EQ(headers.from, QStringLiteral("Ann <ann@example.org>"));
        // The time from the Date header that mail writes, not the received time.
        EXPECT_EQ(headers.date, QDateTime(QDate(2004, 3, 1), QTime(9, 0), Qt::UTC));
        EXPECT_EQ(m->GetBody(100).trimmed(), QString::fromLatin1(i == 1 ? "second" : "first"));
        // The size is the full stored text, headers included.
        EXPECT_EQ(m->GetSize(), inbox[i].text.size());
        EXPECT_EQ(m->GetCreationTime(), inbox[i].received);
        EXPECT_TRUE(m->StillPresent());
        EXPECT_EQ(folder->GetMessage(m->GetID())->GetSubject(), m->GetSubject());
        ids.insert(m->GetID());
    }
    EXPECT_EQ(i, inbox.size());
    EXPECT_EQ(ids.size(), inbox.size());
}

TEST(DbxStoreWithoutFolderList, EachDbxFileIsAFolder)
{
    QTemporaryDir dir;
    writeMessages(dir.filePath(QStringLiteral("Inbox.dbx")), { { mail("A", "a"), at(1) } });
    writeMessages(dir.filePath(QStringLiteral("Archive.dbx")),
                  { { mail("B", "b"), at(2) }, { mail("C", "c"), at(3) } });
    const auto store = DbxStore::open(dir.path());
    const QString root = QFileInfo(dir.path()).fileName();
    // The root is named after the directory, and the expected children are listed here in name
    // order.
    EXPECT_EQ(folderTree(*store), (QStringList { root, QStringLiteral("  Archive"), QStringLiteral("  Inbox") }));
    EXPECT_EQ(findFolder(*store, QStringLiteral("Archive"))->GetMessageCount(), 2);
}

namespace {

// The results of a search of every folder of `store` as "# subject" and "subject [x]" lines.
QStringList searchAll(IOEFolderManager& store)
{
    // Drives DuplicateRuns as the interface would: the folder tree and results are bound to the
    // store, every folder row is checked, then the search is started. Group rows at level 0 come
    // out as "# subject"; member rows carry their tick as [x] or [ ].
    velmora::test::RecordingHost host;
    ResultsTree results;
    FolderTree folders;
    FieldTicks ticks;
    KeyCollator collator { QStringLiteral("en_US") };
    DuplicateRuns runs { host, store, results, folders, ticks, collator };
    // Both trees get the store before FillFolderTree reads the folders.
    folders.setFolderManager(&store);
    results.setFolderManager(&store);
    folders.FillFolderTree();
    for (TreeNode* row = folders.model().firstNode(); row; row = folders.model().nextNode(row)) {
        folders.model().setCheckState(row, CheckState::Checked);
    }
    runs.SearchButtonClick();
    QStringList out;
    const TreeModel& model = results.model();
    for (TreeNode* row = model.firstNode(); row; row = model.nextNode(row)) {
        if (row->level() == 0) {
            out << QStringLiteral("# ") + row->data().Subject;
        } else {
            out << row->data().Subject
                    + (row->checkState() == CheckState::Checked ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"));
        }
    }
    return out;
}

} // namespace

// The same messages give the same groups and the same ticks from a .dbx file as from a Maildir.
TEST(DbxStoreSearch, FindsTheSameGroupsAsOnAMaildir)
{
    std::vector<TestMessage> messages;
    // Budget three times and Lunch twice make two groups; the Notes body gets extra words, and
    // Solo is alone.
    const char* subjects[] = { "Budget", "Lunch", "Budget", "Notes", "Lunch", "Budget", "Solo" };
    for (int i = 0; i < 7; ++i) {
        const QByteArray body = QByteArray("About ") + subjects[i] + (i == 3 ? " and more" : "");
        messages.push_back({ mail(subjects[i], body), at(1 + i) });
    }
    QTemporaryDir maildir;
    QDir(maildir.path()).mkpath(QStringLiteral("cur"));
    QDir(maildir.path()).mkpath(QStringLiteral("new"));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Maildir names from the received time and the position; ":2,S" marks the message as seen.
        QFile file(maildir.filePath(
            QStringLiteral("cur/%1.M%2.host:2,S").arg(messages[i].received.toSecsSinceEpoch()).arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(messages[i].text);
    }
    QTemporaryDir dbx;
    writeMessages(dbx.filePath(QStringLiteral("Inbox.dbx")), messages);

    const QStringList fromMaildir = searchAll(*FileStore::open(maildir.path()));
    const QStringList fromDbx = searchAll(*DbxStore::open(dbx.path()));
    // Checks the Maildir side first, so the equality below cannot pass on two empty results.
    EXPECT_EQ(fromMaildir.count(QStringLiteral("# Budget")), 1);
    EXPECT_EQ(fromMaildir.count(QStringLiteral("# Lunch")), 1);
    EXPECT_EQ(fromDbx, fromMaildir);
}
