// Writes an Outlook Express store for timing the search on it: every folder of a Maildir++ or .eml tree given on
// the command line becomes one .dbx file of the output directory holding that folder's messages, received at
// their files' modification times. With --folders-file it also writes the Folders.dbx that lists them (under
// "Local Folders", as Outlook Express does), so a removal also updates the folder counts there.
#include "store/dbx/DbxLayout.h"
#include "store/dbx/DbxWriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace velmora::dbx;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool foldersFile = args.size() > 1 && args[1] == QStringLiteral("--folders-file");
    if (foldersFile) {
        args.removeAt(1);
    }
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: bench_make_dbx [--folders-file] SOURCE_STORE OUT_DIR\n");
        return 2;
    }
    // Absolute, so that the paths found below it and the folder names taken from them agree.
    const QDir source(QDir(args[1]).absolutePath());
    QMap<QString, QStringList> folders; // .dbx name -> message files
    QDirIterator files(source.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        QString folder = QFileInfo(source.relativeFilePath(file)).path();
        if (folder.endsWith(QStringLiteral("/cur")) || folder.endsWith(QStringLiteral("/new"))) {
            folder.chop(4);
        } else if (folder == QStringLiteral("cur") || folder == QStringLiteral("new")) {
            folder = QStringLiteral(".");
        } else if (!file.endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive)) {
            continue;
        }
        folder = folder == QStringLiteral(".") ? QStringLiteral("Inbox")
                                               : folder.replace(QLatin1Char('/'), QLatin1Char('_'));
        folders[folder].append(file);
    }
    if (!QDir().mkpath(args[2])) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(args[2]));
        return 1;
    }
    qsizetype total = 0;
    std::vector<IndexedInfo> folderRecords { DbxWriter::folderRecord(0, -1, QStringLiteral("Local Folders"), {}, 0,
                                                                     0) };
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const QStringList& paths = it.value();
        const QString out = QDir(args[2]).filePath(it.key() + QStringLiteral(".dbx"));
        const int fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
            return 1;
        }
        auto textOf = [&paths](std::size_t i) {
            QFile file(paths[qsizetype(i)]);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        DbxWriter::writeMessageFile(
            fd, it.key(), std::size_t(paths.size()),
            [&](std::size_t i) {
                return DbxWriter::messageRecord(std::uint32_t(i + 1), textOf(i),
                                                QFileInfo(paths[qsizetype(i)]).lastModified().toUTC());
            },
            textOf);
        ::close(fd);
        total += paths.size();
        const auto index = std::uint32_t(folderRecords.size());
        const int special = it.key() == QStringLiteral("Inbox") ? int(SpecialFolder::Inbox) : int(SpecialFolder::None);
        folderRecords.push_back(DbxWriter::folderRecord(index, 0, it.key(), it.key() + QStringLiteral(".dbx"), special,
                                                        std::uint32_t(paths.size())));
    }
    if (foldersFile) {
        const QString out = QDir(args[2]).filePath(QStringLiteral("Folders.dbx"));
        const int fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
            return 1;
        }
        DbxWriter::writeFoldersFile(fd, folderRecords);
        ::close(fd);
    }
    std::printf("%lld messages in %lld .dbx files\n", static_cast<long long>(total),
                static_cast<long long>(folders.size()));
    return 0;
}
