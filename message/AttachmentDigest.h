#pragma once

#include "MessageLayout.h"

#include <gmime/gmime.h>

#include <QByteArray>

namespace velmora::reading {

// The digests of the parts a direct reading located, but for the body's own text parts.
QByteArray attachmentDigest(const MessageLayout& layout);
// The same for GMime's tree: every leaf but the body's text part, an attached message as GMime writes it.
QByteArray attachmentDigest(GMimeMessage* message, GMimePart* plainPart, GMimePart* htmlPart);

} // namespace velmora::reading
