#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

namespace velmora {

// An attached file of a message, as the preview lists it.
struct MessageAttachment
{
    QString name;
    qint64 size = 0; // bytes after the transfer encoding is undone
};

// The header block the preview shows above a message's text.
struct MessageHeaders
{
    QString from;
    QString to;
    QString cc;
    QString subject;
    QDateTime date; // invalid when the message has none that can be read
    std::vector<MessageAttachment> attachments;
};

} // namespace velmora
