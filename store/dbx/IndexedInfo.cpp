#include "IndexedInfo.h"

#include "DbxLayout.h"

#include <algorithm>

namespace velmora::dbx {

std::optional<IndexedInfo> IndexedInfo::parse(const char* body, std::uint32_t bodyLength, int count)
{
    const std::uint64_t indexBytes = std::uint64_t(count) * 4;
    if (indexBytes > bodyLength) {
        return std::nullopt;
    }
    const char* data = body + indexBytes;
    const auto dataLength = static_cast<std::uint32_t>(bodyLength - indexBytes);
    struct Entry
    {
        int id;
        bool direct;
        std::uint32_t value;
    };
    std::vector<Entry> entries;
    std::vector<std::uint32_t> starts;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t raw = readLe32(body + 4 * i);
        Entry entry { int(raw & 0x7f), (raw & 0x80) != 0, raw >> 8 };
        if (!entry.direct) {
            if (entry.value > dataLength) {
                return std::nullopt;
            }
            starts.push_back(entry.value);
        }
        entries.push_back(entry);
    }
    std::sort(starts.begin(), starts.end());
    IndexedInfo info;
    for (const Entry& entry : entries) {
        Field field;
        field.id = entry.id;
        field.direct = entry.direct;
        if (entry.direct) {
            field.value = entry.value;
        } else {
            // A field's bytes end where the next field's begin.
            const auto next = std::upper_bound(starts.begin(), starts.end(), entry.value);
            const std::uint32_t end = next == starts.end() ? dataLength : *next;
            field.data = QByteArray(data + entry.value, qsizetype(end - entry.value));
        }
        if (info.field(field.id)) {
            return std::nullopt; // one id twice: not a record we can write back faithfully
        }
        info.m_fields.push_back(std::move(field));
    }
    std::sort(info.m_fields.begin(), info.m_fields.end(), [](const Field& a, const Field& b) { return a.id < b.id; });
    return info;
}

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
    const qsizetype end = f->data.indexOf('\0');
    return end < 0 ? f->data : f->data.left(end);
}

IndexedInfo::Field& IndexedInfo::slot(int id)
{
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
            entry |= 0x80 | (f.value << 8);
        } else {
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
    const std::uint32_t total = std::min<std::uint32_t>(kInfoHeaderSize + bodyLength, 0xffff);
    record[8] = char(total & 0xff);
    record[9] = char(total >> 8);
    record[10] = char(m_fields.size());
    record[11] = char(changes);
    return record + index + data;
}

} // namespace velmora::dbx
