/*
 * Runs the malformed .dbx files from hostileDbxFiles() through DbxStore in two roles: as the
 * Inbox.dbx whose messages are listed, read and removed, and as a Folders.dbx beside a good
 * Inbox.dbx. A third test writes a folder list with parent cycles and a path leading up out of the
 * directory. Each case is written into a fresh QTemporaryDir before DbxStore::open. The case's
 * wholeFile flag decides what is expected: no failures and every removal done, or at least one
 * failure with the file left byte for byte as it was.
 */
#include "HostileDbx.h"

#include "message/MessageFileReader.h"
#include "store/dbx/DbxStore.h"

using namespace velmora;
using namespace velmora::dbx;
using namespace velmora::dbx::test;

// Each broken file is read as far as it goes: a clear StoreError for what is broken, never a crash or a walk
// without end, and no removal from it rewrites it.
TEST(DbxHostileFiles, AreReportedSkippedAndNeverRewritten)
{
    for (const HostileDbx& hostile : hostileDbxFiles()) {
        SCOPED_TRACE(hostile.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Inbox.dbx"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(hostile.bytes);
        }
        // The directory is opened; the first folder is the root, and the Inbox.dbx appears as its
        // first child.
        const auto store = DbxStore::open(dir.path());
        const OEFolderPtr root = store->GetFirstFolder();
        const OEFolderPtr folder = root->GetFirstChild();
        ASSERT_TRUE(folder);
        std::vector<OEId> ids;
        int readable = 0;
        int failures = 0;
        // Per-message errors are caught inside, so the walk goes on past them. Only an error from
        // listing reaches the outer catch, and its message must name the file.
        try {
            folder->GetMessageCount();
            for (OEMessagePtr m = folder->GetFirstMessage(); m; m = folder->GetNextMessage()) {
                ids.push_back(m->GetID());
                try {
                    m->PrepareFields(true, true, kDefaultBodyLimit);
                    m->GetSubject();
                    m->GetSize();
                    m->GetHTMLBody();
                    ++readable;
                } catch (const StoreError& error) {
                    EXPECT_FALSE(QByteArray(error.what()).isEmpty());
                    ++failures;
                } catch (const MessageError& error) {
                    // The text was read whole but is no mail message.
                    EXPECT_FALSE(QByteArray(error.what()).isEmpty());
                    ++failures;
                }
            }
        } catch (const StoreError& error) {
            EXPECT_TRUE(QByteArray(error.what()).contains("Inbox.dbx")) << error.what();
            ++failures;
        }
        // A wholeFile case must give no failure at all; any other case must give at least one.
        EXPECT_EQ(failures > 0, !hostile.wholeFile);
        if (!ids.empty()) {
            // Removal is tried for every listed id. Each outcome must be Removed exactly when the
            // file is whole.
            const std::vector<RemovalOutcome> outcomes = folder->DeleteMessages(ids, 1);
            for (const RemovalOutcome& outcome : outcomes) {
                EXPECT_EQ(outcome.state == RemovalOutcome::State::Removed, hostile.wholeFile)
                    << outcome.reason.toStdString();
            }
        }
        // For a broken file the bytes on disk are unchanged and no .bak copy appears, so the
        // removal neither rewrote nor backed it up.
        if (!hostile.wholeFile) {
            EXPECT_EQ(readAll(path), hostile.bytes);
            EXPECT_FALSE(QFile::exists(path + QStringLiteral(".bak")));
        }
        (void)readable;
    }
}

// A Folders.dbx that cannot be read leaves each message file a folder of its own.
TEST(DbxHostileFiles, ABrokenFolderListFallsBackToTheFiles)
{
    for (const HostileDbx& hostile : hostileDbxFiles()) {
        SCOPED_TRACE(hostile.name);
        QTemporaryDir dir;
        // The hostile bytes become the folder list, while Inbox.dbx is valid; the store must still
        // show Inbox among the root's children.
        QFile list(dir.filePath(QStringLiteral("Folders.dbx")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(hostile.bytes);
        list.close();
        writeMessages(dir.filePath(QStringLiteral("Inbox.dbx")), { { mail("Hi", "there"), at(1) } });
        const auto store = DbxStore::open(dir.path());
        const OEFolderPtr root = store->GetFirstFolder();
        ASSERT_TRUE(root);
        bool inboxFound = false;
        for (OEFolderPtr f = root->GetFirstChild(); f; f = root->GetNextChild()) {
            inboxFound = inboxFound || f->GetName() == QStringLiteral("Inbox");
        }
        EXPECT_TRUE(inboxFound);
    }
}

// Folder records whose parents go round in a circle, or name files outside the store, cannot hide folders or
// reach beyond the directory.
TEST(DbxHostileFiles, FolderListParentLoopsAndPathsStayInside)
{
    QTemporaryDir dir;
    // The second numbers form the loops: record 1 points to 2, 2 points to 1, and 3 points to
    // itself. B's file points outside the directory.
    writeFolders(dir.path(),
                 { { 1, 2, QStringLiteral("A"), QStringLiteral("A.dbx") },
                   { 2, 1, QStringLiteral("B"), QStringLiteral("../outside.dbx") },
                   { 3, 3, QStringLiteral("C"), QStringLiteral("C.dbx") } });
    writeMessages(dir.filePath(QStringLiteral("A.dbx")), { { mail("A", "a"), at(1) } });
    const auto store = DbxStore::open(dir.path());
    QStringList names;
    // The recursion ends only if the store's tree has no cycle, so a loop followed from the
    // records would hang or overflow the stack here.
    std::function<void(const OEFolderPtr&)> walk = [&](const OEFolderPtr& folder) {
        for (OEFolderPtr f = folder->GetFirstChild(); f; f = folder->GetNextChild()) {
            names << f->GetName();
            if (f->GetName() == QStringLiteral("B")) {
                // B must yield no message, so the file outside the directory is not read.
                EXPECT_EQ(f->GetFirstMessage(), nullptr);
            }
            walk(f);
        }
    };
    walk(store->GetFirstFolder());
    names.sort();
    // After sorting, each name appears exactly once: no folder is hidden by the loops, and none is
    // listed twice.
    EXPECT_EQ(names, (QStringList { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }));
}
