#pragma once

#include <QByteArray>

namespace velmora {

// A part of a message that its HTML body references by "cid:", handed to the preview.
struct InlinePart
{
    QByteArray mimeType;
    QByteArray data;
};

} // namespace velmora
