#pragma once

#include <QString>

namespace velmora::bench {

// Writes a Maildir of `messages` small plain-text messages into `root` (created): every message is distinct
// except `duplicates` of them, each a byte copy of a different earlier message, so that a search finds exactly
// `duplicates` groups of two. Deterministic for a given seed. False when a file cannot be written.
bool generateMaildir(const QString& root, int messages, int duplicates, unsigned seed = 1);

// The store at `root`, generated unless a complete one is there already (a marker file records its shape).
bool ensureMaildir(const QString& root, int messages, int duplicates);

} // namespace velmora::bench
