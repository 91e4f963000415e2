#include "ImapMessage.h"

#include <limits>

namespace velmora {

ImapMessage::ImapMessage(std::shared_ptr<ImapStore> store, OEId folder, MessageInfo info, bool walked)
    : m_store(std::move(store))
    , m_folder(folder)
    , m_info(std::move(info))
    , m_walked(walked)
{
}

const ParsedMessage& ImapMessage::fields(bool headers, bool body, int bodyLimit, bool html)
{
    if (m_walked && m_info.deleted) {
        // Gone at the next expunge of any mail program: never searched, so never a group's kept copy.
        throw StoreError("marked for deletion on the server");
    }
    const std::optional<FieldNeeds> needs = missingFields(m_parsed, headers, body, bodyLimit, html);
    if (!needs) {
        return m_parsed;
    }
    const bool headerOnly = !needs->body && !needs->html;
    // The preview asks for one message; only a walk's messages bring the next ones along.
    const QByteArray bytes = m_store->messageBytes(m_folder, m_info.uid, headerOnly, m_walked && !needs->html);
    ParsedMessage read = readMessageBytes(bytes, *needs);
    if (read.hasHeaders && m_walked) {
        m_store->rememberSubject(m_folder, m_info.uid, read.subject);
    }
    mergeFields(m_parsed, std::move(read));
    return m_parsed;
}

void ImapMessage::PrepareFields(bool headers, bool body, int bodyLimit)
{
    fields(headers, body, bodyLimit, false);
}

QString ImapMessage::GetSubject()
{
    if (m_knownSubject && !m_parsed.hasHeaders) {
        return *m_knownSubject;
    }
    return fields(true, false, 0, false).subject;
}

QString ImapMessage::GetDisplayTo()
{
    return fields(true, false, 0, false).displayTo;
}

QString ImapMessage::GetDisplayFrom()
{
    return fields(true, false, 0, false).displayFrom;
}

QByteArray ImapMessage::GetAttachmentDigest()
{
    // Read with the body: two copies of a text with other attachments are different messages.
    return fields(false, true, kDefaultBodyLimit, false).attachmentDigest;
}

QString ImapMessage::GetHTMLBody()
{
    return fields(false, false, 0, true).htmlBody;
}

MessageHeaders ImapMessage::GetHeaders()
{
    // For the preview and the comparison, one message at a time: the whole message, as for a message file.
    return readMessageHeadersFromBytes(m_store->messageBytes(m_folder, m_info.uid, false, false));
}

std::int32_t ImapMessage::GetSize()
{
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(m_info.size, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
}

QString ImapMessage::GetBody(int limit)
{
    if (limit <= 0) {
        return {};
    }
    const ParsedMessage& parsed = fields(false, true, limit, false);
    if (parsed.body.size() <= limit) {
        return parsed.body;
    }
    QString text = parsed.body.left(limit);
    if (text.back().isHighSurrogate()) {
        text.chop(1);
    }
    return text;
}

void ImapMessage::Delete(int flag)
{
    RemovalContext context;
    const std::vector<RemovalOutcome> outcomes = m_store->removeMessages(m_folder, { { GetID(), {} } }, flag, context);
    if (outcomes.empty() || outcomes.front().state != RemovalOutcome::State::Removed) {
        throw StoreError(outcomes.empty() || outcomes.front().reason.isEmpty()
                             ? std::string("The message was not removed")
                             : outcomes.front().reason.toStdString());
    }
}

std::optional<MessageFlags> ImapMessage::GetFlags()
{
    return m_store->messageFlags(m_folder, m_info.uid);
}

bool ImapMessage::AddFlags(MessageFlags flags)
{
    m_store->addMessageFlags(m_folder, m_info.uid, flags);
    return true;
}

bool ImapMessage::StillPresent()
{
    return m_store->stillPresent(m_folder, m_info.uid);
}

} // namespace velmora
