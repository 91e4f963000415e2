#pragma once

#include "MboxStore.h"

#include "message/MessageFileReader.h"
#include "store/IOEMessage.h"

namespace velmora {

// A message of an MboxStore. Its bytes are read from the file on the first field asked for (headers and the body
// at the key's limit in one pass, the HTML only for the preview) and the fields are kept in the handle.
class MboxMessage : public IOEMessage
{
public:
    MboxMessage(std::shared_ptr<MboxStore> store, OEId folderId, OEId id);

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
    void PrepareFields(bool headers, bool body, int bodyLimit) override;
    bool StillPresent() override;

private:
    const ParsedMessage& fields(bool headers, bool body, int bodyLimit, bool html);

    std::shared_ptr<MboxStore> m_store;
    OEId m_folder;
    OEId m_id;
    ParsedMessage m_parsed;
};

} // namespace velmora
