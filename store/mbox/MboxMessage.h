#pragma once

#include "MboxStore.h"

#include "message/MessageFileReader.h"
#include "store/IOEMessage.h"

namespace velmora {

// A message of an MboxStore. Its bytes are read from the file on the first field asked for (headers and the body
// at the key's limit in one pass, the HTML only for the preview) and the fields are kept in the handle.
// Without a store (on a read-ahead worker) it reads its bytes at its place and nothing else, and cannot be removed.
class MboxMessage : public IOEMessage
{
public:
    MboxMessage(std::shared_ptr<MboxStore> store, OEId folderId, OEId id);
    MboxMessage(OEId id, MboxPlace place);

    // What was read so far, or nothing.
    std::optional<ParsedMessage> parsedFields() const;
    // Takes fields read ahead of time by a message of its own on a worker, and the worker's result.
    void adoptReadAhead(std::optional<ParsedMessage> parsed, std::shared_ptr<const ReadAheadResult> result);
    std::shared_ptr<const ReadAheadResult> GetReadAhead() override { return m_readAhead; }

    OEId GetID() override { return m_id; }
    QString GetSubject() override;
    QString GetDisplayTo() override;
    QString GetDisplayFrom() override;
    QString GetHTMLBody() override;
    QByteArray GetAttachmentDigest() override;
    std::int32_t GetSize() override;
    QString GetBody(int limit) override;
    void Delete(int flag) override;
    QDateTime GetCreationTime() override;
    QDateTime GetLastModificationTime() override;
    std::optional<InlinePart> GetInlinePart(const QString& contentId) override;
    MessageHeaders GetHeaders() override;
    void PrepareFields(bool headers, bool body, int bodyLimit) override;
    bool StillPresent() override;

private:
    const ParsedMessage& fields(bool headers, bool body, int bodyLimit, bool html);
    QByteArray bytes();

    std::shared_ptr<MboxStore> m_store;
    OEId m_folder = 0;
    OEId m_id;
    std::optional<MboxPlace> m_place; // without a store
    ParsedMessage m_parsed;
    bool m_read = false;
    std::shared_ptr<const ReadAheadResult> m_readAhead;
};

} // namespace velmora
