#pragma once

#include "DbxTestSupport.h"

#include <QRandomGenerator>

namespace velmora::dbx::test {

// A .dbx file broken in one way, and whether it is still a whole file that may be rewritten.
struct HostileDbx
{
    const char* name;
    QByteArray bytes;
    bool wholeFile = false;
};

// A valid file of 60 messages (a tree of two levels, texts of two blocks), then the same file broken in each way
// a reader must survive: it reports, never reads past the end, never walks in circles, never allocates what a
// size field claims.
inline std::vector<HostileDbx> hostileDbxFiles()
{
    std::vector<TestMessage> messages;
    for (int i = 0; i < 60; ++i) {
        messages.push_back({ mail("Message " + QByteArray::number(i), QByteArray("text ").repeated(150)), at(1) });
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.dbx"));
    writeMessages(path, messages);
    const QByteArray valid = readAll(path);
    const DbxFile file(QFile::encodeName(path));
    const std::uint32_t root = file.header(kTreeRoot);
    const std::uint32_t leaf = readLe32(valid.constData() + root + 8); // the first node below the root
    const std::uint32_t record = file.records(0).front().offset;
    const std::uint32_t text = *file.records(0).front().info->number(kMessageText);

    auto patched = [&valid](std::uint32_t at, std::uint32_t value) {
        QByteArray bytes = valid;
        writeLe32(bytes.data() + at, value);
        return bytes;
    };
    QRandomGenerator random(0x5eed);
    QByteArray noise(40000, '\0');
    for (char& c : noise) {
        c = char(random.bounded(256));
    }
    QByteArray noiseAfterHeader = noise;
    noiseAfterHeader.replace(0, 8, valid.left(8));
    QByteArray nodeEntries = valid;
    nodeEntries[qsizetype(root) + 17] = char(0xff);

    return {
        { "random bytes", noise },
        { "random bytes after a valid start", noiseAfterHeader },
        { "header only", valid.left(kHeaderSize) },
        { "truncated in the middle", valid.left(valid.size() / 2) },
        { "truncated inside the header", valid.left(100) },
        { "tree root past the end", patched(kTreeRoot, std::uint32_t(valid.size()) + 0x10000) },
        { "tree root inside the header", patched(kTreeRoot, 0x100) },
        { "tree node is its own child", patched(root + 8, root) },
        { "tree node claims 255 entries", nodeEntries },
        { "record pointer past the end", patched(root + kNodeHeaderSize, 0x7ffffff0) },
        { "record of 2 GB", patched(record + 4, 0x7fffffff) },
        { "record with 255 fields",
          [&] {
              QByteArray bytes = valid;
              bytes[qsizetype(record) + 10] = char(0xff);
              return bytes;
          }() },
        { "text block past the end", patched(text + 12, std::uint32_t(valid.size()) + 0x200) },
        { "text block chain loops", patched(text + 12, text) },
        { "text block of 2 GB", patched(text + 4, 0x7ffffff0) },
        { "text longer than its block", patched(text + 8, 0x300) },
        // Two rows for one record: removing the "duplicate" would take the only copy.
        { "one record listed twice",
          patched(leaf + kNodeHeaderSize + 12, readLe32(valid.constData() + leaf + kNodeHeaderSize)) },
        { "tree count of 2 G messages", patched(kTreeCount, 0x7fffffff), true },
    };
}

} // namespace velmora::dbx::test
