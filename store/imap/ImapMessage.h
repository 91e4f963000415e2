#pragma once

#include "ImapStore.h"
#include "store/IOEMessage.h"

namespace velmora {

// A message of an ImapStore, named by its UID. Size and creation time come from the listing (RFC822.SIZE,
// INTERNALDATE); the fields are parsed from the header block alone unless the body is wanted, and kept.
class ImapMessage : public IOEMessage
{
public:
    // `walked`: part of a folder walk, so that its bytes come in a batch with the messages after it.
    ImapMessage(std::shared_ptr<ImapStore> store, OEId folder, MessageInfo info, bool walked);

    OEId GetID() override { return static_cast<OEId>(m_info.uid); }
    QString GetSubject() override;
    QString GetDisplayTo() override;
    QString GetDisplayFrom() override;
    QString GetHTMLBody() override;
    MessageHeaders GetHeaders() override;
    QByteArray GetAttachmentDigest() override;
    std::int32_t GetSize() override;
    QString GetBody(int limit) override;
    void Delete(int flag) override;
    QDateTime GetCreationTime() override { return m_info.internalDate; }
    QDateTime GetLastModificationTime() override { return m_info.internalDate; }
    void PrepareFields(bool headers, bool body, int bodyLimit) override;
    bool StillPresent() override;
    std::optional<MessageFlags> GetFlags() override;
    bool AddFlags(MessageFlags flags) override;

    // The subject read before by the walk, so that GetSubject needs no fetch.
    void setKnownSubject(std::optional<QString> subject) { m_knownSubject = std::move(subject); }

private:
    const ParsedMessage& fields(bool headers, bool body, int bodyLimit, bool html);

    std::shared_ptr<ImapStore> m_store;
    OEId m_folder;
    MessageInfo m_info;
    bool m_walked;
    ParsedMessage m_parsed;
    std::optional<QString> m_knownSubject;
};

} // namespace velmora
