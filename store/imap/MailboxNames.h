#pragma once

#include "store/OETypes.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <set>
#include <vector>

namespace velmora {

// Folder identifiers from mailbox names, so that they survive a restart: a hash of the name, positive and
// 32-bit. Two names whose hashes collide are told apart by probing in the order of the names, which gives the
// same result every time the same set of names is seen.
class MailboxIds
{
public:
    // Gives an identifier to every name not seen before; names seen before keep theirs.
    void assign(std::vector<QByteArray> names);
    // 0 when the name has none.
    OEId idOf(const QByteArray& name) const;

    static OEId hashOf(const QByteArray& name, unsigned probe);

private:
    std::map<QByteArray, OEId> m_ids;
    std::set<OEId> m_taken;
};

} // namespace velmora
