#pragma once

#include "store/MailStore.h"

#include <QDateTime>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace velmora {

// The fields of one message of a MemoryStore. A size left unset is the UTF-8 length of subject and body.
struct MemoryMessage
{
    QString subject;
    QString body;
    QString displayTo;
    QString displayFrom;
    QString htmlBody;
    std::optional<std::int32_t> size;
    QDateTime created; // unset: the order of adding, one minute apart
    QDateTime modified;
    // The preview's header block beyond the display fields.
    QString cc;
    QDateTime date;
    std::vector<MessageAttachment> attachments;
    MessageFlags flags;
};

// Store operations that a MemoryStore can be told to fail.
enum class StoreOp {
    GetFolder,
    GetFirstFolder,
    FolderGetID,
    GetFirstChild,
    GetNextChild,
    GetFirstMessage,
    GetNextMessage,
    GetMessage,
    GetName,
    GetMessageCount,
    MessageGetID,
    GetSubject,
    GetDisplayTo,
    GetDisplayFrom,
    GetHTMLBody,
    GetSize,
    GetBody,
    Delete,
    GetCreationTime,
    GetLastModificationTime,
    Identity,
    GetFlags,
    AddFlags,
};

enum class Failure {
    Throw, // the operation throws StoreError
    Nothing, // the operation delivers nothing: an empty text, 0 or a null object
};

// A store held in memory for tests: folders, subfolders and messages built by calls, operations that fail on
// demand, and a record of every Delete call. As in the stores on disk and on servers, a message's identifier holds
// only within its folder: every folder numbers its messages from 1001, and a message moved to Deleted Items gets
// the next number there. The calls below that name a message by its identifier alone need it to be in one
// folder only; with the same identifier in several folders they take the folder too.
class MemoryStore : public MailStore, public std::enable_shared_from_this<MemoryStore>
{
public:
    struct DeleteCall
    {
        OEId folderId;
        OEId messageId;
        int flag;
        bool succeeded;
    };

    static std::shared_ptr<MemoryStore> create(const QString& rootName = QStringLiteral("Local Folders"),
                                               const QString& identity = QStringLiteral("memory:/store"));

    OEId rootId() const { return m_rootId; }
    OEId addFolder(OEId parentId, const QString& name);
    OEId addMessage(OEId folderId, MemoryMessage message);
    void renameFolder(OEId folderId, const QString& name);
    // What another program might do between a search and a removal: put other content under the same
    // message (its identity changes), or take the message away.
    void replaceMessage(OEId messageId, MemoryMessage message);
    void replaceMessage(OEId folderId, OEId messageId, MemoryMessage message);
    void dropMessage(OEId messageId);
    void dropMessage(OEId folderId, OEId messageId);
    // Called at the start of every Delete, before anything is checked: a test changes the store there, after the
    // removal run has made its checks.
    void setBeforeDelete(std::function<void(OEId messageId)> hook) { m_beforeDelete = std::move(hook); }
    // What the folders answer to ReadsAgainCheaply (true unless set), to act as a server's store.
    void setReadsAgainCheaply(bool cheaply) { m_readsAgainCheaply = cheaply; }
    bool readsAgainCheaply() const { return m_readsAgainCheaply; }
    // The ids of every folder's plan a removal carried out (CarryOut), in order.
    const std::vector<std::vector<OEId>>& deleteBatches() const { return m_deleteBatches; }
    void recordBatch(const std::vector<OEId>& ids) { m_deleteBatches.push_back(ids); }
    void setIdentity(const QString& identity) { m_identity = identity; }

    // `target` is the folder or message the operation is called on (a message identifier in every folder that
    // has it); 0 fails it everywhere.
    void failOn(StoreOp op, OEId target = 0, Failure how = Failure::Throw);
    void clearFailures() { m_failures.clear(); }

    const std::vector<DeleteCall>& deleteCalls() const { return m_deleteCalls; }
    std::vector<OEId> messageIds(OEId folderId) const;
    std::vector<OEId> childIds(OEId folderId) const;
    // Whether any folder holds a message with this identifier.
    bool hasMessage(OEId messageId) const;
    bool hasMessage(OEId folderId, OEId messageId) const { return m_messages.count({ folderId, messageId }) != 0; }
    std::optional<OEId> folderOf(OEId messageId) const;
    std::optional<OEId> findFolder(const QString& name) const;
    const MemoryMessage& message(OEId messageId) const;
    const MemoryMessage& message(OEId folderId, OEId messageId) const;

    QString identity() override;
    OEFolderPtr GetFolder(OEId folderId) override;
    OEFolderPtr GetFirstFolder() override;

    // Used by the folder and message handles.
    std::optional<Failure> failure(StoreOp op, OEId target) const;
    OEFolderPtr folderHandle(OEId folderId);
    OEMessagePtr messageHandle(OEId messageId);
    OEMessagePtr messageHandle(OEId folderId, OEId messageId);
    void deleteMessage(OEId messageId, int flag);
    void deleteMessage(OEId folderId, OEId messageId, int flag);
    QString folderName(OEId folderId) const;
    // A field of the message was read: from now on it must stay this version to count as present.
    void noteRead(OEId folderId, OEId messageId);
    // A new walk of the folder: what it reads is what is shown next.
    void forgetReads(OEId folderId);
    bool stillPresent(OEId folderId, OEId messageId) const;
    // Adds `flags` to the message, only while it is still the version that was read.
    void addFlags(OEId folderId, OEId messageId, MessageFlags flags);

private:
    MemoryStore(const QString& rootName, const QString& identity);

    struct FolderNode
    {
        QString name;
        OEId parent = 0;
        std::vector<OEId> children;
        std::vector<OEId> messages;
        OEId nextMessageId = 1001;
    };
    struct MessageNode
    {
        OEId folder = 0;
        OEId id = 0;
        MemoryMessage fields;
        int version = 1; // changes when the message is replaced
        int readVersion = 0; // the version its fields were read from; 0 when not read
    };

    const FolderNode& folderNode(OEId folderId) const;
    // The folder of the one message with this identifier; throws std::logic_error when several folders have one.
    OEId onlyFolderOf(OEId messageId) const;
    MessageNode& node(OEId folderId, OEId messageId);
    OEId place(OEId folderId, MessageNode node);

    QString m_identity;
    OEId m_rootId = 0;
    OEId m_nextFolderId = 101;
    int m_added = 0; // messages added so far: the default creation times follow it
    std::map<OEId, FolderNode> m_folders;
    std::map<std::pair<OEId, OEId>, MessageNode> m_messages; // (folder, message) -> message
    std::map<std::pair<StoreOp, OEId>, Failure> m_failures;
    std::vector<DeleteCall> m_deleteCalls;
    std::vector<std::vector<OEId>> m_deleteBatches;
    std::function<void(OEId)> m_beforeDelete;
    bool m_readsAgainCheaply = true;
};

} // namespace velmora
