#pragma once

#include "store/MessageFlags.h"

#include "ImapLocation.h"
#include "store/OETypes.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <vector>

struct mailimap;

namespace velmora {

// A failure of the server or of the connection, in the server's words where it gave any.
class ImapError : public StoreError
{
public:
    ImapError(const std::string& text, bool connectionLost)
        : StoreError(text)
        , m_connectionLost(connectionLost)
    {
    }
    bool connectionLost() const { return m_connectionLost; }

private:
    bool m_connectionLost;
};

// One mailbox as LIST gives it; the name in the protocol's own encoding (modified UTF-7).
struct MailboxInfo
{
    QByteArray name;
    char delimiter = 0;
    bool noSelect = false;
    bool trash = false; // the \Trash special use
};

struct MessageInfo
{
    std::uint32_t uid = 0;
    std::uint32_t size = 0;
    QDateTime internalDate;
    bool seen = false;
    bool deleted = false;
    MessageFlags flags; // \Answered, \Flagged, \Seen and \Draft
};

struct MessageBytes
{
    std::uint32_t uid = 0;
    QByteArray bytes;
};

struct SelectedMailbox
{
    std::uint32_t uidValidity = 0;
    std::uint32_t exists = 0;
};

// One logged-in IMAP session. Every command either does what it says or throws ImapError; after a lost
// connection every later command throws at once. Used from one thread at a time. The password is used for
// LOGIN and kept nowhere.
class ImapConnection
{
public:
    ImapConnection(const ImapLocation& location, const QByteArray& password, int timeoutSeconds = 60);
    ~ImapConnection();
    ImapConnection(const ImapConnection&) = delete;
    ImapConnection& operator=(const ImapConnection&) = delete;

    const ImapLocation& location() const { return m_location; }
    bool lost() const { return m_lost; }
    bool hasCapability(const char* name);
    // Commands sent and answered by every connection of this process so far: each one a round trip, as no
    // command is sent before the answer to the one before it.
    static std::uint64_t roundTrips();

    std::vector<MailboxInfo> listMailboxes();
    // EXAMINE (read-only: nothing can be marked read) or SELECT.
    SelectedMailbox examine(const QByteArray& mailbox);
    SelectedMailbox select(const QByteArray& mailbox);
    void create(const QByteArray& mailbox);

    // UID, RFC822.SIZE, INTERNALDATE and FLAGS of the messages with these UIDs (all when `uids` is empty),
    // in UID order. UIDs that do not exist are simply absent.
    std::vector<MessageInfo> fetchInfo(const std::vector<std::uint32_t>& uids);
    // BODY.PEEK[HEADER] or BODY.PEEK[] of these UIDs in one command; absent UIDs are absent.
    std::vector<MessageBytes> fetchBytes(const std::vector<std::uint32_t>& uids, bool headerOnly);

    void storeDeletedFlag(const std::vector<std::uint32_t>& uids, bool set);
    // UID STORE +FLAGS.SILENT with the system flags of `flags`; nothing else of the messages changes.
    void addFlags(const std::vector<std::uint32_t>& uids, MessageFlags flags);
    void uidExpunge(const std::vector<std::uint32_t>& uids);
    void uidMove(const std::vector<std::uint32_t>& uids, const QByteArray& mailbox);
    void uidCopy(const std::vector<std::uint32_t>& uids, const QByteArray& mailbox);

private:
    void connect(const QByteArray& password);
    void verifyCertificate();
    void refreshCapabilities();
    // Throws for a libetpan result other than success, naming `what` and quoting the server.
    void check(int result, const char* what);
    void ensureUsable() const;

    ImapLocation m_location;
    mailimap* m_session = nullptr;
    bool m_lost = false;
};

} // namespace velmora
