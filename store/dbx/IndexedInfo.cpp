/*
 * Reads and rebuilds the indexed record body of a .dbx file: count 32-bit entries, each with a
 * field id in its low 7 bits, a direct flag at 0x80, and a 24-bit value that is either the field's
 * value or the offset of its bytes in the data area that follows. View reads a body in place and
 * points into its bytes; IndexedInfo::of copies them into owned Fields that the set methods change
 * and serialize writes back. Fields stay sorted by id, because of adds them in id order and slot
 * inserts in place.
 */
#include "IndexedInfo.h"

#include "DbxLayout.h"

#include <algorithm>

namespace velmora::dbx {

std::optional<IndexedInfo::View> IndexedInfo::View::of(const char* body, std::uint32_t bodyLength, int count)
{
    // Computed in 64 bits so that a large count cannot wrap past the check.
    const std::uint64_t indexBytes = std::uint64_t(count) * 4;
    if (count < 0 || indexBytes > bodyLength) {
        return std::nullopt;
    }
    const char* data = body + indexBytes;
    const auto dataLength = static_cast<std::uint32_t>(bodyLength - indexBytes);
    View view;
    // A field's bytes end where the next field's begin: the starts in order tell where.
    std::array<std::uint32_t, 256> starts {};
    std::size_t startCount = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t raw = readLe32(body + 4 * i);
        Slot& slot = view.m_slots[raw & 0x7f];
        if (slot.present) {
            // This check also keeps startCount within the 128 slots, well inside the 256 entries
            // of starts.
            return std::nullopt; // one id twice: not a record we can write back faithfully
        }
        slot.present = true;
        slot.direct = (raw & 0x80) != 0;
        slot.value = raw >> 8;
        if (!slot.direct) {
            // An offset past the data area is rejected instead of read.
            if (slot.value > dataLength) {
                return std::nullopt;
            }
            starts[startCount++] = slot.value;
        }
    }
    std::sort(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(startCount));
    for (Slot& slot : view.m_slots) {
        if (slot.present && !slot.direct) {
            const auto next = std::upper_bound(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(startCount),
                                               slot.value);
            // A field runs to the next larger start, or to the end of the data area. Starts 0, 8
            // and 20 in 32 data bytes give lengths 8, 12 and 12. Two fields with the same start
            // both run to the next larger one.
            const std::uint32_t end
                = next == starts.begin() + static_cast<std::ptrdiff_t>(startCount) ? dataLength : *next;
            slot.data = data + slot.value;
            slot.length = end - slot.value;
            // Cleared because data and length now describe the field.
            slot.value = 0;
        }
    }
    return view;
}

std::optional<std::uint32_t> IndexedInfo::View::number(int id) const
{
    const Slot& slot = m_slots[std::size_t(id & 0x7f)];
    if (!slot.present) {
        return std::nullopt;
    }
    if (slot.direct) {
        return slot.value;
    }
    char bytes[4] = {};
    // Data shorter than 4 bytes is zero-padded: bytes 0x34 0x12 read as 0x1234.
    std::copy_n(slot.data, std::min<std::uint32_t>(4, slot.length), bytes);
    return readLe32(bytes);
}

std::optional<std::uint64_t> IndexedInfo::View::number64(int id) const
{
    const Slot& slot = m_slots[std::size_t(id & 0x7f)];
    // Needs at least 8 data bytes, low word first; a direct field never qualifies.
    if (!slot.present || slot.direct || slot.length < 8) {
        return std::nullopt;
    }
    return std::uint64_t(readLe32(slot.data)) | std::uint64_t(readLe32(slot.data + 4)) << 32;
}

std::optional<IndexedInfo> IndexedInfo::parse(const char* body, std::uint32_t bodyLength, int count)
{
    const std::optional<View> view = View::of(body, bodyLength, count);
    if (!view) {
        return std::nullopt;
    }
    return of(*view);
}

IndexedInfo IndexedInfo::of(const View& view)
{
    IndexedInfo info;
    for (std::size_t id = 0; id < view.m_slots.size(); ++id) {
        const View::Slot& slot = view.m_slots[id];
        if (!slot.present) {
            continue;
        }
        Field field;
        field.id = int(id);
        field.direct = slot.direct;
        if (slot.direct) {
            field.value = slot.value;
        } else {
            field.data = QByteArray(slot.data, qsizetype(slot.length));
        }
        info.m_fields.push_back(std::move(field));
    }
    return info;
}

// A linear search. The pointer lives in m_fields, so a later insert through slot can move what it
// points at.
const IndexedInfo::Field* IndexedInfo::field(int id) const
{
    for (const Field& f : m_fields) {
        if (f.id == id) {
            return &f;
        }
    }
    return nullptr;
}

std::optional<std::uint32_t> IndexedInfo::number(int id) const
{
    const Field* f = field(id);
    if (!f) {
        return std::nullopt;
    }
    if (f->direct) {
        return f->value;
    }
    char bytes[4] = {};
    std::copy_n(f->data.constData(), std::min<qsizetype>(4, f->data.size()), bytes);
    return readLe32(bytes);
}

std::optional<std::uint64_t> IndexedInfo::number64(int id) const
{
    const Field* f = field(id);
    if (!f || f->direct || f->data.size() < 8) {
        return std::nullopt;
    }
    return std::uint64_t(readLe32(f->data.constData())) | std::uint64_t(readLe32(f->data.constData() + 4)) << 32;
}

QByteArray IndexedInfo::text(int id) const
{
    const Field* f = field(id);
    if (!f || f->direct) {
        return {};
    }
    // Text runs to the first NUL, or to the end of the data when there is none.
    const qsizetype end = f->data.indexOf('\0');
    return end < 0 ? f->data : f->data.left(end);
}

IndexedInfo::Field& IndexedInfo::slot(int id)
{
    // lower_bound depends on m_fields staying sorted by id, and the insert below keeps it so.
    auto it = std::lower_bound(m_fields.begin(), m_fields.end(), id,
                               [](const Field& f, int wanted) { return f.id < wanted; });
    if (it == m_fields.end() || it->id != id) {
        Field f;
        f.id = id;
        it = m_fields.insert(it, f);
    }
    return *it;
}

void IndexedInfo::setDirect(int id, std::uint32_t value)
{
    Field& f = slot(id);
    f.direct = true;
    // The value shares its entry with the id and the flag, so only 24 bits fit.
    f.value = value & 0xffffff;
    f.data.clear();
}

void IndexedInfo::setData(int id, QByteArray data)
{
    Field& f = slot(id);
    f.direct = false;
    f.value = 0;
    f.data = std::move(data);
}

void IndexedInfo::setNumber(int id, std::uint32_t value)
{
    // A value that fits in 24 bits goes in direct; any larger one becomes 4 data bytes.
    if (value <= 0xffffff) {
        setDirect(id, value);
    } else {
        setData(id, le32(value));
    }
}

void IndexedInfo::setNumber64(int id, std::uint64_t value)
{
    setData(id, le32(std::uint32_t(value)) + le32(std::uint32_t(value >> 32)));
}

QByteArray IndexedInfo::serialize(std::uint32_t offset, std::uint8_t changes) const
{
    QByteArray index;
    QByteArray data;
    for (const Field& f : m_fields) {
        std::uint32_t entry = std::uint32_t(f.id & 0x7f);
        if (f.direct) {
            // Field id 1 with direct value 5 gives the entry 1 | 0x80 | 5 << 8 = 0x581.
            entry |= 0x80 | (f.value << 8);
        } else {
            // Data is laid out in field order, so each data field ends where the next begins, the
            // rule View::of uses to recover lengths.
            entry |= std::uint32_t(data.size()) << 8;
            data += f.data;
        }
        index += le32(entry);
    }
    while (data.size() % 4 != 0) {
        data += '\0';
    }
    const auto bodyLength = std::uint32_t(index.size() + data.size());
    QByteArray record(kInfoHeaderSize, '\0');
    writeLe32(record.data(), offset);
    writeLe32(record.data() + 4, bodyLength);
    // Only 2 bytes hold the total, so it is clamped at 0xffff. bodyLength at offset 4 keeps the
    // full size.
    const std::uint32_t total = std::min<std::uint32_t>(kInfoHeaderSize + bodyLength, 0xffff);
    record[8] = char(total & 0xff);
    record[9] = char(total >> 8);
    record[10] = char(m_fields.size());
    record[11] = char(changes);
    return record + index + data;
}

} // namespace velmora::dbx
