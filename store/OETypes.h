#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace velmora {

// Folder and message identifiers are integers given by the store. Folder identifiers stay within 32 bits, as the
// configuration keeps them; message identifiers take 64, so that every message a store holds can be named (an IMAP
// UID reaches 2^32-1). Trees, indexes and the configuration carry them as decimal text and convert them back before
// each store call.
using OEId = std::int64_t;

inline QString idToText(OEId id)
{
    return QString::number(id);
}

inline std::optional<OEId> idFromText(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<OEId>(value);
}

// Thrown by every store operation that fails. An operation that merely has nothing to deliver returns an
// empty value or a null object instead.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace velmora
