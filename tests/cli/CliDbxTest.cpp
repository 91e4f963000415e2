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
