#include "cli/CliApp.h"
#include "tests/store/dbx/DbxTestSupport.h"

#include <QTextStream>

using namespace velmora::dbx;
using namespace velmora::dbx::test;

// velmora-cli opens a directory with Folders.dbx as an Outlook Express store: its folders, a search and a removal.
TEST(CliDbxStore, SearchesAndRemovesInDbxFiles)
{
    QTemporaryDir dir;
    writeFolders(dir.path(),
                 { { 0, -1, QStringLiteral("Local Folders"), {} },
                   { 1, 0, QStringLiteral("Inbox"), QStringLiteral("Inbox.dbx"), SpecialFolder::Inbox, 3 } });
    const std::vector<TestMessage> inbox { { mail("Same", "text"), at(1) },
                                           { mail("Other", "x"), at(2) },
                                           { mail("Same", "text"), at(3) } };
    writeMessages(dir.filePath(QStringLiteral("Inbox.dbx")), inbox);
    auto run = [&](const QStringList& args) {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        const int status = velmora::cli::runCli(args, outStream, errStream, false);
        outStream.flush();
        errStream.flush();
        EXPECT_EQ(status, 0) << err.toStdString();
        return out;
    };
    EXPECT_TRUE(
        run({ QStringLiteral("--store"), dir.path(), QStringLiteral("folders") }).contains(QStringLiteral("Inbox")));
    EXPECT_TRUE(
        run({ QStringLiteral("--store"), dir.path(), QStringLiteral("search") }).contains(QStringLiteral("Same")));
    run({ QStringLiteral("--store"), dir.path(), QStringLiteral("remove"), QStringLiteral("--yes") });
    // "Oldest" copies are removed: the newest "Same" stays with "Other".
    EXPECT_EQ(undbxMessages(dir.filePath(QStringLiteral("Inbox.dbx"))), sortedTexts({ inbox[1], inbox[2] }));
}

// A folder with more duplicates than any batch once held is rewritten once: its .bak is the file from before the run,
// and every message that was no duplicate is still there.
TEST(CliDbxStore, AFolderIsRewrittenOnceAndItsBackupIsTheFileFromBeforeTheRun)
{
    QTemporaryDir dir;
    std::vector<TestMessage> inbox;
    std::vector<TestMessage> kept;
    for (int i = 0; i < 300; ++i) {
        const QByteArray subject = "Thread " + QByteArray::number(i % 150);
        const QByteArray body = "message " + QByteArray::number(i);
        inbox.push_back({ mail(subject, body), at(1 + i % 20) });
        inbox.push_back({ mail(subject, body), at(2 + i % 20) }); // the newer copy, kept by "Oldest"
        kept.push_back(inbox.back());
    }
    inbox.push_back({ mail("Alone", "no copy"), at(3) });
    kept.push_back(inbox.back());
    writeFolders(dir.path(),
                 { { 0, -1, QStringLiteral("Local Folders"), {} },
                   { 1, 0, QStringLiteral("Inbox"), QStringLiteral("Inbox.dbx"), SpecialFolder::Inbox,
                     std::uint32_t(inbox.size()) } });
    const QString path = dir.filePath(QStringLiteral("Inbox.dbx"));
    writeMessages(path, inbox);
    const QByteArray original = readAll(path);

    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const int status = velmora::cli::runCli(
        { QStringLiteral("--store"), dir.path(), QStringLiteral("remove"), QStringLiteral("--yes") }, outStream,
        errStream, false);
    outStream.flush();
    errStream.flush();
    EXPECT_EQ(status, 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("300 duplicates out of 300 were removed successfully")))
        << out.toStdString();
    EXPECT_EQ(readAll(path + QStringLiteral(".bak")), original);
    EXPECT_EQ(undbxMessages(path), sortedTexts(kept));
}
