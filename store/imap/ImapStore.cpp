/*
 * Serves an IMAP account as a store over one ImapConnection, on which at most one mailbox is open
 * at a time. loadMailboxes builds a tree of Mailbox entries, and openMailbox selects or examines a
 * mailbox while pinning its UIDVALIDITY to the first value seen and refusing any later change.
 * listMessages records one folder's listing. messageBytes uses it to batch fetches, and
 * listedMessage and rememberedSubject use it to answer without the server. removeMessages checks
 * capabilities, finds or creates the trash and then works chunk by chunk through removeChunk,
 * which settles each outcome by what the server holds afterwards.
 */
#include "ImapStore.h"

#include "ImapFolder.h"
#include "store/ModifiedUtf7.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace velmora {
namespace {

    // Larger messages are skipped with a reason rather than pulled into memory whole.
    constexpr qint64 kMaxMessageBytes = 256LL * 1024 * 1024;
    // Removal acts on this many UIDs per command, asking `stop` between them.
    constexpr std::size_t kRemovalChunk = 100;

    QString text(const std::exception& error)
    {
        return QString::fromUtf8(error.what());
    }

    // Held while a removal runs on one account from this machine; a second run gets removalRunningText().
    class ImapRemovalLock : public RemovalLock
    {
    public:
        explicit ImapRemovalLock(const QString& account)
        {
            // Every store of the same account display string maps to the same lock file in the
            // temp directory; the flock on it is what excludes a second run.
            const QByteArray hash = QByteArray::number(qHash(account), 16);
            const QByteArray path = QFile::encodeName(QDir::tempPath()) + "/velmora-imap-" + hash + ".lock";
            // O_NOFOLLOW refuses a symbolic link planted at the path, O_CLOEXEC keeps the
            // descriptor out of child processes, and 0600 restricts the file to its owner.
            m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (m_fd < 0) {
                throw StoreError("Cannot create the removal lock " + path.toStdString());
            }
            // LOCK_NB fails at once when another process holds the lock instead of waiting. The
            // descriptor is closed here because the destructor does not run for a constructor that
            // throws.
            if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(m_fd);
                throw StoreError(removalRunningText().toStdString());
            }
        }
        // Closing the descriptor releases the flock.
        ~ImapRemovalLock() override { ::close(m_fd); }

    private:
        int m_fd = -1;
    };

} // namespace

std::shared_ptr<ImapStore> ImapStore::open(const ImapLocation& location, const QByteArray& password)
{
    auto connection = std::make_unique<ImapConnection>(location, password);
    // Wrapped in a shared_ptr at once, which GetFolder's shared_from_this requires; the mailbox
    // tree is loaded before the store is handed out.
    std::shared_ptr<ImapStore> store(new ImapStore(location, std::move(connection)));
    store->loadMailboxes();
    return store;
}

ImapStore::ImapStore(const ImapLocation& location, std::unique_ptr<ImapConnection> connection)
    : m_location(location)
    , m_connection(std::move(connection))
{
}

QString ImapStore::identity()
{
    return m_location.display();
}

QString ImapStore::interruption() const
{
    // An empty string means the connection is still usable; callers test it with isEmpty.
    if (!m_connection->lost()) {
        return {};
    }
    return QStringLiteral("the connection to the IMAP server %1 was lost").arg(m_location.host);
}

std::optional<QString> ImapStore::messageAddress(const QString& folderPath, OEId messageId)
{
    // A UID names a message only within its mailbox.
    return folderPath + QStringLiteral("/#") + QString::number(messageId);
}

std::unique_ptr<RemovalLock> ImapStore::LockForRemoval()
{
    return std::make_unique<ImapRemovalLock>(m_location.display());
}

void ImapStore::loadMailboxes()
{
    const std::vector<MailboxInfo> listed = m_connection->listMailboxes();
    std::map<QByteArray, MailboxInfo> byName;
    for (const MailboxInfo& box : listed) {
        byName.emplace(box.name, box);
    }
    // A mailbox whose parent LIST does not name still hangs below it: the parent is shown, not selectable.
    for (const MailboxInfo& box : listed) {
        // A zero delimiter means the server has flat names, so there are no parents to add.
        if (box.delimiter == 0) {
            continue;
        }
        QByteArray name = box.name;
        // For "A/B/C" with '/', the loop cuts at 3 to give "A/B", then at 1 to give "A", then
        // stops. cut > 0 keeps a leading delimiter from producing an empty parent. Parents that
        // LIST did not name are added as not selectable.
        for (qsizetype cut = name.lastIndexOf(box.delimiter); cut > 0; cut = name.lastIndexOf(box.delimiter)) {
            name.truncate(cut);
            if (byName.count(name) == 0) {
                MailboxInfo parent;
                parent.name = name;
                parent.delimiter = box.delimiter;
                parent.noSelect = true;
                byName.emplace(name, parent);
            }
        }
    }
    // The empty name stands for the account root, so the root gets an id from m_ids like every
    // mailbox; the names follow in byName's sorted order.
    std::vector<QByteArray> names { QByteArray() };
    for (const auto& [name, box] : byName) {
        names.push_back(name);
    }
    m_ids.assign(names);
    m_rootId = m_ids.idOf(QByteArray());

    std::map<OEId, Mailbox> mailboxes;
    Mailbox root;
    // The root shows as "user@host" and holds no messages.
    root.displayName = m_location.user + QLatin1Char('@') + m_location.host;
    root.noSelect = true;
    mailboxes.emplace(m_rootId, root);
    for (const auto& [name, box] : byName) {
        Mailbox entry;
        entry.name = name;
        entry.noSelect = box.noSelect;
        entry.trash = box.trash;
        const qsizetype cut = box.delimiter != 0 ? name.lastIndexOf(box.delimiter) : -1;
        // For "A/B", cut is 1: the parent is the id of "A" and the leaf is "B". A name with no
        // delimiter, or one starting with it, hangs on the root.
        entry.parent = cut > 0 ? m_ids.idOf(name.left(cut)) : m_rootId;
        const QByteArray leaf = cut > 0 ? name.mid(cut + 1) : name;
        // A name that is not valid modified UTF-7 is shown as the server spelled it.
        entry.displayName = decodeModifiedUtf7(leaf).value_or(QString::fromUtf8(leaf));
        const OEId id = m_ids.idOf(name);
        // The UIDVALIDITY read before under the same id is kept, so a reload, as in trashFolder,
        // still detects renumbering of folders already read.
        if (const auto old = m_mailboxes.find(id); old != m_mailboxes.end()) {
            entry.uidValidity = old->second.uidValidity;
        }
        mailboxes.emplace(id, std::move(entry));
    }
    // Children in the order of their names, INBOX first as every mail program shows it.
    for (auto& [id, box] : mailboxes) {
        if (id != m_rootId) {
            // Every parent exists here because missing parents were added above; at() would throw
            // otherwise.
            mailboxes.at(box.parent).children.push_back(id);
        }
    }
    for (auto& [id, box] : mailboxes) {
        std::stable_sort(box.children.begin(), box.children.end(), [&mailboxes](OEId a, OEId b) {
            const Mailbox& x = mailboxes.at(a);
            const Mailbox& y = mailboxes.at(b);
            // Only a mailbox whose full name is INBOX matches, so "INBOX/Sub" is sorted by display
            // name like any other.
            const bool xInbox = x.name.compare("INBOX", Qt::CaseInsensitive) == 0;
            const bool yInbox = y.name.compare("INBOX", Qt::CaseInsensitive) == 0;
            if (xInbox != yInbox) {
                return xInbox;
            }
            return x.displayName.compare(y.displayName, Qt::CaseInsensitive) < 0;
        });
    }
    // The tree is replaced only at the end, so an exception while building it leaves the previous
    // tree in place.
    m_mailboxes = std::move(mailboxes);
}

const ImapStore::Mailbox& ImapStore::mailbox(OEId folderId) const
{
    const auto it = m_mailboxes.find(folderId);
    if (it == m_mailboxes.end()) {
        // Unlike GetFolder, which returns null, an unknown id throws here.
        throw StoreError("The folder no longer exists");
    }
    return it->second;
}

OEFolderPtr ImapStore::GetFolder(OEId folderId)
{
    if (m_mailboxes.count(folderId) == 0) {
        return nullptr;
    }
    return std::make_shared<ImapFolder>(shared_from_this(), folderId);
}

OEFolderPtr ImapStore::GetFirstFolder()
{
    return GetFolder(m_rootId);
}

void ImapStore::openMailbox(OEId folderId, bool writable)
{
    Mailbox& box = m_mailboxes.at(folderId);
    if (box.noSelect) {
        throw StoreError("The folder " + box.displayName.toStdString() + " holds no messages of its own");
    }
    // No command is sent when the mailbox is already open writable, or open at all when only
    // reading is wanted. An EXAMINEd mailbox needed for writing is SELECTed again.
    if (m_openFolder == folderId && (m_openWritable || !writable)) {
        return;
    }
    // Cleared before the command, so a failing SELECT or a UIDVALIDITY refusal leaves no mailbox
    // counted as open.
    m_openFolder = 0;
    const SelectedMailbox selected = writable ? m_connection->select(box.name) : m_connection->examine(box.name);
    if (!box.uidValidity) {
        box.uidValidity = selected.uidValidity;
    } else if (*box.uidValidity != selected.uidValidity) {
        // The server numbered the folder anew: every UID read before may now name another message. Not counted as
        // open, so that every later use of the folder is refused the same way.
        throw StoreError("The folder " + box.displayName.toStdString()
                         + " was renumbered on the server (UIDVALIDITY changed) since it was read; search again");
    }
    m_openFolder = folderId;
    m_openWritable = writable;
}

std::vector<MessageInfo> ImapStore::listMessages(OEId folderId)
{
    if (mailbox(folderId).noSelect) {
        // A mailbox that cannot be selected lists as empty without any command.
        return {};
    }
    openMailbox(folderId, false);
    std::vector<MessageInfo> infos = m_connection->fetchInfo({});
    m_listedFolder = folderId;
    // The lower_bound searches in listedMessage and messageBytes need this listing in ascending
    // UID order.
    m_listed = infos;
    // Prefetched bytes and remembered subjects belong to the previous listing, so they are dropped
    // with it.
    m_fetched.clear();
    m_subjects.clear();
    return infos;
}

std::optional<MessageInfo> ImapStore::listedMessage(OEId folderId, std::uint32_t uid) const
{
    if (m_listedFolder != folderId) {
        return std::nullopt;
    }
    const auto listed = std::lower_bound(m_listed.begin(), m_listed.end(), uid,
                                         [](const MessageInfo& info, std::uint32_t value) { return info.uid < value; });
    if (listed == m_listed.end() || listed->uid != uid) {
        return std::nullopt;
    }
    return *listed;
}

void ImapStore::rememberSubject(OEId folderId, std::uint32_t uid, const QString& subject)
{
    // Subjects are remembered only for the folder last listed, and that listing clears them.
    if (m_listedFolder == folderId) {
        m_subjects.insert_or_assign(uid, subject);
    }
}

std::optional<QString> ImapStore::rememberedSubject(OEId folderId, std::uint32_t uid) const
{
    const auto it = m_subjects.find(uid);
    if (m_listedFolder != folderId || it == m_subjects.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<MessageInfo> ImapStore::findMessage(OEId folderId, std::uint32_t uid)
{
    if (mailbox(folderId).noSelect) {
        return std::nullopt;
    }
    openMailbox(folderId, false);
    const std::vector<MessageInfo> infos = m_connection->fetchInfo({ uid });
    for (const MessageInfo& info : infos) {
        // Only the entry carrying the asked UID counts as the answer.
        if (info.uid == uid) {
            return info;
        }
    }
    return std::nullopt;
}

QByteArray ImapStore::messageBytes(OEId folderId, std::uint32_t uid, bool headerOnly, bool batch)
{
    if (const auto it = m_fetched.find(uid);
        m_listedFolder == folderId && it != m_fetched.end() && (!m_fetchedHeaderOnly || headerOnly)) {
        QByteArray bytes = std::move(it->second);
        m_fetched.erase(it);
        return bytes;
    }
    openMailbox(folderId, false);
    std::vector<std::uint32_t> wanted { uid };
    const auto listed = std::lower_bound(m_listed.begin(), m_listed.end(), uid,
                                         [](const MessageInfo& info, std::uint32_t value) { return info.uid < value; });
    const bool inListing = m_listedFolder == folderId && listed != m_listed.end() && listed->uid == uid;
    // The size cap applies only when the size is known from the listing and the whole message is
    // wanted.
    if (inListing && !headerOnly && listed->size > kMaxMessageBytes) {
        throw StoreError("The message is too large to read (" + std::to_string(listed->size) + " bytes)");
    }
    if (batch && inListing) {
        // The messages that follow in the listing come along in the same command: one round trip for many.
        qint64 bytes = headerOnly ? 0 : listed->size;
        // The batch is bounded by m_batchCount UIDs and m_batchBytes in total, and it stops at the
        // first message that is too large or that would overflow the total. For example, with a 10
        // MB budget: 4 MB, then 5 MB (9 MB), then a 2 MB message would make 11 MB, so it stops.
        // Header-only batches count no bytes, so only the count limits them.
        for (auto next = listed + 1; next != m_listed.end() && static_cast<int>(wanted.size()) < m_batchCount; ++next) {
            if (!headerOnly && (next->size > kMaxMessageBytes || bytes + next->size > m_batchBytes)) {
                break;
            }
            bytes += headerOnly ? 0 : next->size;
            wanted.push_back(next->uid);
        }
    }
    std::vector<MessageBytes> fetched = m_connection->fetchBytes(wanted, headerOnly);
    if (wanted.size() > 1) {
        // A lone fetch (a group's first message, the preview) leaves the batch the walk is going through alone.
        m_fetched.clear();
        // This records whether the kept batch holds headers only, which the check at the top of
        // messageBytes uses.
        m_fetchedHeaderOnly = headerOnly;
    }
    QByteArray found;
    bool have = false;
    for (MessageBytes& message : fetched) {
        if (message.uid == uid) {
            found = std::move(message.bytes);
            have = true;
        } else if (m_listedFolder == folderId) {
            m_fetched.emplace(message.uid, std::move(message.bytes));
        }
    }
    if (!have) {
        throw StoreError("The message no longer exists on the server");
    }
    return found;
}

bool ImapStore::stillPresent(OEId folderId, std::uint32_t uid)
{
    try {
        // openMailbox throws when the folder was renumbered: a UID of another numbering is no survivor.
        // A message marked deleted is gone at the next expunge of any mail program: it is no kept copy.
        const std::optional<MessageInfo> info = findMessage(folderId, uid);
        return info && !info->deleted;
    } catch (const std::exception&) {
        return false;
    }
}

MessageFlags ImapStore::messageFlags(OEId folderId, std::uint32_t uid)
{
    const std::optional<MessageInfo> info = findMessage(folderId, uid);
    if (!info) {
        throw StoreError("The message no longer exists on the server");
    }
    return info->flags;
}

void ImapStore::addMessageFlags(OEId folderId, std::uint32_t uid, MessageFlags flags)
{
    // A UIDVALIDITY must already be recorded, so that a renumbering since the folder was read is
    // caught by openMailbox.
    if (!mailbox(folderId).uidValidity) {
        throw StoreError("The folder was not read in this session; search it first");
    }
    // Selected for writing; openMailbox refuses a folder renumbered since it was read, whose UID may name another
    // message.
    openMailbox(folderId, true);
    // findMessage's read-only open does nothing here, since the mailbox is already open for
    // writing.
    if (!findMessage(folderId, uid)) {
        throw StoreError("The message no longer exists on the server");
    }
    m_connection->addFlags({ uid }, flags);
}

bool ImapStore::IsTrashFolder(OEId folderId)
{
    const auto it = m_mailboxes.find(folderId);
    return it != m_mailboxes.end() && it->second.trash;
}

OEId ImapStore::trashFolder()
{
    // First choice: a mailbox the server marks as trash that can be selected, taken in id order.
    for (const auto& [id, box] : m_mailboxes) {
        if (box.trash && !box.noSelect) {
            return id;
        }
    }
    // Next, a selectable top-level mailbox named "Deleted Items", then one named "Trash", compared
    // case-insensitively by display name.
    for (const char* wanted : { "Deleted Items", "Trash" }) {
        for (const auto& [id, box] : m_mailboxes) {
            if (!box.noSelect && box.parent == m_rootId
                && box.displayName.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0) {
                return id;
            }
        }
    }
    m_connection->create("Deleted Items");
    // The tree is reloaded so the new mailbox gets an id; folders already read keep their
    // UIDVALIDITY by id.
    loadMailboxes();
    const OEId id = m_ids.idOf("Deleted Items");
    if (id == 0 || m_mailboxes.count(id) == 0) {
        throw StoreError("The new Deleted Items folder does not appear on the server");
    }
    return id;
}

std::vector<RemovalOutcome> ImapStore::removeMessages(OEId folderId, const std::vector<PlannedRemoval>& plan, int flag,
                                                      RemovalContext& context)
{
    std::vector<RemovalOutcome> outcomes(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        // There is one outcome per plan entry, in plan order, so callers can pair them by index.
        outcomes[i].id = plan[i].id;
    }
    if (plan.empty()) {
        return outcomes; // nothing to select, and no Deleted Items to create for nothing
    }
    std::vector<bool> wanted(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        // Entries the context no longer wants are skipped below and are settled only by failAll.
        wanted[i] = context.stillWanted(plan[i].id);
    }
    auto failAll = [&outcomes, &wanted](const QString& reason) {
        failUnsettled(outcomes, wanted, reason);
        return outcomes;
    };
    const bool hasMove = m_connection->hasCapability("MOVE");
    // An expunge is needed when deleting outright (flag != 0) or when there is no MOVE, so the
    // message must be copied and then expunged.
    const bool needsExpunge = flag != 0 || !hasMove;
    if (needsExpunge && !m_connection->hasCapability("UIDPLUS")) {
        return failAll(QStringLiteral(
            "the server does not offer UIDPLUS, so it cannot expunge single messages by UID; a plain EXPUNGE would "
            "also remove every other message someone marked deleted in the folder, so nothing was removed"));
    }
    OEId trash = 0;
    try {
        if (flag == 0) {
            trash = trashFolder();
            // flag 0 moves to the trash, which makes no sense for messages already in it.
            if (trash == folderId) {
                return failAll(QStringLiteral("the message is in Deleted Items already"));
            }
        }
        if (!mailbox(folderId).uidValidity) {
            return failAll(QStringLiteral("the folder was not read in this session; search it first"));
        }
        openMailbox(folderId, true);
    } catch (const std::exception& error) {
        return failAll(text(error));
    }
    // The prefetched bytes are dropped because the messages in this mailbox are about to change.
    m_fetched.clear();
    std::map<std::uint32_t, std::size_t> byUid; // into the plan
    std::vector<std::uint32_t> pending;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!wanted[i]) {
            continue;
        }
        RemovalOutcome& outcome = outcomes[i];
        if (outcome.id <= 0 || outcome.id > OEId(std::numeric_limits<std::uint32_t>::max())) {
            outcome.state = RemovalOutcome::State::Failed;
            outcome.reason = QStringLiteral("not a message identifier of this store");
            continue;
        }
        const auto uid = static_cast<std::uint32_t>(outcome.id);
        // A repeated UID keeps its first plan entry; later duplicates fail without being sent.
        if (byUid.emplace(uid, i).second) {
            pending.push_back(uid);
        } else {
            outcome.state = RemovalOutcome::State::Failed;
            outcome.reason = QStringLiteral("the message was asked for twice");
        }
    }
    // The UIDs go in slices of kRemovalChunk, e.g. 250 UIDs as 0-99, 100-199 and 200-249, and stop
    // is asked before each slice.
    for (std::size_t from = 0; from < pending.size(); from += kRemovalChunk) {
        if (context.stop()) {
            break;
        }
        const std::vector<std::uint32_t> chunk(
            pending.begin() + static_cast<std::ptrdiff_t>(from),
            pending.begin() + static_cast<std::ptrdiff_t>(std::min(pending.size(), from + kRemovalChunk)));
        removeChunk(folderId, chunk, flag, trash, plan, byUid, outcomes, context);
        // After the connection is lost, the entries still not tried get the interruption text as
        // their reason, and no further chunk is sent.
        if (m_connection->lost()) {
            for (RemovalOutcome& outcome : outcomes) {
                if (outcome.state == RemovalOutcome::State::NotTried) {
                    outcome.reason = interruption();
                }
            }
            break;
        }
    }
    return outcomes;
}

void ImapStore::removeChunk(OEId folderId, const std::vector<std::uint32_t>& uids, int flag, OEId trash,
                            const std::vector<PlannedRemoval>& plan, const std::map<std::uint32_t, std::size_t>& byUid,
                            std::vector<RemovalOutcome>& outcomes, RemovalContext& context)
{
    auto settle = [&outcomes, &byUid](std::uint32_t uid, RemovalOutcome::State state, const QString& reason) {
        outcomes[byUid.at(uid)].state = state;
        outcomes[byUid.at(uid)].reason = reason;
    };
    std::vector<std::uint32_t> present;
    std::set<std::uint32_t> flaggedBefore;
    try {
        // Each UID must still be there, under the numbering it was read with (openMailbox checked that).
        for (const MessageInfo& info : m_connection->fetchInfo(uids)) {
            present.push_back(info.uid);
            if (info.deleted) {
                flaggedBefore.insert(info.uid);
            }
        }
    } catch (const std::exception& error) {
        for (const std::uint32_t uid : uids) {
            settle(uid, RemovalOutcome::State::Failed, text(error));
        }
        return;
    }
    for (const std::uint32_t uid : uids) {
        if (std::find(present.begin(), present.end(), uid) == present.end()) {
            settle(uid, RemovalOutcome::State::Failed, QStringLiteral("the message no longer exists on the server"));
        }
    }
    if (present.empty()) {
        return;
    }
    // With MOVE and flag 0, messages go to the trash in one command and are never marked here.
    const bool move = flag == 0 && m_connection->hasCapability("MOVE");
    QString refusal;
    bool flagged = false;
    std::vector<std::uint32_t> going;
    try {
        // Kept copies in other mailboxes are asked first, before anything here is marked: asking opens their mailbox
        // on this connection, and our marks must never wait in a mailbox we have left.
        const std::set<std::uint32_t> livesElsewhere = withKeptCopiesElsewhere(folderId, present, plan, byUid, context);
        // Marked first, then the kept copies here are looked at: a kept copy another client expunges before our mark
        // is seen gone by the fetch that follows it. A move cannot be marked first; its check comes right before it.
        if (!move) {
            flagged = true;
            m_connection->storeDeletedFlag(present, true);
        }
        going = withLiveKeptCopies(folderId, present, plan, byUid, livesElsewhere);
        std::vector<std::uint32_t> staying;
        for (const std::uint32_t uid : present) {
            if (std::find(going.begin(), going.end(), uid) == going.end()) {
                settle(uid, RemovalOutcome::State::Kept, keptCopyGoneText());
                // Only messages this code marked are unmarked again; a mark someone else set
                // stays.
                if (flaggedBefore.count(uid) == 0) {
                    staying.push_back(uid);
                }
            }
        }
        if (flagged && !staying.empty()) {
            m_connection->storeDeletedFlag(staying, false);
        }
        if (!going.empty()) {
            // trash is 0 only when flag != 0, and then the name is not used, since only move and
            // copy need it.
            const QByteArray trashName = trash != 0 ? mailbox(trash).name : QByteArray();
            if (move) {
                m_connection->uidMove(going, trashName);
            } else {
                if (flag == 0) {
                    m_connection->uidCopy(going, trashName);
                }
                // Exactly these UIDs: a plain EXPUNGE would take whatever else is marked deleted.
                m_connection->uidExpunge(going);
            }
        }
    } catch (const std::exception& error) {
        refusal = text(error);
        if (going.empty()) {
            going = present; // not known how far it went: each is settled by what the server holds below
        }
    }
    // What the server now holds decides each outcome, whatever the commands answered.
    std::set<std::uint32_t> remaining;
    try {
        openMailbox(folderId, true); // the UIDs mean something only in this mailbox, under this numbering
        for (const MessageInfo& info : m_connection->fetchInfo(present)) {
            remaining.insert(info.uid);
        }
        // Every message that is still there and was marked here is unmarked, including those the
        // server refused to remove.
        if (flagged) {
            std::vector<std::uint32_t> unflag;
            for (const std::uint32_t uid : remaining) {
                if (flaggedBefore.count(uid) == 0) {
                    unflag.push_back(uid);
                }
            }
            m_connection->storeDeletedFlag(unflag, false);
        }
    } catch (const std::exception& error) {
        // Not known what became of them: none is reported as removed.
        for (const std::uint32_t uid : going) {
            settle(uid, RemovalOutcome::State::Failed,
                   QStringLiteral("%1; whether the server removed it is not known").arg(text(error)));
        }
        return;
    }
    for (const std::uint32_t uid : going) {
        if (remaining.count(uid) == 0) {
            settle(uid, RemovalOutcome::State::Removed, QString());
        } else {
            QString reason = refusal.isEmpty() ? QStringLiteral("the server kept the message") : refusal;
            // In the copy-then-expunge path the copy may have succeeded before the expunge failed.
            if (flag == 0 && !move && flagged) {
                reason += QStringLiteral(" (a copy may already be in Deleted Items)");
            }
            settle(uid, RemovalOutcome::State::Failed, reason);
        }
    }
}

std::set<std::uint32_t> ImapStore::withKeptCopiesElsewhere(OEId folderId, const std::vector<std::uint32_t>& uids,
                                                           const std::vector<PlannedRemoval>& plan,
                                                           const std::map<std::uint32_t, std::size_t>& byUid,
                                                           RemovalContext& context)
{
    std::set<std::uint32_t> lives;
    bool asked = false;
    // For each UID, the context is asked about its kept copies in other mailboxes, stopping at the
    // first that lives.
    for (const std::uint32_t uid : uids) {
        for (const MessageRef& ref : plan[byUid.at(uid)].kept) {
            if (ref.folder != folderId) {
                asked = true;
                if (context.keptElsewhere(ref)) {
                    lives.insert(uid);
                    break;
                }
            }
        }
    }
    if (asked) {
        // The mailbox is opened for writing again only if the context was asked, since only asking
        // can have switched mailboxes.
        openMailbox(folderId, true); // asking may have opened another mailbox on this connection
    }
    return lives;
}

std::vector<std::uint32_t> ImapStore::withLiveKeptCopies(OEId folderId, const std::vector<std::uint32_t>& uids,
                                                         const std::vector<PlannedRemoval>& plan,
                                                         const std::map<std::uint32_t, std::size_t>& byUid,
                                                         const std::set<std::uint32_t>& livesElsewhere)
{
    // One fetch of every kept copy in this mailbox: present and not marked deleted by anyone. A copy marked
    // deleted is no copy: the next expunge of any mail program takes it.
    std::vector<std::uint32_t> keptHere;
    for (const std::uint32_t uid : uids) {
        for (const MessageRef& ref : plan[byUid.at(uid)].kept) {
            // A kept copy that is itself being removed in this run, in any chunk, is left out, so
            // it cannot protect another message.
            if (ref.folder == folderId && ref.message > 0
                && ref.message <= OEId(std::numeric_limits<std::uint32_t>::max())
                && byUid.count(static_cast<std::uint32_t>(ref.message)) == 0) {
                keptHere.push_back(static_cast<std::uint32_t>(ref.message));
            }
        }
    }
    std::sort(keptHere.begin(), keptHere.end());
    keptHere.erase(std::unique(keptHere.begin(), keptHere.end()), keptHere.end());
    std::set<std::uint32_t> live;
    if (!keptHere.empty()) {
        for (const MessageInfo& info : m_connection->fetchInfo(keptHere)) {
            if (!info.deleted) {
                live.insert(info.uid);
            }
        }
    }
    std::vector<std::uint32_t> going;
    for (const std::uint32_t uid : uids) {
        const PlannedRemoval& planned = plan[byUid.at(uid)];
        // A message goes when it has no kept copies, or when a copy elsewhere lives, or when a
        // copy in this mailbox is present and not marked deleted. For example, with kept copy UID
        // 7 here, the message goes if 7 is present and unmarked and stays if 7 is marked deleted.
        bool lives = planned.kept.empty() || livesElsewhere.count(uid) != 0;
        for (const MessageRef& ref : planned.kept) {
            if (!lives && ref.folder == folderId && live.count(static_cast<std::uint32_t>(ref.message)) != 0) {
                lives = true;
            }
        }
        if (lives) {
            going.push_back(uid);
        }
    }
    return going;
}

} // namespace velmora
