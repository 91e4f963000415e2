#pragma once

#include "MessageFlags.h"
#include "OETypes.h"
#include "message/InlinePart.h"
#include "message/MessageHeaders.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class ReadAheadResult;

// One message of the store. Every operation throws StoreError (or another exception, such as the MessageError of
// a message that cannot be read) on failure.
class IOEMessage
{
public:
    virtual ~IOEMessage() = default;

    virtual OEId GetID() = 0;
    virtual QString GetSubject() = 0;
    virtual QString GetDisplayTo() = 0;
    virtual QString GetDisplayFrom() = 0;
    virtual QString GetHTMLBody() = 0;
    // Bytes of the message, clamped to the signed 32-bit range.
    virtual std::int32_t GetSize() = 0;
    // The plain-text body cut at `limit` UTF-16 code units.
    virtual QString GetBody(int limit) = 0;
    // The rest of the body: a SHA-256 digest (32 bytes) of the decoded content of every other part (attachments,
    // inline images, attached messages), in the order of the parts; empty when the body is its text alone. The
    // plain text and the HTML beside it are the body's text, not other parts.
    virtual QByteArray GetAttachmentDigest() { return {}; }
    // 1 removes the message for good, 0 moves it to Deleted Items. Throws when the message was not removed.
    virtual void Delete(int flag) = 0;

    // When the message entered the store; orders "Oldest" and "Newest".
    virtual QDateTime GetCreationTime() = 0;
    virtual QDateTime GetLastModificationTime() = 0;

    // The fields of the preview's header block. Stores that keep no more than the display fields give those.
    virtual MessageHeaders GetHeaders()
    {
        MessageHeaders headers;
        headers.from = GetDisplayFrom();
        headers.to = GetDisplayTo();
        headers.subject = GetSubject();
        headers.date = GetCreationTime();
        return headers;
    }

    // The part whose Content-ID is `contentId` (without angle brackets), or nothing.
    virtual std::optional<InlinePart> GetInlinePart(const QString& contentId)
    {
        Q_UNUSED(contentId);
        return std::nullopt;
    }

    // Tells the message which fields are about to be asked for, so that it can read them in one pass and
    // nothing more.
    virtual void PrepareFields(bool headers, bool body, int bodyLimit)
    {
        Q_UNUSED(headers);
        Q_UNUSED(body);
        Q_UNUSED(bodyLimit);
    }

    // Whether the message is still the one that was read: it exists and its identity (for a file: device, inode,
    // size and modification time; for other stores their equivalent) is unchanged. A removal asks this of a
    // group's kept copy before it removes the others, so that a group never loses its last copy. A store that
    // cannot tell answers false: an unknown survivor is no survivor.
    virtual bool StillPresent() { return false; }
    // The system flags the store keeps for the message; nothing where the store keeps none (a plain directory of
    // files, mbox, .dbx). Throws when the store keeps flags but cannot read them now.
    virtual std::optional<MessageFlags> GetFlags() { return std::nullopt; }
    // Gives the message `flags` besides its own, changing nothing else of it. False where the store keeps no
    // flags; throws when it keeps them but could not add them (the message changed or went since it was read).
    virtual bool AddFlags(MessageFlags flags)
    {
        Q_UNUSED(flags);
        return false;
    }

    // What the folder's read-ahead work left for this message, or null.
    virtual std::shared_ptr<const ReadAheadResult> GetReadAhead() { return nullptr; }
};

using OEMessagePtr = std::shared_ptr<IOEMessage>;

} // namespace velmora
