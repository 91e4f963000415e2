#pragma once

#include "ImapConnection.h"
#include "MailboxNames.h"
#include "message/MessageFileReader.h"
#include "store/MailStore.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

namespace velmora {

// A mailbox account on an IMAP server. The root folder stands for the account; below it the mailboxes that
// LIST gives, nested by their hierarchy delimiter. Message identifiers are the messages' UIDs. Reading never
// marks a message read (EXAMINE, BODY.PEEK); removal acts on UIDs only, under the UIDVALIDITY they were read with.
// Used from one thread.
class ImapStore : public MailStore, public std::enable_shared_from_this<ImapStore>
{
public:
    struct Mailbox
    {
        QByteArray name; // as the server spells it
        QString displayName;
        OEId parent = 0;
        std::vector<OEId> children;
        bool noSelect = false;
        bool trash = false;
        std::optional<std::uint32_t> uidValidity; // as first seen in this session
    };

    // Connects and logs in; throws ImapError with the server's words when that fails.
    static std::shared_ptr<ImapStore> open(const ImapLocation& location, const QByteArray& password);

    QString identity() override;
    OEFolderPtr GetFolder(OEId folderId) override;
    OEFolderPtr GetFirstFolder() override;
    std::unique_ptr<RemovalLock> LockForRemoval() override;

    std::optional<QString> messageAddress(const QString& folderPath, OEId messageId) override;
    QString interruption() const override;
    bool IsTrashFolder(OEId folderId) override;

    // The message's system flags as the server has them now; throws StoreError when it is gone.
    MessageFlags messageFlags(OEId folderId, std::uint32_t uid);
    // Adds `flags` to the message on the server; throws StoreError when it is gone or the server refuses.
    void addMessageFlags(OEId folderId, std::uint32_t uid, MessageFlags flags);
    OEId rootId() const { return m_rootId; }
    ImapConnection& connection() { return *m_connection; }

    // Used by the folder and message handles.
    const Mailbox& mailbox(OEId folderId) const;
    std::vector<MessageInfo> listMessages(OEId folderId);
    std::optional<MessageInfo> findMessage(OEId folderId, std::uint32_t uid);
    // The message as the latest listing of the folder saw it, without asking the server; nothing when that
    // listing is of another folder or does not hold it.
    std::optional<MessageInfo> listedMessage(OEId folderId, std::uint32_t uid) const;
    // The subject of a message of the latest listing read before, so that naming a group after its first
    // message costs no second fetch; empty when not known.
    void rememberSubject(OEId folderId, std::uint32_t uid, const QString& subject);
    std::optional<QString> rememberedSubject(OEId folderId, std::uint32_t uid) const;
    // The message's bytes (its header block alone when `headerOnly`), fetched together with the messages that
    // follow it in the latest listing of the folder when `batch`. Throws when it is gone or unreadable.
    QByteArray messageBytes(OEId folderId, std::uint32_t uid, bool headerOnly, bool batch);
    bool stillPresent(OEId folderId, std::uint32_t uid);
    // The folder's whole plan: marked \\Deleted, the kept copies fetched again, and only what still has a live kept
    // copy expunged by UID; the rest gets its mark back.
    std::vector<RemovalOutcome> removeMessages(OEId folderId, const std::vector<PlannedRemoval>& plan, int flag,
                                               RemovalContext& context);

    // How many messages one fetch command asks for; tests make it small to cross batch borders.
    void setBatchLimits(int count, qint64 bytes)
    {
        m_batchCount = count;
        m_batchBytes = bytes;
    }

private:
    ImapStore(const ImapLocation& location, std::unique_ptr<ImapConnection> connection);
    void loadMailboxes();
    void openMailbox(OEId folderId, bool writable);
    OEId trashFolder();
    void removeChunk(OEId folderId, const std::vector<std::uint32_t>& uids, int flag, OEId trash,
                     const std::vector<PlannedRemoval>& plan, const std::map<std::uint32_t, std::size_t>& byUid,
                     std::vector<RemovalOutcome>& outcomes, RemovalContext& context);
    // The UIDs of `uids` one of whose kept copies in other mailboxes still lives; the folder is selected again.
    std::set<std::uint32_t> withKeptCopiesElsewhere(OEId folderId, const std::vector<std::uint32_t>& uids,
                                                    const std::vector<PlannedRemoval>& plan,
                                                    const std::map<std::uint32_t, std::size_t>& byUid,
                                                    RemovalContext& context);
    // The UIDs of `uids` one of whose kept copies lives: in `livesElsewhere`, or a copy here, fetched now.
    std::vector<std::uint32_t> withLiveKeptCopies(OEId folderId, const std::vector<std::uint32_t>& uids,
                                                  const std::vector<PlannedRemoval>& plan,
                                                  const std::map<std::uint32_t, std::size_t>& byUid,
                                                  const std::set<std::uint32_t>& livesElsewhere);

    ImapLocation m_location;
    std::unique_ptr<ImapConnection> m_connection;
    MailboxIds m_ids;
    std::map<OEId, Mailbox> m_mailboxes;
    OEId m_rootId = 0;
    OEId m_openFolder = 0;
    bool m_openWritable = false;

    // The latest listing of one folder, in UID order, and the bytes fetched ahead along it.
    OEId m_listedFolder = 0;
    std::vector<MessageInfo> m_listed;
    std::unordered_map<std::uint32_t, QByteArray> m_fetched;
    std::unordered_map<std::uint32_t, QString> m_subjects;
    bool m_fetchedHeaderOnly = true;
    int m_batchCount = 250;
    qint64 m_batchBytes = 32 * 1024 * 1024;
};

} // namespace velmora
