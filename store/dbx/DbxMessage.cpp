/*
 * Serves one listed message of a .dbx folder. It reads the message's text through the DbxFile the
 * listing came from, parses fields into m_parsed only when a getter needs ones not yet held, and
 * caches the text's size. Every read first checks the listing's problem and, for a message that
 * has a store, whether the file is unchanged. Fields read ahead by a worker arrive through
 * adoptReadAhead, so later getters need no read. Removal and presence go through the store, so a
 * read-ahead message (no store) refuses Delete and is never StillPresent.
 */
#include "DbxMessage.h"

#include <limits>

namespace velmora::dbx {

DbxMessage::DbxMessage(std::shared_ptr<DbxStore> store, std::shared_ptr<DbxFile> file, ListedMessage listed)
    : m_store(std::move(store))
    , m_file(std::move(file))
    , m_listed(std::move(listed))
{
}

const char* const DbxMessage::kFileChanged = "The folder's file changed since it was listed; search again";

std::unique_ptr<DbxMessage> DbxMessage::forReadAhead(std::shared_ptr<DbxFile> file, ListedMessage listed)
{
    return std::make_unique<DbxMessage>(nullptr, std::move(file), std::move(listed));
}

void DbxMessage::checkReadable() const
{
    if (!m_listed.problem.isEmpty()) {
        throw StoreError(m_listed.problem.toStdString());
    }
    // A read-ahead worker's message (it has no store) leaves that question to the walker.
    if (!m_file || (m_store && !m_file->unchanged())) {
        throw StoreError(kFileChanged);
    }
}

QByteArray DbxMessage::text()
{
    checkReadable();
    QByteArray bytes = m_file->text(m_listed.text);
    m_size = bytes.size();
    return bytes;
}

std::optional<QByteArray> DbxMessage::headerBlock()
{
    checkReadable();
    return m_file->headerBlock(m_listed.text);
}

std::optional<ParsedMessage> DbxMessage::parsedFields() const
{
    // Nothing until fields were parsed and a size is known; m_size comes from text(),
    // adoptReadAhead or GetSize.
    if (!m_read || !m_size) {
        return std::nullopt;
    }
    ParsedMessage parsed = m_parsed;
    parsed.fileSize = *m_size;
    return parsed;
}

void DbxMessage::adoptReadAhead(std::optional<ParsedMessage> parsed, std::shared_ptr<const ReadAheadResult> result)
{
    if (parsed) {
        // The reading counted the text's bytes: its size needs no second walk of the block chain.
        m_size = parsed->fileSize;
        mergeFields(m_parsed, std::move(*parsed));
        m_read = true;
    }
    m_readAhead = std::move(result);
}

const ParsedMessage& DbxMessage::fields(bool headers, bool body, int bodyLimit, bool html)
{
    std::optional<FieldNeeds> needs = missingFields(m_parsed, headers, body, bodyLimit, html);
    if (needs) {
        // GetDisplayTo and GetDisplayFrom call resolveDisplayNames on m_parsed after this.
        needs->deferNames = true;
        // The header fields alone come from the header block: a large message is not read whole for its subject.
        std::optional<QByteArray> head;
        if (!needs->body && !needs->html) {
            head = headerBlock();
        }
        // When headerBlock gives nothing (the header does not end within 64 KiB), the whole text
        // is read instead; text() also records m_size.
        mergeFields(m_parsed, readMessageBytes(head ? *head : text(), *needs));
        m_read = true;
    }
    return m_parsed;
}

void DbxMessage::PrepareFields(bool headers, bool body, int bodyLimit)
{
    fields(headers, body, bodyLimit, false);
}

QString DbxMessage::GetSubject()
{
    return fields(true, false, 0, false).subject;
}

QString DbxMessage::GetDisplayTo()
{
    fields(true, false, 0, false);
    resolveDisplayNames(m_parsed);
    return m_parsed.displayTo;
}

QString DbxMessage::GetDisplayFrom()
{
    fields(true, false, 0, false);
    resolveDisplayNames(m_parsed);
    return m_parsed.displayFrom;
}

QByteArray DbxMessage::GetAttachmentDigest()
{
    // Read with the body: two copies of a text with other attachments are different messages.
    return fields(false, true, kDefaultBodyLimit, false).attachmentDigest;
}

QString DbxMessage::GetHTMLBody()
{
    return fields(false, false, 0, true).htmlBody;
}

QString DbxMessage::GetBody(int limit)
{
    if (limit <= 0) {
        return {};
    }
    const ParsedMessage& parsed = fields(false, true, limit, false);
    // The cut counts UTF-16 units. If the last unit kept is a high surrogate, its pair would be
    // lost, so it is dropped: with limit 5 and units five and six forming one character, four
    // units are returned.
    if (parsed.body.size() <= limit) {
        return parsed.body;
    }
    QString cut = parsed.body.left(limit);
    if (cut.back().isHighSurrogate()) {
        cut.chop(1);
    }
    return cut;
}

std::int32_t DbxMessage::GetSize()
{
    // Walks only the block headers, when neither a full read nor read-ahead gave the size; a
    // broken listing throws its problem before any walk.
    if (!m_size) {
        if (!m_listed.problem.isEmpty()) {
            throw StoreError(m_listed.problem.toStdString());
        }
        m_size = m_file->textSize(m_listed.text);
    }
    // Clamped to the int32 range: a 3 GiB text reports 2147483647.
    return std::int32_t(std::min<qint64>(*m_size, std::numeric_limits<std::int32_t>::max()));
}

void DbxMessage::Delete(int flag)
{
    if (!m_store) {
        throw StoreError("A message read ahead cannot be removed");
    }
    RemovalContext context;
    const std::vector<RemovalOutcome> outcomes
        = m_store->removeMessages(m_listed.folder, { PlannedRemoval { m_listed.id, {} } }, flag, context);
    // The plan holds one removal. An empty result or any state but Removed becomes a StoreError
    // with the outcome's reason.
    if (outcomes.empty() || outcomes.front().state != RemovalOutcome::State::Removed) {
        throw StoreError(outcomes.empty() ? std::string("The message was not removed")
                                          : outcomes.front().reason.toStdString());
    }
}

std::optional<InlinePart> DbxMessage::GetInlinePart(const QString& contentId)
{
    return readInlinePartFromBytes(text(), contentId);
}

MessageHeaders DbxMessage::GetHeaders()
{
    return readMessageHeadersFromBytes(text());
}

bool DbxMessage::StillPresent()
{
    // Asks the store about the file identity this message was listed from; without a store or
    // file, the answer is false.
    return m_store && m_file && m_store->stillPresent(m_listed.folder, m_listed.id, m_file->identity());
}

} // namespace velmora::dbx
