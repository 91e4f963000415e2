#include "MboxMessage.h"

namespace velmora {

MboxMessage::MboxMessage(std::shared_ptr<MboxStore> store, OEId folderId, OEId id)
    : m_store(std::move(store))
    , m_folder(folderId)
    , m_id(id)
{
}

const ParsedMessage& MboxMessage::fields(bool headers, bool body, int bodyLimit, bool html)
{
    const bool needHeaders = headers && !m_parsed.hasHeaders;
    const bool needBody = body && (!m_parsed.hasBody || (m_parsed.bodyLimit < bodyLimit && !m_parsed.bodyComplete));
    const bool needHtml = html && !m_parsed.hasHtml;
    if (!needHeaders && !needBody && !needHtml) {
        return m_parsed;
    }
    FieldNeeds needs;
    needs.headers = needHeaders;
    needs.body = needBody;
    needs.html = needHtml;
    needs.bodyLimit = std::max(bodyLimit, kDefaultBodyLimit);
    needs.deferNames = true;
    ParsedMessage read = readMessageBytes(m_store->messageBytes(m_id), needs);
    if (read.hasHeaders) {
        m_parsed.hasHeaders = true;
        m_parsed.subject = std::move(read.subject);
        m_parsed.displayTo = std::move(read.displayTo);
        m_parsed.displayFrom = std::move(read.displayFrom);
        m_parsed.namesPending = read.namesPending;
        m_parsed.pendingTo = std::move(read.pendingTo);
        m_parsed.pendingFrom = std::move(read.pendingFrom);
    }
    if (read.hasBody) {
        m_parsed.hasBody = true;
        m_parsed.body = std::move(read.body);
        m_parsed.bodyLimit = read.bodyLimit;
        m_parsed.bodyComplete = read.bodyComplete;
    }
    if (read.hasHtml) {
        m_parsed.hasHtml = true;
        m_parsed.htmlBody = std::move(read.htmlBody);
    }
    return m_parsed;
}

void MboxMessage::PrepareFields(bool headers, bool body, int bodyLimit)
{
    fields(headers, body, bodyLimit, false);
}

QString MboxMessage::GetSubject()
{
    return fields(true, false, 0, false).subject;
}

QString MboxMessage::GetDisplayTo()
{
    fields(true, false, 0, false);
    resolveDisplayNames(m_parsed);
    return m_parsed.displayTo;
}

QString MboxMessage::GetDisplayFrom()
{
    fields(true, false, 0, false);
    resolveDisplayNames(m_parsed);
    return m_parsed.displayFrom;
}

QString MboxMessage::GetHTMLBody()
{
    return fields(false, false, 0, true).htmlBody;
}

std::int32_t MboxMessage::GetSize()
{
    return m_store->messageSize(m_id);
}

QString MboxMessage::GetBody(int limit)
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

void MboxMessage::Delete(int flag)
{
    const std::vector<RemovalOutcome> outcomes = m_store->removeMessages(m_folder, { m_id }, flag, {});
    if (outcomes.empty() || outcomes.front().state != RemovalOutcome::State::Removed) {
        throw StoreError(outcomes.empty() ? std::string("The message was not removed")
                                          : outcomes.front().reason.toStdString());
    }
}

QDateTime MboxMessage::GetCreationTime()
{
    return m_store->messageCreated(m_id);
}

QDateTime MboxMessage::GetLastModificationTime()
{
    return m_store->messageModified(m_id);
}

std::optional<InlinePart> MboxMessage::GetInlinePart(const QString& contentId)
{
    return readInlinePartFromBytes(m_store->messageBytes(m_id), contentId);
}

bool MboxMessage::StillPresent()
{
    return m_store->stillPresent(m_id);
}

} // namespace velmora
