#pragma once

#include "DbxStore.h"
#include "message/MessageFileReader.h"
#include "store/IOEMessage.h"

namespace velmora::dbx {

// A message of a DbxStore: its text is read from the folder's file on the first field asked for, through the
// same reader as a message file, and the fields are kept in the handle. Without a store (on a read-ahead worker)
// it reads its text from the file and nothing else, and cannot be removed.
class DbxMessage : public IOEMessage
{
public:
    DbxMessage(std::shared_ptr<DbxStore> store, std::shared_ptr<DbxFile> file, ListedMessage listed);
    // A message a read-ahead worker reads without asking whether the file changed: the walker asks once the
    // reading is done (DbxFolder), once for many messages.
    static std::unique_ptr<DbxMessage> forReadAhead(std::shared_ptr<DbxFile> file, ListedMessage listed);
    // Why a message is not read once its folder's file changed since it was listed.
    static const char* const kFileChanged;

    // What was read so far, or nothing.
    std::optional<ParsedMessage> parsedFields() const;
    // Takes fields read ahead of time by a message of its own on a worker, and the worker's result.
    void adoptReadAhead(std::optional<ParsedMessage> parsed, std::shared_ptr<const ReadAheadResult> result);
    std::shared_ptr<const ReadAheadResult> GetReadAhead() override { return m_readAhead; }

    OEId GetID() override { return m_listed.id; }
    QString GetSubject() override;
    QString GetDisplayTo() override;
    QString GetDisplayFrom() override;
    QString GetHTMLBody() override;
    QByteArray GetAttachmentDigest() override;
    std::int32_t GetSize() override;
    QString GetBody(int limit) override;
    void Delete(int flag) override;
    QDateTime GetCreationTime() override { return m_listed.received; }
    QDateTime GetLastModificationTime() override { return m_listed.received; }
    std::optional<InlinePart> GetInlinePart(const QString& contentId) override;
    MessageHeaders GetHeaders() override;
    void PrepareFields(bool headers, bool body, int bodyLimit) override;
    bool StillPresent() override;

private:
    // Throws StoreError when the listed record is broken or the file changed since it was listed.
    void checkReadable() const;
    QByteArray text();
    // The header block alone, or nothing when it must be read with the whole text.
    std::optional<QByteArray> headerBlock();
    const ParsedMessage& fields(bool headers, bool body, int bodyLimit, bool html);

    std::shared_ptr<DbxStore> m_store;
    std::shared_ptr<DbxFile> m_file;
    ListedMessage m_listed;
    ParsedMessage m_parsed;
    bool m_read = false; // m_parsed holds what a reading gave
    std::optional<qint64> m_size; // known once the text was read
    std::shared_ptr<const ReadAheadResult> m_readAhead;
};

} // namespace velmora::dbx
