/*
 * Collects one folder's message file names into a single shared byte buffer, with a small
 * fixed-size entry per file, then sorts them and builds paths, keys and locations on request.
 * Callers add a directory first and pass the index it returns to each add. finish runs once after
 * the last add, before walk order or keys are read. Entries refer to names by offset, so sorting
 * moves only entries and never the buffer.
 */
#include "FolderListing.h"

#include <algorithm>
#include <numeric>

namespace velmora {

std::uint8_t FolderListing::addDirectory(const QByteArray& path, std::shared_ptr<const MessageDirectory> directory)
{
    // The index is the vector position, so directories are only appended and indexes held by
    // earlier entries stay valid.
    m_directories.push_back({ path, std::move(directory) });
    return static_cast<std::uint8_t>(m_directories.size() - 1);
}

void FolderListing::reserve(std::size_t entries, std::size_t nameBytes)
{
    m_entries.reserve(entries);
    m_names.reserve(nameBytes);
}

void FolderListing::add(QByteArrayView name, std::size_t uniqueSize, std::uint8_t directory, qint64 enteredMs,
                        bool enteredIsModified)
{
    // Both limits are checked before anything is stored: the offset into the whole buffer is
    // 32-bit, and one name's length must fit the 16-bit nameSize.
    if (m_names.size() + static_cast<std::size_t>(name.size()) > std::numeric_limits<std::uint32_t>::max()
        || name.size() > std::numeric_limits<std::uint16_t>::max()) {
        throw StoreError("The folder holds too many file names to list");
    }
    Entry entry;
    entry.enteredMs = enteredMs;
    entry.enteredIsModified = enteredIsModified;
    // The offset is the buffer's size before the append; after names of 10 and 7 bytes, the third
    // starts at 17.
    entry.nameOffset = static_cast<std::uint32_t>(m_names.size());
    entry.nameSize = static_cast<std::uint16_t>(name.size());
    entry.uniqueSize = static_cast<std::uint16_t>(uniqueSize);
    entry.directory = directory;
    m_names.insert(m_names.end(), name.begin(), name.end());
    m_entries.push_back(entry);
}

namespace {

    constexpr std::ptrdiff_t kSortStep = 8192;

    // A stable sort in steps of bounded work, with `pump` between them: runs of kSortStep sorted, then merged in
    // pairs. A folder of 400,000 files would otherwise leave a window without input for a noticeable moment.
    template <typename Iterator, typename Less>
    void sortInSteps(Iterator first, Iterator last, Less less, const std::function<void()>& pump)
    {
        const std::ptrdiff_t size = last - first;
        // Without a pump there is nothing to interleave, so one stable_sort does all the work.
        if (!pump || size <= kSortStep) {
            std::stable_sort(first, last, less);
            return;
        }
        for (std::ptrdiff_t start = 0; start < size; start += kSortStep) {
            std::stable_sort(first + start, first + std::min(size, start + kSortStep), less);
            pump();
        }
        // Runs double each pass. With 20,000 entries, the runs are [0,8192), [8192,16384) and
        // [16384,20000). The first pass merges the first two, and the third has no partner. The
        // next pass merges [0,16384) with the rest.
        for (std::ptrdiff_t run = kSortStep; run < size; run *= 2) {
            for (std::ptrdiff_t start = 0; start + run < size; start += 2 * run) {
                std::inplace_merge(first + start, first + start + run, first + std::min(size, start + 2 * run), less);
                pump();
            }
        }
    }

} // namespace

void FolderListing::finish(const std::function<void()>& pump)
{
    sortInSteps(
        m_entries.begin(), m_entries.end(),
        [this](const Entry& a, const Entry& b) {
            if (a.enteredMs != b.enteredMs) {
                return a.enteredMs < b.enteredMs;
            }
            // Equal times fall back to name bytes. Identical names in cur/ and new/ compare equal,
            // and the stable sort keeps their insertion order.
            return QByteArrayView(m_names.data() + a.nameOffset, a.nameSize)
                < QByteArrayView(m_names.data() + b.nameOffset, b.nameSize);
        },
        pump);
    // The same unique part twice (a message in cur/ and in new/): the first in walk order keeps the plain key.
    std::vector<std::uint32_t> order(m_entries.size());
    std::iota(order.begin(), order.end(), 0U);
    sortInSteps(
        order.begin(), order.end(),
        [this](std::uint32_t a, std::uint32_t b) {
            const QByteArrayView left = uniquePart(a);
            const QByteArrayView right = uniquePart(b);
            // Ties go by index, so within a group of equal unique parts the earliest entry in walk
            // order comes first.
            return left != right ? left < right : a < b;
        },
        pump);
    for (std::size_t i = 1; i < order.size(); ++i) {
        // Only later members of a group are marked; unique parts A, B, A at indexes 0, 1, 2 give
        // order 0, 2, 1 and mark index 2 alone.
        m_entries[order[i]].repeatedUnique = uniquePart(order[i]) == uniquePart(order[i - 1]);
    }
    // The copy costs a moment of both buffers: worth it only when the reservation was far off.
    if (m_entries.capacity() > m_entries.size() + m_entries.size() / 4) {
        m_entries.shrink_to_fit();
    }
    if (m_names.capacity() > m_names.size() + m_names.size() / 4) {
        m_names.shrink_to_fit();
    }
}

QByteArrayView FolderListing::fileName(std::size_t index) const
{
    const Entry& e = m_entries[index];
    // The view points into m_names, so it holds only until the next add or finish.
    return { m_names.data() + e.nameOffset, e.nameSize };
}

QByteArrayView FolderListing::uniquePart(std::size_t index) const
{
    const Entry& e = m_entries[index];
    // Same start as the file name with a shorter length, since the unique part is a prefix of the
    // name.
    return { m_names.data() + e.nameOffset, e.uniqueSize };
}

QByteArray FolderListing::path(std::size_t index) const
{
    const QByteArray& directory = m_directories[m_entries[index].directory].path;
    const QByteArrayView name = fileName(index);
    QByteArray path;
    path.reserve(directory.size() + 1 + name.size());
    path.append(directory).append('/').append(name);
    return path;
}

QByteArray FolderListing::key(std::size_t index) const
{
    QByteArray key = uniquePart(index).toByteArray();
    if (m_entries[index].repeatedUnique) {
        // File names cannot hold a NUL byte, so the extended key can never equal a plain unique
        // part.
        key += '\0' + path(index);
    }
    return key;
}

MessageLocation FolderListing::location(std::size_t index, OEId id, OEId folder, bool fullParse) const
{
    const Entry& e = m_entries[index];
    MessageLocation location;
    location.id = id;
    location.folder = folder;
    location.path = path(index);
    location.directory = m_directories[e.directory].handle;
    location.fileName = fileName(index).toByteArray();
    location.uniquePart = uniquePart(index).toByteArray();
    location.entered = QDateTime::fromMSecsSinceEpoch(e.enteredMs, Qt::UTC);
    // Set only when the time came from the modification time; otherwise modified stays a null
    // QDateTime.
    if (e.enteredIsModified) {
        location.modified = location.entered;
    }
    location.fullParse = fullParse;
    return location;
}

std::size_t FolderListing::memoryBytes() const
{
    // Capacity is counted because reserved, unused room is still held; the directory list is not
    // counted.
    return m_entries.capacity() * sizeof(Entry) + m_names.capacity();
}

} // namespace velmora
