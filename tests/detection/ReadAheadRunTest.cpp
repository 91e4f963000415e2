// The search over a file store, where message files are read and keyed ahead on worker threads: what the user
// sees must be what a search without read-ahead gives, also when the field ticks change during the run.
#include "RecordingHost.h"

#include "detection/DuplicateRuns.h"
#include "store/file/FileStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::RecordingHost;

namespace {

// A Maildir whose messages all have the subject "Weekly report" and bodies of their own.
QString writeMaildir(const QTemporaryDir& dir, int count)
{
    const QString root = dir.path() + QStringLiteral("/mail");
    for (const char* sub : { "cur", "new", "tmp" }) {
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    }
    for (int i = 0; i < count; ++i) {
        QFile file(root + QStringLiteral("/cur/%1.M%2P1.host:2,S").arg(1600000000 + i * 60).arg(i));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral("From: A <a@example.org>\nSubject: Weekly report\n\nBody number %1\n").arg(i).toUtf8());
    }
    return root;
}

struct Outcome
{
    int groups = 0;
    int rows = 0;
    QString status;
    QStringList skipped; // the reasons, in order
};

// `onHandled(handled, ...)` runs once for each count of messages handled so far (0, 1, 2, ...), at the first input
// processing after that count is reached: the count is the progress position, which moves once per message, so
// a test acts at a message position however often the walk processes input while it waits for a worker.
using OnHandled = std::function<void(int handled, FieldTicks& ticks, DuplicateRuns& runs)>;

Outcome search(const QString& root, const OnHandled& onHandled)
{
    const auto store = FileStore::open(root);
    RecordingHost host;
    ResultsTree results;
    FolderTree folders;
    folders.setFolderManager(store.get());
    folders.FillFolderTree();
    folders.model().setCheckState(folders.model().firstNode(), CheckState::Checked);
    FieldTicks ticks;
    const KeyCollator collator(QStringLiteral("en_US"));
    DuplicateRuns runs(host, *store, results, folders, ticks, collator);
    int seen = -1;
    host.onPump = [&](int) {
        while (seen < host.progressPosition) {
            onHandled(++seen, ticks, runs);
        }
    };
    runs.SearchButtonClick();
    Outcome outcome;
    outcome.groups = results.rootCount();
    for (TreeNode* row = results.model().firstNode(); row; row = results.model().nextNode(row)) {
        outcome.rows += row->level() == 1 ? 1 : 0;
    }
    outcome.status = host.panel1;
    for (const SearchSkip& skip : runs.searchReport().skipped) {
        outcome.skipped << skip.reason;
    }
    return outcome;
}

} // namespace

TEST(ReadAheadRun, KeysBuiltAheadWithOldTicksAreBuiltAgain)
{
    QTemporaryDir dir;
    const QString root = writeMaildir(dir, 300);

    // Subject and body: every body differs, nothing is equal.
    EXPECT_EQ(search(root, [](int, FieldTicks&, DuplicateRuns&) {}).groups, 0);

    // From the 100th message on only the subject counts: messages 100 to 300 form one group, although workers
    // had built their keys with the body ticked.
    const Outcome changed = search(root, [](int handled, FieldTicks& ticks, DuplicateRuns&) {
        if (handled == 99) {
            ticks.setChecked(static_cast<int>(SearchField::Body), false);
        }
    });
    EXPECT_EQ(changed.groups, 1);
    EXPECT_EQ(changed.rows, 201);
    EXPECT_EQ(changed.status, QStringLiteral("200 duplicates and 1 original items found."));
}

TEST(ReadAheadRun, CancelStopsTheWalkAndItsWorkers)
{
    QTemporaryDir dir;
    const QString root = writeMaildir(dir, 300);
    const Outcome cancelled = search(root, [](int handled, FieldTicks& ticks, DuplicateRuns& runs) {
        if (handled == 0) {
            ticks.UncheckAll(); // every message equals the first
        }
        if (handled == 49) {
            runs.CancelButtonClick();
        }
    });
    // Messages 1 to 49 were handled; the workers reading ahead stopped with the walk.
    EXPECT_EQ(cancelled.groups, 1);
    EXPECT_EQ(cancelled.rows, 49);
    EXPECT_EQ(cancelled.status, QStringLiteral("48 duplicates and 1 original items found."));
}

// With subject and body ticked, a message's body is read only once a second message has its subject; the worker
// that meets the subject again builds the first message's key as well. A folder where most messages have a copy
// makes the search build every key at once; either way the groups are the same, and a first message whose body
// cannot be read is reported once, with its reason.
TEST(ReadAheadRun, FirstMessagesAreKeyedWhenASecondOneComes)
{
    for (const int pairs : { 20, 600 }) {
        SCOPED_TRACE(pairs);
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/mail");
        for (const char* sub : { "cur", "new", "tmp" }) {
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
        }
        int file = 0;
        const auto write = [&](const QByteArray& bytes) {
            QFile out(root + QStringLiteral("/cur/%1.M%2P1.host:2,S").arg(1600000000 + file).arg(file));
            ++file;
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        };
        // Parts nested deeper than the reader follows: the header block reads, the body does not.
        QByteArray nested = "Subject: Broken\nContent-Type: multipart/mixed; boundary=b0\n\n";
        for (int depth = 0; depth < 70; ++depth) {
            nested += "--b" + QByteArray::number(depth) + "\nContent-Type: multipart/mixed; boundary=b"
                + QByteArray::number(depth + 1) + "\n\n";
        }
        nested += "--b70\nContent-Type: text/plain\n\nx\n";
        write(nested);
        for (int i = 0; i < pairs; ++i) {
            write("Subject: Pair " + QByteArray::number(i) + "\n\nSame body " + QByteArray::number(i) + "\n");
            write("Subject: Lone " + QByteArray::number(i) + "\n\nA body of its own\n");
        }
        write("Subject: Broken\n\nReadable\n");
        for (int i = 0; i < pairs; ++i) {
            write("Subject: Pair " + QByteArray::number(i) + "\n\nSame body " + QByteArray::number(i) + "\n");
        }

        const Outcome outcome = search(root, [](int, FieldTicks&, DuplicateRuns&) {});

        EXPECT_EQ(outcome.groups, pairs);
        EXPECT_EQ(outcome.status, QStringLiteral("%1 duplicates and %1 original items found.").arg(pairs));
        ASSERT_EQ(outcome.skipped.size(), 1);
        EXPECT_TRUE(outcome.skipped[0].contains(QStringLiteral("nested more than")))
            << outcome.skipped[0].toStdString();
    }
}
