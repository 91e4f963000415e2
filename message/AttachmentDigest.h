#pragma once

#include "MessageHeaders.h"
#include "MessageLayout.h"

#include <gmime/gmime.h>

#include <QByteArray>

#include <vector>

namespace velmora::reading {

// The digests of the parts a direct reading located, but for the body's own text parts.
QByteArray attachmentDigest(const MessageLayout& layout);
// The same for GMime's tree: every leaf but the body's text part, an attached message as GMime writes it.
QByteArray attachmentDigest(GMimeMessage* message, GMimePart* plainPart, GMimePart* htmlPart);
// The parts behind that digest one by one, each with the 32 bytes it adds, so that a comparison of two messages
// can name the part that differs with the very digests the key holds.
std::vector<MessagePart> attachmentParts(GMimeMessage* message, GMimePart* plainPart, GMimePart* htmlPart);

} // namespace velmora::reading
