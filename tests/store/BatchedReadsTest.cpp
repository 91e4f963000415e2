#include "store/BatchedReads.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

using namespace velmora;

// Pieces read in batches give what reading them one by one gives: whole pieces, pieces cut short by the end of
// the file, pieces past it, overlapping pieces, and more pieces than one batch holds.
TEST(BatchedReads, GiveWhatReadingOneByOneGives)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    QByteArray bytes;
    for (int i = 0; i < 100000; ++i) {
        bytes += char('a' + (i * 7) % 26);
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Want
    {
        std::uint64_t offset;
        std::uint32_t length;
    };
    std::vector<Want> wanted
        = { { 0, 512 }, { 99900, 512 }, { 100000, 16 }, { 200000, 8 }, { 100, 4096 }, { 101, 4096 }, { 5, 0 } };
    for (std::uint64_t at = 0; at < 90000; at += 150) {
        wanted.push_back({ at, 300 }); // past one batch
    }
    for (const BatchedReads::Mode mode : { BatchedReads::Mode::Batched, BatchedReads::Mode::OneByOne }) {
        SCOPED_TRACE(mode == BatchedReads::Mode::Batched ? "batched" : "one by one");
        BatchedReads reads(mode);
        if (mode == BatchedReads::Mode::OneByOne) {
            EXPECT_FALSE(reads.batched());
        }
        std::vector<std::vector<char>> buffers;
        std::vector<ReadPiece> pieces;
        for (const Want& want : wanted) {
            buffers.emplace_back(want.length + 1, '#');
        }
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            pieces.push_back({ wanted[i].offset, wanted[i].length, buffers[i].data(), -1 });
        }
        reads.read(fd, pieces);
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const std::uint64_t end = std::min<std::uint64_t>(wanted[i].offset + wanted[i].length, 100000);
            const std::int64_t expected = wanted[i].offset >= 100000 ? 0 : std::int64_t(end - wanted[i].offset);
            ASSERT_EQ(pieces[i].result, expected) << i;
            EXPECT_EQ(QByteArray(buffers[i].data(), qsizetype(expected)),
                      bytes.mid(qsizetype(wanted[i].offset), qsizetype(expected)))
                << i;
            EXPECT_EQ(buffers[i][std::size_t(expected)], '#') << i; // nothing written past what was read
        }
    }
    ::close(fd);

    // A descriptor that cannot be read gives the error, in either mode.
    for (const BatchedReads::Mode mode : { BatchedReads::Mode::Batched, BatchedReads::Mode::OneByOne }) {
        BatchedReads reads(mode);
        char buffer[16];
        ReadPiece piece { 0, sizeof buffer, buffer, 0 };
        reads.read(-1, { &piece, 1 });
        EXPECT_EQ(piece.result, -EBADF);
    }
}
