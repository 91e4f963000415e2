#pragma once

#include <QByteArray>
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

// A part of the body besides its text (an attachment, an inline picture, an attached message), as the comparison
// key digests it.
struct MessagePart
{
    QString name; // the file name, else the content type
    qint64 size = 0; // bytes of the content the digest covers
    QByteArray digest; // SHA-256 of that content, as IOEMessage::GetAttachmentDigest holds it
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
    // Every part the key's attachment digest covers, in its order; empty when the store cannot tell them apart.
    std::vector<MessagePart> keyParts;
};

} // namespace velmora
