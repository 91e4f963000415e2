/*
 * Answers the message interface for one mbox message, either through its store by id or, without a
 * store, from a place read directly from the file. Fields are parsed by fields() and merged into
 * m_parsed, so later getters reuse what was read. A read error is thrown again with the mbox path
 * and the separator's byte offset, so that one bad message among thousands can be found.
 */
#include "MboxMessage.h"

#include <limits>

namespace velmora {

namespace {

    // The message reader names no file for bytes it is handed; a folder holds thousands of messages, and the one
    // it could not read must be found: its mbox and the byte its separator line starts at.
    [[noreturn]] void throwNamed(const MessageError& error, const std::shared_ptr<MboxStore>& store, OEId id,
                                 std::optional<MboxPlace> place)
    {
        // With a store the place is looked up afresh; a message removed meanwhile makes that
        // lookup throw, and the plain error is passed on.
        if (store) {
            try {
                place = store->placeOf(id);
            } catch (const StoreError&) {
                throw error; // gone meanwhile
            }
        }
        if (!place) {
            throw error;
        }
        throw MessageError(std::string(error.what()) + " (the message at byte " + std::to_string(place->entry.start)
                           + " of " + place->path.toStdString() + ")");
    }

} // namespace

MboxMessage::MboxMessage(std::shared_ptr<MboxStore> store, OEId folderId, OEId id)
    : m_store(std::move(store))
    , m_folder(folderId)
    , m_id(id)
{
}

// The store-less form used on read-ahead workers. m_store stays null, and the getters test it to
// choose between asking the store and reading the place directly.
MboxMessage::MboxMessage(OEId id, MboxPlace place)
    : m_id(id)
    , m_place(std::move(place))
{
}

QByteArray MboxMessage::bytes()
{
    return m_store ? m_store->messageBytes(m_id) : readMboxMessage(*m_place);
}

std::optional<ParsedMessage> MboxMessage::parsedFields() const
{
    // m_read tells an untouched handle from one whose fields were parsed and happen to be empty.
    if (!m_read) {
        return std::nullopt;
    }
    return m_parsed;
}

void MboxMessage::adoptReadAhead(std::optional<ParsedMessage> parsed, std::shared_ptr<const ReadAheadResult> result)
{
    // Fields read ahead are merged, not assigned, so whatever this handle already read stays. An
    // empty optional leaves the handle unread but still keeps the worker's result.
    if (parsed) {
        mergeFields(m_parsed, std::move(*parsed));
        m_read = true;
    }
    m_readAhead = std::move(result);
}

const ParsedMessage& MboxMessage::fields(bool headers, bool body, int bodyLimit, bool html)
{
    // nullopt means every field asked for is already in m_parsed, so a second getter costs no read
    // of the file.
    std::optional<FieldNeeds> needs = missingFields(m_parsed, headers, body, bodyLimit, html);
    if (!needs) {
        return m_parsed;
    }
    needs->deferNames = true;
    // The header fields alone come from the header block: a large message is not read whole for its subject.
    std::optional<QByteArray> head;
    // The header block is read only when neither body nor HTML is needed; any request for either
    // reads the whole message.
    if (!needs->body && !needs->html) {
        head = m_store ? m_store->messageHead(m_id) : readMboxMessageHead(*m_place);
    }
    const QByteArray read = head ? *head : bytes();
    try {
        mergeFields(m_parsed, readMessageBytes(read, *needs));
    } catch (const MessageError& error) {
        throwNamed(error, m_store, m_id, m_place);
    }
    m_read = true;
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

QByteArray MboxMessage::GetAttachmentDigest()
{
    // Read with the body: two copies of a text with other attachments are different messages.
    return fields(false, true, kDefaultBodyLimit, false).attachmentDigest;
}

QString MboxMessage::GetHTMLBody()
{
    return fields(false, false, 0, true).htmlBody;
}

std::int32_t MboxMessage::GetSize()
{
    if (m_store) {
        return m_store->messageSize(m_id);
    }
    // Without a store the entry's byte size is clamped, so a message larger than the int32 maximum
    // reports that maximum instead of wrapping negative.
    return static_cast<std::int32_t>(std::min<qint64>(m_place->entry.size(), std::numeric_limits<std::int32_t>::max()));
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
    // Cutting at limit may split a surrogate pair, and a dangling high surrogate is dropped. For
    // example, with limit 10 and a pair at indexes 9 and 10, the result is 9 units long.
    if (text.back().isHighSurrogate()) {
        text.chop(1);
    }
    return text;
}

void MboxMessage::Delete(int flag)
{
    if (!m_store) {
        throw StoreError("A message read ahead cannot be removed");
    }
    RemovalContext context;
    // A plan of one entry goes through the same path a folder uses for many. Anything but a single
    // Removed outcome throws, with the outcome's reason when there is one.
    const std::vector<RemovalOutcome> outcomes
        = m_store->removeMessages(m_folder, { PlannedRemoval { m_id, {} } }, flag, context);
    if (outcomes.empty() || outcomes.front().state != RemovalOutcome::State::Removed) {
        throw StoreError(outcomes.empty() ? std::string("The message was not removed")
                                          : outcomes.front().reason.toStdString());
    }
}

QDateTime MboxMessage::GetCreationTime()
{
    if (m_store) {
        return m_store->messageCreated(m_id);
    }
    // The delivery date comes from the separator line; when it could not be read, the file's
    // modification time is used instead.
    return m_place->entry.delivered.isValid() ? m_place->entry.delivered : modificationTime(m_place->info);
}

QDateTime MboxMessage::GetLastModificationTime()
{
    if (m_store) {
        return m_store->messageModified(m_id);
    }
    return modificationTime(m_place->info);
}

std::optional<InlinePart> MboxMessage::GetInlinePart(const QString& contentId)
{
    const QByteArray read = bytes();
    try {
        return readInlinePartFromBytes(read, contentId);
    } catch (const MessageError& error) {
        throwNamed(error, m_store, m_id, m_place);
    }
}

MessageHeaders MboxMessage::GetHeaders()
{
    const QByteArray read = bytes();
    try {
        return readMessageHeadersFromBytes(read);
    } catch (const MessageError& error) {
        throwNamed(error, m_store, m_id, m_place);
    }
}

bool MboxMessage::StillPresent()
{
    // A store-less handle reports false.
    return m_store && m_store->stillPresent(m_id);
}

} // namespace velmora
