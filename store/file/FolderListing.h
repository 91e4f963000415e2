#pragma once

#include "FolderScanner.h"
#include "store/OETypes.h"

#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <limits>

namespace velmora {

// Where one message file of a FileStore is, as last seen by an enumeration.
struct MessageLocation
{
    OEId id = 0;
    OEId folder = 0;
    QByteArray path;
    std::shared_ptr<const MessageDirectory> directory; // where fileName is, when the folder listing opened it
    QByteArray fileName;
    QByteArray uniquePart; // the file name without a Maildir flag suffix
    QDateTime entered;
    QDateTime modified;
    // Read through GMime's MIME tree even where the bytes could be read directly: for checking the two readings
    // against each other.
    bool fullParse = false;
};

// The message files of one folder in walk order (oldest first, then by file name), kept compact: a folder may
// hold a million files, and the listing lives while the folder is walked. The names share one buffer; an entry
// is a few numbers. Paths and locations are made when asked for.
class FolderListing
{
public:
    struct Entry
    {
        qint64 enteredMs = 0; // Maildir delivery time from the name, else the modification time
        std::uint32_t nameOffset = 0;
        std::uint16_t nameSize = 0;
        std::uint16_t uniqueSize = 0; // the name without a Maildir flag suffix
        std::uint8_t directory = 0; // index into the listing's directories
        bool repeatedUnique = false; // an earlier entry has the same unique part (one name in cur/ and new/)
        // The entry time is the modification time; otherwise the modification time is read when asked for.
        bool enteredIsModified = false;
    };

    // Room for `entries` entries with `nameBytes` bytes of names, so that the listing does not grow by doubling
    // (a folder of a million files would hold up to three times its listing while a copy is made).
    void reserve(std::size_t entries, std::size_t nameBytes);
    // Adds the directory the next entries are in; returns its index.
    std::uint8_t addDirectory(const QByteArray& path, std::shared_ptr<const MessageDirectory> directory);
    // Throws StoreError when the names no longer fit the buffer's offsets.
    void add(QByteArrayView name, std::size_t uniqueSize, std::uint8_t directory, qint64 enteredMs,
             bool enteredIsModified);
    // Sorts into walk order, marks repeated unique parts and gives back spare capacity when there is much. `pump`,
    // when given, is called between steps of the sorting, a few thousand entries apart.
    void finish(const std::function<void()>& pump = {});

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const Entry& entry(std::size_t index) const { return m_entries[index]; }
    QByteArrayView fileName(std::size_t index) const;
    QByteArrayView uniquePart(std::size_t index) const;
    QByteArray path(std::size_t index) const;
    // The key that tells the message apart in its folder: its unique part, or for a repeated unique part the
    // unique part and the exact path.
    QByteArray key(std::size_t index) const;
    // Everything a message handle needs, with the given identifiers.
    MessageLocation location(std::size_t index, OEId id, OEId folder, bool fullParse) const;
    // Heap bytes held, for the benchmarks.
    std::size_t memoryBytes() const;

private:
    struct Directory
    {
        QByteArray path;
        std::shared_ptr<const MessageDirectory> handle;
    };

    std::vector<Directory> m_directories;
    std::vector<Entry> m_entries;
    std::vector<char> m_names;
};

} // namespace velmora
