/*
 * Turns mailbox names into stable, nonzero folder identifiers. assign sorts each batch, skips
 * names it already knows, and tries successive probes of hashOf until it gets an identifier not
 * yet taken. idOf then only looks names up.
 */
#include "MailboxNames.h"

#include <algorithm>
#include <cstdint>

namespace velmora {

OEId MailboxIds::hashOf(const QByteArray& name, unsigned probe)
{
    // FNV-1a over the name, then the probe, finished with a 64-bit mix: stable across runs and builds.
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const char c : name) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
    }
    h ^= static_cast<std::uint64_t>(probe) << 40;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    // Keeps the low 31 bits so the identifier is positive even as a signed 32-bit value. A hash of
    // 0 becomes 1, because idOf uses 0 to mean an unknown name.
    const auto id = static_cast<OEId>(h & 0x7FFFFFFFU);
    return id == 0 ? 1 : id;
}

void MailboxIds::assign(std::vector<QByteArray> names)
{
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        if (m_ids.count(name) != 0) {
            continue;
        }
        // If names A and B collide at probe 0, A is seen first in sorted order, keeps probe 0, and
        // B tries probe 1 and onward.
        for (unsigned probe = 0;; ++probe) {
            const OEId id = hashOf(name, probe);
            if (m_taken.insert(id).second) {
                m_ids.emplace(name, id);
                break;
            }
        }
    }
}

OEId MailboxIds::idOf(const QByteArray& name) const
{
    const auto it = m_ids.find(name);
    return it == m_ids.end() ? 0 : it->second;
}

} // namespace velmora
