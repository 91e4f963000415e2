#include "store/OpenStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
        { file, file.toStdString() + " is a file, not a mail store" },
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

} // namespace
