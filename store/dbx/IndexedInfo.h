#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::dbx {

// One record of a .dbx file (a message's or a folder's fields): numbered fields, each either a small number
// kept in the index itself or bytes in the record's data area. Parsing keeps every field's bytes exactly as they
// were, so that a record written back holds the same fields byte for byte.
class IndexedInfo
{
public:
    struct Field
    {
        int id = 0;
        bool direct = false;
        std::uint32_t value = 0; // direct fields: the 24-bit value
        QByteArray data; // other fields: their bytes, up to the next field's bytes
        bool operator==(const Field&) const = default;
    };

    // The fields of a record's body as they lie in the caller's bytes, found without copying any: listing a
    // folder of a hundred thousand messages needs four numbers of each record, not its every field.
    class View
    {
    public:
        // Nothing when the body is not a record parse() takes.
        static std::optional<View> of(const char* body, std::uint32_t bodyLength, int count);
        // As IndexedInfo's own, for the same body.
        std::optional<std::uint32_t> number(int id) const;
        std::optional<std::uint64_t> number64(int id) const;

    private:
        friend class IndexedInfo;
        struct Slot
        {
            bool present = false;
            bool direct = false;
            std::uint32_t value = 0; // direct fields
            const char* data = nullptr; // other fields
            std::uint32_t length = 0;
        };
        std::array<Slot, 128> m_slots {}; // by id: an id has seven bits
    };

    // Parses the body (everything after the 12-byte header) of a record with `count` fields. Returns nothing when
    // the index points outside the body or names one field twice.
    static std::optional<IndexedInfo> parse(const char* body, std::uint32_t bodyLength, int count);
    // The fields a view sees, copied.
    static IndexedInfo of(const View& view);

    const std::vector<Field>& fields() const { return m_fields; }
    const Field* field(int id) const;
    // A number: a direct field, or the first four bytes of a data field (fewer bytes are zero-extended).
    std::optional<std::uint32_t> number(int id) const;
    std::optional<std::uint64_t> number64(int id) const;
    // A zero-terminated string field, without its terminator.
    QByteArray text(int id) const;

    void setDirect(int id, std::uint32_t value);
    void setData(int id, QByteArray data);
    // Direct when it fits in 24 bits, else four bytes of data.
    void setNumber(int id, std::uint32_t value);
    void setText(int id, const QByteArray& text) { setData(id, text + '\0'); }
    void setNumber64(int id, std::uint64_t value);

    // The record at `offset`: header, index and data, padded to a multiple of four bytes.
    QByteArray serialize(std::uint32_t offset, std::uint8_t changes = 1) const;

private:
    Field& slot(int id);
    std::vector<Field> m_fields; // ordered by id
};

inline std::uint32_t readLe32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

inline void writeLe32(char* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

inline QByteArray le32(std::uint32_t value)
{
    QByteArray bytes(4, '\0');
    writeLe32(bytes.data(), value);
    return bytes;
}

} // namespace velmora::dbx
