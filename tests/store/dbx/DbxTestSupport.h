/*
 * Shared helpers for the .dbx tests: fixed UTC times, message texts with CRLF line ends, and
 * writers that build message files and Folders.dbx through DbxWriter on a raw file descriptor.
 * Files are read back whole, or through the external undbx reader. Both undbx output and expected
 * messages come out as sorted lists, so comparisons ignore file order.
 */
#pragma once

#include "store/dbx/DbxFile.h"
#include "store/dbx/DbxLayout.h"
#include "store/dbx/DbxWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace velmora::dbx::test {

struct TestMessage
{
    QByteArray text;
    QDateTime received;
};

// A day in March 2004 at the given hour, UTC; day must be valid for March.
inline QDateTime at(int day, int hour = 9)
{
    return QDateTime(QDate(2004, 3, day), QTime(hour, 0), Qt::UTC);
}

// A message with CRLF line ends, as Outlook Express keeps them.
inline QByteArray mail(const QByteArray& subject, const QByteArray& body,
                       const QByteArray& from = "Ann <ann@example.org>")
{
    // The Message-ID joins the hex subject with the first 16 hex digits (8 bytes) of the body, so
    // equal subject and body give equal texts.
    QByteArray text = "From: " + from + "\r\nTo: Bob <bob@example.org>\r\nSubject: " + subject
        + "\r\nDate: Mon, 1 Mar 2004 09:00:00 +0000\r\nMessage-ID: <" + subject.toHex() + "." + body.toHex().left(16)
        + "@example.org>\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body + "\r\n";
    return text;
}

inline void writeWith(const QString& path, const std::function<void(int)>& write)
{
    // Truncates any existing file and creates new ones with mode 0600.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path.toStdString();
    write(fd);
    ::close(fd);
}

inline void writeMessages(const QString& path, const std::vector<TestMessage>& messages)
{
    writeWith(path, [&](int fd) {
        DbxWriter::writeMessageFile(
            fd, QFileInfo(path).completeBaseName(), messages.size(),
            [&](std::size_t i) {
                // Message index numbers run from 1, e.g. 1 to 3 for three messages.
                return DbxWriter::messageRecord(std::uint32_t(i + 1), messages[i].text, messages[i].received);
            },
            [&](std::size_t i) { return messages[i].text; });
    });
}

struct TestFolder
{
    std::uint32_t index;
    // -1 marks the root, which has no parent.
    std::int32_t parent;
    QString name;
    QString file;
    SpecialFolder special = SpecialFolder::None;
    std::uint32_t count = 0;
};

inline void writeFolders(const QString& directory, const std::vector<TestFolder>& folders)
{
    std::vector<IndexedInfo> records;
    for (const TestFolder& f : folders) {
        records.push_back(DbxWriter::folderRecord(f.index, f.parent, f.name, f.file, int(f.special), f.count));
    }
    writeWith(directory + QStringLiteral("/Folders.dbx"), [&](int fd) { DbxWriter::writeFoldersFile(fd, records); });
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    // An unreadable or missing file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the independent reader undbx extracts from one .dbx file: each message's bytes, sorted. The test fails
// when undbx is not installed (scripts/install-deps.sh installs it).
inline QList<QByteArray> undbxMessages(const QString& dbxPath)
{
    QTemporaryDir out;
    QProcess undbx;
    undbx.start(QStringLiteral("undbx"), { QStringLiteral("-v"), QStringLiteral("0"), dbxPath, out.path() });
    // Waits at most 120 seconds for undbx.
    const bool finished = undbx.waitForFinished(120000);
    EXPECT_TRUE(finished) << "undbx did not run: " << undbx.errorString().toStdString()
                          << " (install it with scripts/install-deps.sh)";
    EXPECT_EQ(undbx.exitStatus(), QProcess::NormalExit);
    QList<QByteArray> messages;
    QDirIterator files(out.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        // Files under a deleted directory of the output are not counted as messages.
        if (!file.contains(QStringLiteral("/deleted/"))) {
            messages << readAll(file);
        }
    }
    std::sort(messages.begin(), messages.end());
    return messages;
}

inline QList<QByteArray> sortedTexts(const std::vector<TestMessage>& messages)
{
    QList<QByteArray> texts;
    for (const TestMessage& m : messages) {
        texts << m.text;
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

} // namespace velmora::dbx::test
