#pragma once

#include "IndexedInfo.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace velmora::dbx {

// Writes .dbx files: the test fixtures and every rewrite of a folder (compaction, a move into Deleted Items) go
// through the same code. The layout is the plain one: header, file info, each message's text blocks and record,
// then the tree. Space freed by earlier deletions is never carried along.
class DbxWriter
{
public:
    // A message file holding `count` messages in this order. `recordOf(i)` gives a message's record (its text
    // pointer is set here), `textOf(i)` its text; both are asked once per message, in order, so a rewrite holds
    // one message in memory at a time. Throws StoreError when writing fails or the file would pass 4 GB.
    static void writeMessageFile(int fd, const QString& folderName, std::size_t count,
                                 const std::function<IndexedInfo(std::size_t)>& recordOf,
                                 const std::function<QByteArray(std::size_t)>& textOf);
    // A Folders.dbx holding these folder records in its first tree.
    static void writeFoldersFile(int fd, const std::vector<IndexedInfo>& folders);

    // The record of a new message: its index, flags (read, body present), the received time and the header
    // fields Outlook Express shows without opening the text.
    static IndexedInfo messageRecord(std::uint32_t index, const QByteArray& text, const QDateTime& received);
    // The record of a folder of Folders.dbx; `parent` is -1 for the top one, `fileName` empty for a container.
    static IndexedInfo folderRecord(std::uint32_t index, std::int32_t parent, const QString& name,
                                    const QString& fileName, int special, std::uint32_t messages);
};

} // namespace velmora::dbx
