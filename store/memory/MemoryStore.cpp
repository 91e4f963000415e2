/*
 * Keeps a mail store in memory: folders form a tree under a root, and messages are keyed by folder
 * and a number counted per folder. It hands out folder and message handles that read the store
 * through a shared pointer. Most handle calls first ask failure() whether a failure was set for
 * that operation and target, so a caller can make a step return an empty value or throw
 * StoreError. A read through a handle records the message's version. Replacing a message bumps
 * that version, and stillPresent, addFlags and deleteMessage compare the two, while
 * GetFirstMessage clears the records for its folder.
 */
#include "MemoryStore.h"

#include <algorithm>
#include <stdexcept>

namespace velmora {
namespace {

    // Base for the creation times addMessage fills in: the n-th message added gets this instant
    // plus n minutes, so the order of adding is the order of creation.
    const QDateTime kFirstCreation(QDate(2020, 1, 1), QTime(9, 0), Qt::UTC);

    class MemoryFolderHandle : public IOEFolder
    {
    public:
        // The handle holds a shared pointer, so the store lives at least as long as any handle to
        // it.
        MemoryFolderHandle(std::shared_ptr<MemoryStore> store, OEId id)
            : m_store(std::move(store))
            , m_id(id)
        {
        }

        OEId GetID() override
        {
            // A failure set for this operation makes the identifier read as 0, unless it is Throw,
            // which failure() raises as StoreError itself.
            if (auto f = m_store->failure(StoreOp::FolderGetID, m_id)) {
                return 0;
            }
            return m_id;
        }

        OEFolderPtr GetFirstChild() override
        {
            if (m_store->failure(StoreOp::GetFirstChild, m_id)) {
                return nullptr;
            }
            // The child list is copied when the walk starts, so folders added later are not seen
            // by GetNextChild.
            m_children = m_store->childIds(m_id);
            m_childCursor = 0;
            return nextChild();
        }

        OEFolderPtr GetNextChild() override
        {
            if (m_store->failure(StoreOp::GetNextChild, m_id)) {
                return nullptr;
            }
            return nextChild();
        }

        OEMessagePtr GetFirstMessage() override
        {
            if (m_store->failure(StoreOp::GetFirstMessage, m_id)) {
                return nullptr;
            }
            // Copies the folder's message numbers and clears the read versions, so the reads of
            // this walk are the ones that stillPresent, addFlags and deleteMessage judge against.
            m_messages = m_store->messageIds(m_id);
            m_messageCursor = 0;
            m_store->forgetReads(m_id);
            return nextMessage();
        }

        OEMessagePtr GetNextMessage() override
        {
            if (m_store->failure(StoreOp::GetNextMessage, m_id)) {
                return nullptr;
            }
            return nextMessage();
        }

        OEMessagePtr GetMessage(OEId messageId) override
        {
            // A failure may be set on the folder or on the message number; either one stops the
            // lookup.
            if (m_store->failure(StoreOp::GetMessage, m_id) || m_store->failure(StoreOp::GetMessage, messageId)) {
                return nullptr;
            }
            if (!m_store->hasMessage(m_id, messageId)) {
                return nullptr;
            }
            return m_store->messageHandle(m_id, messageId);
        }

        QString GetName() override
        {
            if (m_store->failure(StoreOp::GetName, m_id)) {
                return {};
            }
            return m_store->folderName(m_id);
        }

        std::vector<RemovalOutcome> CarryOut(const std::vector<PlannedRemoval>& plan, int flag,
                                             RemovalContext& context) override
        {
            // Records which messages the batch names before the base class carries out the plan.
            std::vector<OEId> ids;
            for (const PlannedRemoval& planned : plan) {
                ids.push_back(planned.id);
            }
            m_store->recordBatch(ids);
            return IOEFolder::CarryOut(plan, flag, context);
        }
        bool ReadsAgainCheaply() override { return m_store->readsAgainCheaply(); }

        int GetMessageCount() override
        {
            if (m_store->failure(StoreOp::GetMessageCount, m_id)) {
                return 0;
            }
            // Counts the folder's current list, which can differ from the list a walk under way
            // copied.
            return static_cast<int>(m_store->messageIds(m_id).size());
        }

    private:
        OEFolderPtr nextChild()
        {
            while (m_childCursor < m_children.size()) {
                // The cursor moves on even when the handle is null, so a child whose folder is no
                // longer known is passed over.
                if (auto folder = m_store->folderHandle(m_children[m_childCursor++])) {
                    return folder;
                }
            }
            return nullptr;
        }

        OEMessagePtr nextMessage()
        {
            // Messages removed since the walk began are passed over.
            while (m_messageCursor < m_messages.size()) {
                const OEId id = m_messages[m_messageCursor++];
                if (m_store->hasMessage(m_id, id)) {
                    return m_store->messageHandle(m_id, id);
                }
            }
            return nullptr;
        }

        std::shared_ptr<MemoryStore> m_store;
        OEId m_id;
        std::vector<OEId> m_children;
        std::size_t m_childCursor = 0;
        std::vector<OEId> m_messages;
        std::size_t m_messageCursor = 0;
    };

    class MemoryMessageHandle : public IOEMessage
    {
    public:
        MemoryMessageHandle(std::shared_ptr<MemoryStore> store, OEId folder, OEId id)
            : m_store(std::move(store))
            , m_folder(folder)
            , m_id(id)
        {
        }

        OEId GetID() override
        {
            // Goes through fetch only for its failure check, presence check and read note; the
            // value is the handle's own number.
            return fetch<OEId>(StoreOp::MessageGetID, [this](const MemoryMessage&) { return m_id; });
        }
        QString GetSubject() override { return text(StoreOp::GetSubject, &MemoryMessage::subject); }
        QString GetDisplayTo() override { return text(StoreOp::GetDisplayTo, &MemoryMessage::displayTo); }
        QString GetDisplayFrom() override { return text(StoreOp::GetDisplayFrom, &MemoryMessage::displayFrom); }
        QString GetHTMLBody() override { return text(StoreOp::GetHTMLBody, &MemoryMessage::htmlBody); }

        std::int32_t GetSize() override
        {
            // A size that was set wins; otherwise the UTF-8 byte counts of subject and body are
            // added, so subject "Hi" and body "abc" give 5.
            return fetch<std::int32_t>(StoreOp::GetSize, [](const MemoryMessage& m) {
                if (m.size) {
                    return *m.size;
                }
                return static_cast<std::int32_t>(m.subject.toUtf8().size() + m.body.toUtf8().size());
            });
        }

        QString GetBody(int limit) override
        {
            return fetch<QString>(StoreOp::GetBody, [limit](const MemoryMessage& m) { return m.body.left(limit); });
        }

        // Leaves failures, the presence check and the version check to deleteMessage.
        void Delete(int flag) override { m_store->deleteMessage(m_folder, m_id, flag); }
        bool StillPresent() override { return m_store->stillPresent(m_folder, m_id); }

        std::optional<MessageFlags> GetFlags() override
        {
            return fetch<MessageFlags>(StoreOp::GetFlags, [](const MemoryMessage& m) { return m.flags; });
        }

        bool AddFlags(MessageFlags flags) override
        {
            // The result of failure() is ignored, so only a Throw failure stops the flags; any
            // other kind still adds them and returns true.
            m_store->failure(StoreOp::AddFlags, m_id);
            m_store->addFlags(m_folder, m_id, flags);
            return true;
        }

        QDateTime GetCreationTime() override
        {
            return fetch<QDateTime>(StoreOp::GetCreationTime, [](const MemoryMessage& m) { return m.created; });
        }

        QDateTime GetLastModificationTime() override
        {
            return fetch<QDateTime>(StoreOp::GetLastModificationTime,
                                    [](const MemoryMessage& m) { return m.modified; });
        }

        MessageHeaders GetHeaders() override
        {
            // Header reads share the failure set for GetSubject. The date falls back to the
            // creation time when it is not valid.
            return fetch<MessageHeaders>(StoreOp::GetSubject, [](const MemoryMessage& m) {
                MessageHeaders headers;
                headers.from = m.displayFrom;
                headers.to = m.displayTo;
                headers.cc = m.cc;
                headers.subject = m.subject;
                headers.date = m.date.isValid() ? m.date : m.created;
                headers.attachments = m.attachments;
                return headers;
            });
        }

    private:
        // Order matters. A non-Throw failure returns a default T even for a removed message. A
        // missing message throws. The read is noted before the getter runs, so reading any field
        // marks the message as read.
        template <typename T, typename F> T fetch(StoreOp op, F&& get)
        {
            if (auto how = m_store->failure(op, m_id)) {
                return T {};
            }
            if (!m_store->hasMessage(m_folder, m_id)) {
                throw StoreError("The message no longer exists");
            }
            m_store->noteRead(m_folder, m_id);
            return get(m_store->message(m_folder, m_id));
        }

        // `field` is a pointer to a QString member of MemoryMessage, so every text getter reads
        // through this one path.
        QString text(StoreOp op, QString MemoryMessage::*field)
        {
            return fetch<QString>(op, [field](const MemoryMessage& m) { return m.*field; });
        }

        std::shared_ptr<MemoryStore> m_store;
        OEId m_folder;
        OEId m_id;
    };

} // namespace

// Built inside a shared_ptr because the handles call shared_from_this(), which needs the store
// owned by one.
std::shared_ptr<MemoryStore> MemoryStore::create(const QString& rootName, const QString& identity)
{
    return std::shared_ptr<MemoryStore>(new MemoryStore(rootName, identity));
}

MemoryStore::MemoryStore(const QString& rootName, const QString& identity)
    : m_identity(identity)
{
    // The root takes the first folder number the counter hands out.
    m_rootId = m_nextFolderId++;
    m_folders[m_rootId].name = rootName;
}

OEId MemoryStore::addFolder(OEId parentId, const QString& name)
{
    const OEId id = m_nextFolderId++;
    // at() throws std::out_of_range for an unknown parent before any node is made.
    m_folders.at(parentId).children.push_back(id);
    FolderNode& node = m_folders[id];
    node.name = name;
    node.parent = parentId;
    return id;
}

OEId MemoryStore::addMessage(OEId folderId, MemoryMessage message)
{
    // m_added counts every call, including calls that bring their own time. So a third message
    // with no time gets the base plus three minutes even when the first two had times of their
    // own.
    ++m_added;
    if (!message.created.isValid()) {
        // 60LL keeps the product in 64 bits.
        message.created = kFirstCreation.addSecs(60LL * m_added);
    }
    if (!message.modified.isValid()) {
        // With no modification time given, it is the creation time.
        message.modified = message.created;
    }
    MessageNode node;
    node.fields = std::move(message);
    return place(folderId, std::move(node));
}

// Numbers are counted per folder, so the same number can name messages in two folders; the map key
// pairs it with the folder.
OEId MemoryStore::place(OEId folderId, MessageNode node)
{
    FolderNode& folder = m_folders.at(folderId);
    // Numbers are never reused within a folder, even after messages are dropped.
    const OEId id = folder.nextMessageId++;
    folder.messages.push_back(id);
    node.folder = folderId;
    node.id = id;
    m_messages[{ folderId, id }] = std::move(node);
    return id;
}

void MemoryStore::renameFolder(OEId folderId, const QString& name)
{
    m_folders.at(folderId).name = name;
}

// Scans every message. It throws std::logic_error when the number is in several folders and
// std::out_of_range when it is in none.
OEId MemoryStore::onlyFolderOf(OEId messageId) const
{
    std::optional<OEId> found;
    for (const auto& [key, node] : m_messages) {
        if (key.second == messageId) {
            if (found) {
                throw std::logic_error("The message identifier is in more than one folder: name the folder too");
            }
            found = key.first;
        }
    }
    if (!found) {
        throw std::out_of_range("No message has this identifier");
    }
    return *found;
}

MemoryStore::MessageNode& MemoryStore::node(OEId folderId, OEId messageId)
{
    return m_messages.at({ folderId, messageId });
}

void MemoryStore::replaceMessage(OEId messageId, MemoryMessage message)
{
    replaceMessage(onlyFolderOf(messageId), messageId, std::move(message));
}

// A missing creation time keeps the old one. A missing modification time becomes the creation
// time, not the old modification time. The version bump makes any earlier read of the message
// stale.
void MemoryStore::replaceMessage(OEId folderId, OEId messageId, MemoryMessage message)
{
    MessageNode& entry = node(folderId, messageId);
    if (!message.created.isValid()) {
        message.created = entry.fields.created;
    }
    if (!message.modified.isValid()) {
        message.modified = message.created;
    }
    entry.fields = std::move(message);
    ++entry.version;
}

// Does nothing when no folder holds the number, but still throws when several folders do.
void MemoryStore::dropMessage(OEId messageId)
{
    if (hasMessage(messageId)) {
        dropMessage(onlyFolderOf(messageId), messageId);
    }
}

// Dropping bumps no version and records no call; it takes the number out of the folder's order
// list as well.
void MemoryStore::dropMessage(OEId folderId, OEId messageId)
{
    const auto it = m_messages.find({ folderId, messageId });
    if (it == m_messages.end()) {
        return;
    }
    auto& from = m_folders.at(folderId).messages;
    from.erase(std::find(from.begin(), from.end(), messageId));
    m_messages.erase(it);
}

// Only the first read since the walk began sets the version, so a replacement between two reads in
// one walk still shows as a change.
void MemoryStore::noteRead(OEId folderId, OEId messageId)
{
    MessageNode& entry = node(folderId, messageId);
    if (entry.readVersion == 0) {
        entry.readVersion = entry.version;
    }
}

// A read version of 0 means the message has not been read in this walk.
void MemoryStore::forgetReads(OEId folderId)
{
    for (const OEId id : folderNode(folderId).messages) {
        node(folderId, id).readVersion = 0;
    }
}

bool MemoryStore::stillPresent(OEId folderId, OEId messageId) const
{
    const auto it = m_messages.find({ folderId, messageId });
    // A message that has not been read since the walk began counts as not present, even while it
    // is stored.
    return it != m_messages.end() && it->second.readVersion != 0 && it->second.readVersion == it->second.version;
}

void MemoryStore::addFlags(OEId folderId, OEId messageId, MessageFlags flags)
{
    // A message that has not been read takes flags too; only one that was read and then replaced
    // is refused.
    const auto it = m_messages.find({ folderId, messageId });
    if (it == m_messages.end()) {
        throw StoreError("The message no longer exists");
    }
    // Flags go only to the message that was read, as a removal goes only to it.
    if (it->second.readVersion != 0 && it->second.readVersion != it->second.version) {
        throw StoreError("The message was replaced since it was read");
    }
    it->second.fields.flags |= flags;
}

void MemoryStore::failOn(StoreOp op, OEId target, Failure how)
{
    // One entry per operation and target; a later call replaces the earlier one.
    m_failures[{ op, target }] = how;
}

std::optional<Failure> MemoryStore::failure(StoreOp op, OEId target) const
{
    // The exact target is looked up first, then 0 as a catch-all. With failures set on
    // (GetSubject, 0) and (GetSubject, 7), message 7 gets its own and every other target gets the
    // one on 0.
    for (const OEId key : { target, OEId { 0 } }) {
        const auto it = m_failures.find({ op, key });
        if (it != m_failures.end()) {
            if (it->second == Failure::Throw) {
                throw StoreError("Store operation failed on demand");
            }
            return it->second;
        }
    }
    return std::nullopt;
}

std::vector<OEId> MemoryStore::messageIds(OEId folderId) const
{
    return folderNode(folderId).messages;
}

std::vector<OEId> MemoryStore::childIds(OEId folderId) const
{
    return folderNode(folderId).children;
}

// True when any folder holds a message with this number.
bool MemoryStore::hasMessage(OEId messageId) const
{
    return std::any_of(m_messages.begin(), m_messages.end(),
                       [messageId](const auto& entry) { return entry.first.second == messageId; });
}

// Gives nothing for an unknown number and throws std::logic_error when several folders hold it.
std::optional<OEId> MemoryStore::folderOf(OEId messageId) const
{
    if (!hasMessage(messageId)) {
        return std::nullopt;
    }
    return onlyFolderOf(messageId);
}

// With several folders of that name, the first in the iteration order of m_folders is returned.
std::optional<OEId> MemoryStore::findFolder(const QString& name) const
{
    for (const auto& [id, node] : m_folders) {
        if (node.name == name) {
            return id;
        }
    }
    return std::nullopt;
}

const MemoryMessage& MemoryStore::message(OEId messageId) const
{
    return message(onlyFolderOf(messageId), messageId);
}

const MemoryMessage& MemoryStore::message(OEId folderId, OEId messageId) const
{
    return m_messages.at({ folderId, messageId }).fields;
}

QString MemoryStore::identity()
{
    // Only a Throw failure has an effect here; other kinds still return the identity.
    failure(StoreOp::Identity, 0);
    return m_identity;
}

OEFolderPtr MemoryStore::GetFolder(OEId folderId)
{
    if (failure(StoreOp::GetFolder, folderId)) {
        return nullptr;
    }
    return folderHandle(folderId);
}

OEFolderPtr MemoryStore::GetFirstFolder()
{
    if (failure(StoreOp::GetFirstFolder, 0)) {
        return nullptr;
    }
    return folderHandle(m_rootId);
}

OEFolderPtr MemoryStore::folderHandle(OEId folderId)
{
    if (m_folders.count(folderId) == 0) {
        return nullptr;
    }
    // Gives null for an unknown folder instead of throwing.
    return std::make_shared<MemoryFolderHandle>(shared_from_this(), folderId);
}

OEMessagePtr MemoryStore::messageHandle(OEId messageId)
{
    return messageHandle(onlyFolderOf(messageId), messageId);
}

// Makes a handle without checking that the message exists; its reads then throw through fetch.
OEMessagePtr MemoryStore::messageHandle(OEId folderId, OEId messageId)
{
    return std::make_shared<MemoryMessageHandle>(shared_from_this(), folderId, messageId);
}

void MemoryStore::deleteMessage(OEId messageId, int flag)
{
    deleteMessage(onlyFolderOf(messageId), messageId, flag);
}

// The hook runs and the call is recorded before anything can throw, so a failed call stays in
// m_deleteCalls with succeeded false. Failure kinds other than Throw do not stop the removal.
void MemoryStore::deleteMessage(OEId folderId, OEId messageId, int flag)
{
    if (m_beforeDelete) {
        m_beforeDelete(messageId);
    }
    m_deleteCalls.push_back({ folderId, messageId, flag, false });
    failure(StoreOp::Delete, messageId);
    const auto it = m_messages.find({ folderId, messageId });
    if (it == m_messages.end()) {
        throw StoreError("The message no longer exists");
    }
    // Only what was read may go: other content under the same message is another message.
    if (it->second.readVersion != 0 && it->second.readVersion != it->second.version) {
        throw StoreError("The message was replaced since it was read");
    }
    MessageNode moved = std::move(it->second);
    m_messages.erase(it);
    auto& from = m_folders.at(folderId).messages;
    from.erase(std::find(from.begin(), from.end(), messageId));
    // Flag 0 moves the message to the trash folder; any other flag removes it outright.
    if (flag == 0) {
        std::optional<OEId> trash;
        // Among several children of the root named Deleted Items, the last one wins; when there is
        // none, one is made.
        for (const OEId child : m_folders.at(m_rootId).children) {
            if (m_folders.at(child).name == QLatin1String("Deleted Items")) {
                trash = child;
            }
        }
        if (!trash) {
            trash = addFolder(m_rootId, QStringLiteral("Deleted Items"));
        }
        // A new number in the new folder, as a real store gives.
        moved.readVersion = 0;
        place(*trash, std::move(moved));
    }
    // Set only when nothing above threw.
    m_deleteCalls.back().succeeded = true;
}

QString MemoryStore::folderName(OEId folderId) const
{
    return folderNode(folderId).name;
}

// Throws StoreError, not std::out_of_range, so handle calls on an unknown folder fail the way
// store errors do.
const MemoryStore::FolderNode& MemoryStore::folderNode(OEId folderId) const
{
    const auto it = m_folders.find(folderId);
    if (it == m_folders.end()) {
        throw StoreError("No such folder");
    }
    return it->second;
}

} // namespace velmora
