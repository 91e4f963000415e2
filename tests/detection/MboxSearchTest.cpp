// The search over an mbox store finds what it finds over a Maildir holding the same messages, and a removal from
// the mbox leaves exactly the messages that were not ticked.
#include "RecordingHost.h"

#include "../store/mbox/MboxTestSupport.h"
#include "detection/DuplicateRuns.h"
#include "store/file/FileStore.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

struct Searched
{
    QStringList rows; // "# subject" per group, "subject [x]" per item, in tree order
    QString status;
    std::vector<OEId> ticked;
    std::vector<SearchSkip> skipped;
};

// `duringSearch` is called at each processing of input with the status text shown then.
Searched search(IOEFolderManager& store, ResultsTree& results, const std::function<void()>& beforeRemoval = {},
                const std::function<void(const QString& status)>& duringSearch = {})
{
    RecordingHost host;
    if (duringSearch) {
        host.onPump = [&](int) { duringSearch(host.panel1); };
    }
    FolderTree folders;
    folders.setFolderManager(&store);
    results.setFolderManager(&store);
    folders.FillFolderTree();
    for (TreeNode* row = folders.model().firstNode(); row; row = folders.model().nextNode(row)) {
        folders.model().setCheckStateDirect(row, CheckState::Checked);
    }
    FieldTicks ticks;
    const KeyCollator collator(QStringLiteral("en_US"));
    DuplicateRuns runs(host, store, results, folders, ticks, collator);
    runs.SearchButtonClick();
    Searched out;
    for (TreeNode* row = results.model().firstNode(); row; row = results.model().nextNode(row)) {
        if (row->level() == 0) {
            out.rows << QStringLiteral("# ") + row->data().Subject;
        } else {
            const bool ticked = row->checkState() == CheckState::Checked;
            out.rows << row->data().Subject + (ticked ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"));
            if (ticked) {
                out.ticked.push_back(idFromText(row->data().EntryID).value_or(0));
            }
        }
    }
    out.status = host.panel1;
    out.skipped = runs.searchReport().skipped;
    if (beforeRemoval) {
        beforeRemoval();
        runs.RemoveButtonClick();
    }
    return out;
}

} // namespace

TEST(MboxSearch, FindsTheGroupsAMaildirOfTheSameMessagesGivesAndRemovesOnlyTheTicked)
{
    // Three copies of one message, two of another, a look-alike with another body, and bodies with "From " lines
    // that the mbox quotes.
    std::vector<QByteArray> messages;
    for (int i = 0; i < 30; ++i) {
        const int kind = i % 10;
        QByteArray body = "Body of kind " + QByteArray::number(kind) + "\n";
        if (kind % 3 == 0) {
            body += "\nFrom the desk of kind " + QByteArray::number(kind) + "\n>From a quote\n";
        }
        if (kind >= 7) {
            body += "unique " + QByteArray::number(i) + "\n";
        }
        messages.push_back(simpleMessage("Kind " + QByteArray::number(kind), body));
    }
    QTemporaryDir dir;
    const QString maildir = dir.path() + QStringLiteral("/maildir");
    std::vector<OracleMessage> forMbox;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        writeFile(maildir, QStringLiteral("cur/%1.M%2P1.host:2,S").arg(1600000000 + i * 60).arg(i), messages[i]);
        // The separator line carries the delivery time the Maildir name does, so that marking treats both alike.
        const QDateTime delivered = QDateTime::fromSecsSinceEpoch(qint64(1600000000 + i * 60), Qt::UTC);
        forMbox.push_back(
            { "sender@example.org "
                  + QLocale::c().toString(delivered, QStringLiteral("ddd MMM d HH:mm:ss yyyy")).toLatin1(),
              messages[i] });
    }
    QDir().mkpath(maildir + QStringLiteral("/new"));
    const QString mbox = dir.path() + QStringLiteral("/Inbox");
    oracleWrite(mbox, forMbox);

    ResultsTree fromMaildir;
    const auto fileStore = FileStore::open(maildir);
    const Searched expected = search(*fileStore, fromMaildir);
    ResultsTree fromMbox;
    const auto mboxStore = MboxStore::open(mbox);
    const std::vector<OracleMessage> before = oracleRead(mbox);
    std::vector<OEId> order;
    const Searched found = search(*mboxStore, fromMbox, [&] {
        for (const OEMessagePtr& message : messagesOf(mboxStore->GetFirstFolder())) {
            order.push_back(message->GetID());
        }
    });
    EXPECT_EQ(found.rows, expected.rows);
    EXPECT_EQ(found.status, expected.status);
    ASSERT_EQ(found.status, QStringLiteral("14 duplicates and 7 original items found."));

    // The removal run took the ticked messages and nothing else: Python reads the others, as they were.
    std::vector<OracleMessage> kept;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (std::find(found.ticked.begin(), found.ticked.end(), order[i]) == found.ticked.end()) {
            kept.push_back(before[i]);
        }
    }
    EXPECT_EQ(kept.size(), before.size() - 14);
    EXPECT_EQ(oracleRead(mbox), kept);
    EXPECT_EQ(fromMbox.checkedCount(), 0);
}

// The next folder's file is read while the folder before it is searched; a message delivered to it in the meantime
// is searched all the same.
TEST(MboxSearch, AMessageDeliveredWhileTheFolderBeforeIsSearchedIsSearched)
{
    QTemporaryDir dir;
    for (const QByteArray name : { "Inbox", "Sent" }) {
        oracleWrite(dir.path() + QLatin1Char('/') + QLatin1String(name),
                    { { {}, simpleMessage("Only in " + name) }, { {}, simpleMessage("Another in " + name) } });
    }
    const auto store = MboxStore::open(dir.path());
    ResultsTree results;
    const QString searching = QStringLiteral("Searching for duplicates in ");
    QString changed;
    const Searched found = search(*store, results, {}, [&](const QString& status) {
        if (!changed.isEmpty() || !status.startsWith(searching)) {
            return;
        }
        changed = status.mid(searching.size()) == QStringLiteral("Inbox") ? QStringLiteral("Sent")
                                                                          : QStringLiteral("Inbox");
        QFile file(dir.path() + QLatin1Char('/') + changed);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("From sender@example.org Mon Jan  1 00:00:00 2024\n" + simpleMessage("Only in " + changed.toLatin1())
                   + "\n");
    });
    ASSERT_FALSE(changed.isEmpty());
    const QString subject = QStringLiteral("Only in ") + changed;
    EXPECT_EQ(found.rows.size(), 3) << found.rows.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(found.rows.value(0), QStringLiteral("# ") + subject);
    EXPECT_EQ(found.rows.filter(subject + QStringLiteral(" [")).size(), 2);
    EXPECT_EQ(found.ticked.size(), 1U);
}

// Dovecot stores a letter's last paragraph "From the desk of Alice" as it is, unquoted after a blank line, and
// says with Content-Length where the letter ends. Two letters that end alike are two messages, not two messages
// and a group of their last paragraphs; and a removal of a true copy leaves both letters whole.
TEST(MboxSearch, LettersThatEndInTheSameFromParagraphAreNotGrouped)
{
    const QByteArray desk = "\nFrom the desk of Alice\nAlice Example, Accounts\n";
    const QByteArray invoice = "Please pay the invoice of March.\n" + desk;
    const QByteArray reminder = "The invoice of March is still unpaid.\n" + desk;
    QTemporaryDir dir;
    const QString mbox = dir.path() + QStringLiteral("/Inbox");
    dovecotDeliver(
        mbox,
        { simpleMessage("Invoice", invoice), simpleMessage("Reminder", reminder), simpleMessage("Invoice", invoice) });
    ASSERT_EQ(dovecotBodies(mbox), (std::vector<QByteArray> { invoice, reminder, invoice }));

    const auto store = MboxStore::open(mbox);
    ResultsTree results;
    const Searched found = search(*store, results, [] {});
    EXPECT_EQ(found.rows.size(), 3) << found.rows.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(found.rows.value(0), QStringLiteral("# Invoice"));
    EXPECT_EQ(found.rows.filter(QStringLiteral("Invoice [")).size(), 2);
    EXPECT_EQ(found.ticked.size(), 1U);
    EXPECT_TRUE(found.skipped.empty());
    // The copy went; Dovecot reads the two letters as they were delivered. Which copy of the invoice went depends on
    // the seconds Dovecot wrote into their separator lines, so the letters are compared in any order.
    std::vector<QByteArray> left = dovecotBodies(mbox);
    std::sort(left.begin(), left.end());
    std::vector<QByteArray> expected { invoice, reminder };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

// A folder with a message carrying NUL bytes is searched whole: copies elsewhere in it still meet, a header block
// with a NUL byte is skipped with a reason that names the mbox and where the message starts, and a picture sent
// without encoding is keyed from its bytes, so that two pictures that differ only after a NUL byte stay apart.
TEST(MboxSearch, AMessageWithNulBytesIsOneMessagesProblem)
{
    const QByteArray png("\x89PNG\n\x1a\n\0\0\0\nIHDR\0\0\0\x01\n", 20);
    QByteArray otherPng = png;
    otherPng[18] = '\x02';
    const QByteArray nulSubject("Subject: Order\0 #1\n\nbody\n", 25);
    const auto picture
        = [](const QByteArray& bytes) { return "Subject: Picture\nContent-Type: image/png\n\n" + bytes; };
    QTemporaryDir dir;
    const QString mbox = dir.path() + QStringLiteral("/Inbox");
    oracleWrite(mbox,
                { { {}, simpleMessage("Copy") },
                  { {}, nulSubject },
                  { {}, picture(png) },
                  { {}, picture(otherPng) },
                  { {}, nulSubject },
                  { {}, simpleMessage("Copy") } });
    const QByteArray file = readAll(mbox);
    ASSERT_EQ(file.count('\0'), 2 + 6 * 2) << "the writer kept every NUL byte";

    const auto store = MboxStore::open(mbox);
    ResultsTree results;
    const Searched found = search(*store, results);
    EXPECT_EQ(found.rows, (QStringList { "# Copy", "Copy [ ]", "Copy [x]" }));
    ASSERT_EQ(found.skipped.size(), 2U);
    QList<qsizetype> starts;
    for (qsizetype at = file.indexOf("\n\nFrom "); at >= 0; at = file.indexOf("\n\nFrom ", at + 1)) {
        starts << at + 2;
    }
    ASSERT_EQ(starts.size(), 5);
    for (const SearchSkip& skip : found.skipped) {
        EXPECT_FALSE(skip.entryId.isEmpty()) << "a message, not the folder";
        EXPECT_TRUE(skip.reason.contains(QStringLiteral("NUL"))) << skip.reason.toStdString();
    }
    EXPECT_TRUE(found.skipped[0].reason.contains(QStringLiteral("at byte %1 of %2").arg(starts[0]).arg(mbox)))
        << found.skipped[0].reason.toStdString();
    EXPECT_TRUE(found.skipped[1].reason.contains(QStringLiteral("at byte %1 of %2").arg(starts[3]).arg(mbox)))
        << found.skipped[1].reason.toStdString();
}
