#pragma once

#include <QByteArray>

#include <string>

namespace velmora::fuzz {

// Reads the message file at `path` (holding `bytes`) the direct way and through GMime's MIME tree, for every set
// of fields a search, a preview and a key ask for, and from memory as a store that holds messages in one file
// does. Returns what the first pair of readings that disagree differ in; empty when all agree. Both refusing
// the message is agreement, one refusing it is not.
std::string readingDifference(const QByteArray& path, const QByteArray& bytes);

} // namespace velmora::fuzz
