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
    const bool headerOnly = !needBody && !needHtml;
    // The preview asks for one message; only a walk's messages bring the next ones along.
    const QByteArray bytes = m_store->messageBytes(m_folder, m_info.uid, headerOnly, m_walked && !needHtml);
    ParsedMessage read = readMessageBytes(bytes, needs);
    if (read.hasHeaders) {
        if (m_walked) {
            m_store->rememberSubject(m_folder, m_info.uid, read.subject);
        }
        m_parsed.hasHeaders = true;
        m_parsed.subject = std::move(read.subject);
        m_parsed.displayTo = std::move(read.displayTo);
        m_parsed.displayFrom = std::move(read.displayFrom);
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

QString ImapMessage::GetHTMLBody()
{
    return fields(false, false, 0, true).htmlBody;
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
    const std::vector<RemovalOutcome> outcomes = m_store->removeMessages(m_folder, { GetID() }, flag, {});
    if (outcomes.empty() || outcomes.front().state != RemovalOutcome::State::Removed) {
        throw StoreError(outcomes.empty() || outcomes.front().reason.isEmpty()
                             ? std::string("The message was not removed")
                             : outcomes.front().reason.toStdString());
    }
}

bool ImapMessage::StillPresent()
{
    return m_store->stillPresent(m_folder, m_info.uid);
}

} // namespace velmora
