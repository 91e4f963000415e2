/*
 * Writes .dbx message and folder files front to back through a buffered Output that knows the
 * offset of the next byte, so each block, record and tree node can hold its own offset as it is
 * appended. The header goes out first as a placeholder, and finish writes it again at offset 0
 * once the tree root, record count, used space and last index are known. A message's text becomes
 * a chain of fixed-size blocks, and its record follows, pointing at the first block. The record
 * offsets are gathered in order and TreeBuilder lays them out as a balanced tree after the last
 * record. messageRecord and folderRecord build new records for callers.
 */
#include "DbxWriter.h"

#include "DbxLayout.h"
#include "store/OETypes.h"

#include "DbxFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace velmora::dbx {
namespace {

    // Buffers what is written and knows the offset of the next byte.
    class Output
    {
    public:
        explicit Output(int fd)
            : m_fd(fd)
        {
        }

        std::uint32_t position() const
        {
            // Every block, record and tree node stores offsets as 32-bit values, so the offset of
            // the next byte must stay below 4 GB.
            if (m_position > std::numeric_limits<std::uint32_t>::max()) {
                throw StoreError("The folder would not fit in a .dbx file (4 GB)");
            }
            return std::uint32_t(m_position);
        }
        void append(const QByteArray& bytes)
        {
            m_buffer += bytes;
            m_position += std::uint64_t(bytes.size());
            // Called only for its check: the append that carries the end past 4 GB throws before
            // anything more is written.
            position();
            // Flushing in batches of about 1 MiB bounds memory while a large folder is written.
            if (m_buffer.size() >= 1024 * 1024) {
                flush();
            }
        }
        void flush()
        {
            // Every byte before the buffer is already on disk, so the buffer belongs at m_flushed.
            // pwrite takes an explicit offset, so the later writeAt(0, head) does not move where
            // the following writes land.
            writeAt(m_flushed, m_buffer);
            m_flushed += std::uint64_t(m_buffer.size());
            m_buffer.clear();
        }
        void writeAt(std::uint64_t offset, const QByteArray& bytes)
        {
            qsizetype done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::pwrite(m_fd, bytes.constData() + done, std::size_t(bytes.size() - done),
                                           off_t(offset + std::uint64_t(done)));
                // Interrupted before writing anything, so the same write is tried again.
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                // Zero bytes written is also treated as failure; otherwise the loop could spin
                // forever.
                if (n <= 0) {
                    throw StoreError(std::string("Cannot write the .dbx file: ") + std::strerror(errno));
                }
                // A partial write continues from where it stopped.
                done += n;
            }
        }

    private:
        int m_fd;
        QByteArray m_buffer;
        // The offset of the next byte, counting what is still buffered.
        std::uint64_t m_position = 0;
        // What has reached the file, and so the file offset of the buffer's first byte.
        std::uint64_t m_flushed = 0;
    };

    QByteArray header(std::uint32_t kind, std::uint32_t fileInfoLength)
    {
        QByteArray h(kHeaderSize, '\0');
        writeLe32(h.data(), kMagic);
        writeLe32(h.data() + 4, kind);
        static const unsigned char kFixed[] = { 0x66, 0xe3, 0xd1, 0x11, 0x9a, 0x4e, 0x00, 0xc0, 0x4f, 0xa3,
                                                0x09, 0xd4, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00 };
        std::memcpy(h.data() + 8, kFixed, sizeof kFixed);
        writeLe32(h.data() + kFileInfoLength, fileInfoLength);
        writeLe32(h.data() + 0x64, 1);
        writeLe32(h.data() + 0x80, kind == kFoldersFileKind ? 3 : 2);
        return h;
    }

    // Tree nodes for `values` in order, balanced, each node full up to 0x33 entries: the node at `base` first.
    class TreeBuilder
    {
    public:
        explicit TreeBuilder(std::uint32_t base)
            : m_base(base)
        {
        }

        std::vector<QByteArray> build(const std::vector<std::uint32_t>& values)
        {
            if (!values.empty()) {
                node(values, 0, values.size(), 0, 0);
            }
            return std::move(m_nodes);
        }

    private:
        static std::uint64_t capacity(int depth)
        {
            // With E for kNodeEntries, a full subtree of one more depth holds E values plus E + 1
            // children of the depth below. If E were 2, depth 2 would hold 2 + 3 * 2 = 8 values.
            std::uint64_t c = kNodeEntries;
            for (int d = 1; d < depth; ++d) {
                c = kNodeEntries + (kNodeEntries + 1) * c;
            }
            return c;
        }

        // Returns the node's offset.
        std::uint32_t node(const std::vector<std::uint32_t>& values, std::size_t from, std::size_t to,
                           std::uint32_t parent, int id)
        {
            const std::size_t n = to - from;
            // The slot is taken before recursing, so a parent precedes its children and every node
            // sits at m_base plus its preorder position times kNodeSize.
            const std::size_t slot = m_nodes.size();
            const auto offset = std::uint32_t(m_base + slot * kNodeSize);
            m_nodes.emplace_back(kNodeSize, '\0');
            // The smallest depth whose full subtree holds all n values.
            int depth = 1;
            while (capacity(depth) < n) {
                ++depth;
            }
            std::vector<std::pair<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>> entries;
            std::uint32_t firstChild = 0;
            std::uint32_t firstCount = 0;
            if (depth == 1) {
                for (std::size_t i = from; i < to; ++i) {
                    entries.push_back({ values[i], { 0, 0 } });
                }
            } else {
                // k children of the next depth with k - 1 values between them, the values shared out evenly.
                const std::uint64_t below = capacity(depth - 1);
                // k is the fewest children for which k full subtrees plus k - 1 separators hold n
                // values, that is k * (below + 1) >= n + 1. If E were 2 and n were 7: below = 2
                // and k = (7 + 1 + 2) / 3 = 3, which leaves 5 values for the children, split 2, 2
                // and 1. Because n is at most capacity(depth), k never passes E + 1, so the node
                // never has more than E entries.
                const std::size_t k = std::size_t((n + 1 + below) / (below + 1));
                const std::size_t inChildren = n - (k - 1);
                std::size_t at = from;
                for (std::size_t c = 0; c < k; ++c) {
                    const std::size_t size = inChildren / k + (c < inChildren % k ? 1 : 0);
                    const std::uint32_t child = node(values, at, at + size, offset, int(c));
                    at += size;
                    if (c == 0) {
                        firstChild = child;
                        firstCount = std::uint32_t(size);
                    } else {
                        // A child after the first hangs off the separator value just before it,
                        // together with its count of values.
                        entries.back().second = { child, std::uint32_t(size) };
                    }
                    if (c + 1 < k) {
                        // Consumes the next value as the separator between this child and the next
                        // one.
                        entries.push_back({ values[at++], { 0, 0 } });
                    }
                }
            }
            QByteArray& bytes = m_nodes[slot];
            writeLe32(bytes.data(), offset);
            writeLe32(bytes.data() + 8, firstChild);
            writeLe32(bytes.data() + 12, parent);
            // Where the node stands among its parent's children; the root gets 0.
            bytes[16] = char(id);
            bytes[17] = char(entries.size());
            writeLe32(bytes.data() + 20, firstCount);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                char* entry = bytes.data() + kNodeHeaderSize + 12 * i;
                writeLe32(entry, entries[i].first);
                writeLe32(entry + 4, entries[i].second.first);
                writeLe32(entry + 8, entries[i].second.second);
            }
            return offset;
        }

        std::uint32_t m_base;
        std::vector<QByteArray> m_nodes;
    };

    void finish(Output& out, QByteArray& head, const std::vector<std::uint32_t>& records)
    {
        // The tree goes after every record, and its first node becomes the root.
        const std::uint32_t treeBase = out.position();
        const std::vector<QByteArray> nodes = TreeBuilder(treeBase).build(records);
        for (const QByteArray& node : nodes) {
            out.append(node);
        }
        writeLe32(head.data() + kTreeCount, std::uint32_t(records.size()));
        // With no records no node is written, and the root offset stays 0.
        writeLe32(head.data() + kTreeRoot, nodes.empty() ? 0 : treeBase);
        // The end of the tree is the end of the file.
        writeLe32(head.data() + kUsedSpace, out.position());
        // The flush must come first: while the file is still under the batch size, the placeholder
        // header is only buffered, and flushing it afterwards would overwrite the finished header.
        out.flush();
        out.writeAt(0, head);
    }

    QByteArray headerValue(const QByteArray& text, const QByteArray& name)
    {
        // The header section ends at the first blank line, in CRLF or LF form, whichever comes
        // first. Without one, the whole text is searched.
        const qsizetype end = [&] {
            const qsizetype crlf = text.indexOf("\r\n\r\n");
            const qsizetype lf = text.indexOf("\n\n");
            return crlf < 0 ? lf : lf < 0 ? crlf : std::min(crlf, lf);
        }();
        const QList<QByteArray> lines = text.left(end < 0 ? text.size() : end).split('\n');
        for (const QByteArray& line : lines) {
            // The name must be followed directly by ':' and is compared without regard to case.
            // Splitting on '\n' leaves a trailing '\r', which trimmed() removes, so "subject:
            // Hi\r" gives "Hi". Only the first matching line counts, and a missing header gives an
            // empty array.
            if (line.size() > name.size() && line.at(name.size()) == ':'
                && line.left(name.size()).compare(name, Qt::CaseInsensitive) == 0) {
                return line.mid(name.size() + 1).trimmed();
            }
        }
        return {};
    }

} // namespace

void DbxWriter::writeMessageFile(int fd, const QString& folderName, std::size_t count,
                                 const std::function<IndexedInfo(std::size_t)>& recordOf,
                                 const std::function<QByteArray(std::size_t)>& textOf)
{
    Output out(fd);
    QByteArray head = header(kMessageFileKind, kMessageFileInfoSize);
    out.append(head);
    QByteArray info(kMessageFileInfoSize, '\0');
    writeLe32(info.data(), 1);
    info[4] = 3; // a local folder
    // The folder name is cut to 0x100 bytes in the local 8-bit encoding.
    const QByteArray name = folderName.toLocal8Bit().left(0x100);
    std::memcpy(info.data() + kFileInfoFolderName, name.constData(), std::size_t(name.size()));
    out.append(info);
    std::vector<std::uint32_t> records;
    records.reserve(count);
    std::uint32_t lastIndex = 0;
    for (std::size_t i = 0; i < count; ++i) {
        IndexedInfo record = recordOf(i);
        const QByteArray text = textOf(i);
        const std::uint32_t first = out.position();
        qsizetype at = 0;
        // do-while, so an empty text still gets one block with 0 bytes used.
        do {
            const auto used = std::uint32_t(std::min<qsizetype>(kBlockBodySize, text.size() - at));
            const std::uint32_t self = out.position();
            // Each block takes a full kBlockBodySize in the file, whatever it uses. With B as the
            // body size, a text of 1.5 * B bytes gets a full first block and a second that uses B
            // / 2, and the second's next pointer is 0.
            const bool last = at + used >= text.size();
            QByteArray block(kBlockHeaderSize + kBlockBodySize, '\0');
            writeLe32(block.data(), self);
            writeLe32(block.data() + 4, kBlockBodySize);
            writeLe32(block.data() + 8, used);
            // The next block is appended right after this one, so its offset is known before it is
            // written.
            writeLe32(block.data() + 12, last ? 0 : self + kBlockHeaderSize + kBlockBodySize);
            std::memcpy(block.data() + kBlockHeaderSize, text.constData() + at, used);
            out.append(block);
            at += used;
        } while (at < text.size());
        // The pointer keeps the form the record had, so a rewritten record differs from the old one only there.
        const IndexedInfo::Field* old = record.field(kMessageText);
        // A direct field holds only 24 bits (setDirect masks the rest), so an offset above
        // 0xffffff goes into the data form even when the old pointer was direct.
        if (old && old->direct && first <= 0xffffff) {
            record.setDirect(kMessageText, first);
        } else {
            record.setData(kMessageText, le32(first));
        }
        // A record without an index counts as 0.
        lastIndex = std::max(lastIndex, record.number(kMessageIndex).value_or(0));
        const std::uint32_t self = out.position();
        // The record follows its own text blocks and stores its own offset. records keeps the
        // message order, which becomes the tree order.
        out.append(record.serialize(self));
        records.push_back(self);
    }
    writeLe32(head.data() + kLastIndex, lastIndex);
    finish(out, head, records);
}

// Folders are written in the order given, with no text blocks; the shared parts match
// writeMessageFile.
void DbxWriter::writeFoldersFile(int fd, const std::vector<IndexedInfo>& folders)
{
    Output out(fd);
    QByteArray head = header(kFoldersFileKind, kFoldersFileInfoSize);
    out.append(head);
    QByteArray info(kFoldersFileInfoSize, '\0');
    writeLe32(info.data() + 8, 1);
    out.append(info);
    std::vector<std::uint32_t> records;
    std::uint32_t lastIndex = 0;
    for (const IndexedInfo& folder : folders) {
        const std::uint32_t self = out.position();
        out.append(folder.serialize(self));
        records.push_back(self);
        lastIndex = std::max(lastIndex, folder.number(kFolderIndex).value_or(0));
    }
    writeLe32(head.data() + kLastIndex, lastIndex);
    finish(out, head, records);
}

IndexedInfo DbxWriter::messageRecord(std::uint32_t index, const QByteArray& text, const QDateTime& received)
{
    IndexedInfo record;
    record.setNumber(kMessageIndex, index);
    record.setNumber(kMessageFlags, 0x81); // the body is present; read
    record.setNumber64(kMessageSent, toFileTime(received));
    // A zero pointer in data form. writeMessageFile keeps that form when it sets the real offset.
    record.setData(kMessageText, le32(0));
    record.setNumber64(0x06, toFileTime(received));
    const QByteArray messageId = headerValue(text, "Message-ID");
    if (!messageId.isEmpty()) {
        record.setText(kMessageId, messageId);
    }
    // Subject and sender name are always set, empty when the text lacks those headers; Message-ID
    // is set only when found.
    record.setText(kMessageSubject, headerValue(text, "Subject"));
    record.setText(kMessageSenderName, headerValue(text, "From"));
    record.setNumber(0x11, std::uint32_t(text.size()));
    record.setNumber64(kMessageReceived, toFileTime(received));
    return record;
}

IndexedInfo DbxWriter::folderRecord(std::uint32_t index, std::int32_t parent, const QString& name,
                                    const QString& fileName, int special, std::uint32_t messages)
{
    IndexedInfo record;
    record.setNumber(kFolderIndex, index);
    // Stored as four data bytes, so -1 keeps all 32 bits instead of being cut to 24 as setNumber
    // would do for a direct value.
    record.setData(kFolderParent, le32(std::uint32_t(parent)));
    record.setText(kFolderName, name.toLocal8Bit());
    if (!fileName.isEmpty()) {
        record.setText(kFolderFile, fileName.toLocal8Bit());
    }
    record.setNumber(kFolderFlags, 0);
    record.setNumber(kFolderMessages, messages);
    record.setNumber(kFolderUnread, 0);
    record.setNumber(kFolderSpecial, std::uint32_t(special));
    record.setNumber(kFolderStoreKind, 3);
    return record;
}

} // namespace velmora::dbx
