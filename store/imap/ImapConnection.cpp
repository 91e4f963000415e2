/*
 * Wraps one libetpan IMAP session. The constructor connects, checks the server certificate for TLS
 * and STARTTLS before any login, logs in and reads the capabilities. Each command method then
 * calls ensureUsable, builds libetpan request objects, sends one command and passes the result to
 * check. check counts every answered command in a process-wide counter and turns failures into
 * ImapError, marking the connection lost when the stream failed so that later commands throw at
 * once and the destructor skips LOGOUT. UID lists become compact sets through uidSet, and fetch
 * results are walked attribute by attribute into plain structs.
 */
#include "ImapConnection.h"

#include "CertificateCheck.h"
#include "EtpanLibrary.h"

#include <libetpan/libetpan.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace velmora {
namespace {

    // Shared by all connections and counted in check, so refused and failed commands count as well
    // as successful ones; relaxed ordering suffices for a plain tally.
    std::atomic<std::uint64_t> commandsAnswered { 0 };

    // A UID set in as few ranges as the UIDs allow, so that a command stays short.
    mailimap_set* uidSet(std::vector<std::uint32_t> uids)
    {
        // libetpan writes * as 0, so 1:0 asks for every message. Only fetchInfo lets an empty list
        // reach here; every other caller returns first.
        if (uids.empty()) {
            return mailimap_set_new_interval(1, 0); // 1:*
        }
        // Sorting and dropping duplicates lets runs be found in one pass: {9, 3, 5, 4, 3, 7}
        // becomes {3, 4, 5, 7, 9} and then the intervals 3:5, 7:7 and 9:9.
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
        mailimap_set* set = mailimap_set_new_empty();
        std::size_t i = 0;
        while (i < uids.size()) {
            std::size_t j = i;
            while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) {
                ++j;
            }
            mailimap_set_add_interval(set, uids[i], uids[j]);
            i = j + 1;
        }
        return set;
    }

    struct SetFree
    {
        void operator()(mailimap_set* set) const { mailimap_set_free(set); }
    };
    using SetPtr = std::unique_ptr<mailimap_set, SetFree>;

    struct FetchTypeFree
    {
        void operator()(mailimap_fetch_type* type) const { mailimap_fetch_type_free(type); }
    };

    struct FetchListFree
    {
        void operator()(clist* list) const { mailimap_fetch_list_free(list); }
    };

    // Returns an invalid QDateTime for a missing date, otherwise the same instant in UTC.
    QDateTime toDateTime(const mailimap_date_time* date)
    {
        if (!date) {
            return {};
        }
        // The zone is given as a signed hhmm number.
        const int zone = date->dt_zone;
        // For -0530 the number is -530, whose absolute value is 530. That gives 5 hours and 30
        // minutes, or 19800 seconds, and the sign makes the offset -19800.
        const int sign = zone < 0 ? -1 : 1;
        const int offsetSeconds = sign * ((std::abs(zone) / 100) * 3600 + (std::abs(zone) % 100) * 60);
        const QDateTime local(QDate(date->dt_year, date->dt_month, date->dt_day),
                              QTime(date->dt_hour, date->dt_min, date->dt_sec), Qt::OffsetFromUTC, offsetSeconds);
        return local.toUTC();
    }

    // Calls visit with each FETCH response of the list, in the order the list holds them.
    template <typename Visit> void forEachAttribute(clist* fetched, Visit&& visit)
    {
        for (clistiter* it = clist_begin(fetched); it; it = clist_next(it)) {
            auto* message = static_cast<mailimap_msg_att*>(clist_content(it));
            visit(message);
        }
    }

} // namespace

ImapConnection::ImapConnection(const ImapLocation& location, const QByteArray& password, int timeoutSeconds)
    : m_location(location)
{
    // Checked before any libetpan call here, because every later call goes through the forwarders,
    // which need the loaded table.
    if (const std::string& problem = etpanLoadError(); !problem.empty()) {
        throw ImapError("IMAP is not available: " + problem, false);
    }
    // No progress reporting: a zero rate and no callback.
    m_session = mailimap_new(0, nullptr);
    if (!m_session) {
        throw ImapError("Out of memory for an IMAP session", false);
    }
    mailimap_set_timeout(m_session, timeoutSeconds);
    // A throwing constructor never runs the destructor, so the session is freed here, without
    // LOGOUT, before the error goes on.
    try {
        connect(password);
    } catch (...) {
        mailimap_free(m_session);
        m_session = nullptr;
        throw;
    }
}

ImapConnection::~ImapConnection()
{
    if (!m_session) {
        return;
    }
    // LOGOUT is skipped on a lost connection, whose stream is already known to fail; the LOGOUT
    // result itself is ignored.
    if (!m_lost) {
        mailimap_logout(m_session);
    }
    mailimap_free(m_session);
}

// The certificate is verified before LOGIN, so the password goes only over a checked TLS link.
// Capabilities are read again after LOGIN so that hasCapability answers for the logged-in session.
// Any security setting other than Tls and StartTls logs in over the plain connection.
void ImapConnection::connect(const QByteArray& password)
{
    const QByteArray host = m_location.host.toUtf8();
    const std::string where = m_location.host.toStdString() + ":" + std::to_string(m_location.port);
    int result = 0;
    if (m_location.security == ImapSecurity::Tls) {
        // The callback hands the host to libetpan for TLS SNI. `host` lives in this frame, which
        // outlasts the call, and the const_cast only meets the library's char* parameter.
        result = mailimap_ssl_connect_with_callback(
            m_session, host.constData(), m_location.port,
            [](mailstream_ssl_context* context, void* name) {
                mailstream_ssl_set_server_name(context, static_cast<char*>(name));
            },
            const_cast<char*>(host.constData()));
    } else {
        result = mailimap_socket_connect(m_session, host.constData(), m_location.port);
    }
    // Both greetings count as connected, the usual one and a pre-authenticated one.
    // MAILIMAP_ERROR_SSL is singled out so that a failed handshake can be told apart from an
    // unreachable server.
    if (result != MAILIMAP_NO_ERROR_NON_AUTHENTICATED && result != MAILIMAP_NO_ERROR_AUTHENTICATED) {
        m_lost = true;
        throw ImapError("Cannot connect to the IMAP server " + where
                            + (result == MAILIMAP_ERROR_SSL ? " (the TLS handshake failed)" : ""),
                        true);
    }
    if (m_location.security == ImapSecurity::Tls) {
        verifyCertificate();
    } else if (m_location.security == ImapSecurity::StartTls) {
        // refreshCapabilities frees the data it gets back, so hasCapability relies on what the
        // session itself kept of this answer.
        refreshCapabilities();
        if (!hasCapability("STARTTLS")) {
            throw ImapError("The IMAP server " + where
                                + " does not offer STARTTLS; use imaps:// or, only on a trusted network, "
                                  "add ?tls=none to the address",
                            false);
        }
        // The STARTTLS result goes through check like any command, so a refusal throws before
        // verifyCertificate and LOGIN.
        check(mailimap_socket_starttls_with_callback(
                  m_session,
                  [](mailstream_ssl_context* context, void* name) {
                      mailstream_ssl_set_server_name(context, static_cast<char*>(name));
                  },
                  const_cast<char*>(host.constData())),
              "STARTTLS");
        verifyCertificate();
    }
    const QByteArray user = m_location.user.toUtf8();
    // QByteArray keeps its data null-terminated, as the C API needs for both strings.
    check(mailimap_login(m_session, user.constData(), password.constData()), "LOGIN");
    refreshCapabilities();
}

void ImapConnection::verifyCertificate()
{
    std::vector<QByteArray> chain;
    // The DER bytes are copied out before the library's chain is freed. With no chain,
    // checkServerCertificate gets an empty list and reports that no certificate came.
    if (carray* certificates = mailstream_get_certificate_chain(m_session->imap_stream)) {
        for (unsigned i = 0; i < carray_count(certificates); ++i) {
            const auto* der = static_cast<MMAPString*>(carray_get(certificates, i));
            chain.emplace_back(der->str, static_cast<qsizetype>(der->len));
        }
        mailstream_certificate_chain_free(certificates);
    }
    const QString problem = checkServerCertificate(chain, m_location.host);
    if (!problem.isEmpty()) {
        // Nothing has been sent yet: the password never reaches a server that could not prove who it is.
        m_lost = true;
        throw ImapError("Refused the IMAP server " + m_location.host.toStdString() + ": " + problem.toStdString(),
                        false);
    }
}

void ImapConnection::refreshCapabilities()
{
    // Only the CAPABILITY round trip matters here, so the returned data is freed at once.
    mailimap_capability_data* data = nullptr;
    check(mailimap_capability(m_session, &data), "CAPABILITY");
    mailimap_capability_data_free(data);
}

bool ImapConnection::hasCapability(const char* name)
{
    return mailimap_has_extension(m_session, name) != 0;
}

void ImapConnection::ensureUsable() const
{
    // Every command calls this first, so once m_lost is set no further request reaches the stream.
    if (m_lost) {
        throw ImapError("The connection to the IMAP server " + m_location.host.toStdString() + " was lost earlier",
                        true);
    }
}

std::uint64_t ImapConnection::roundTrips()
{
    return commandsAnswered.load();
}

void ImapConnection::check(int result, const char* what)
{
    commandsAnswered.fetch_add(1, std::memory_order_relaxed);
    if (result == MAILIMAP_NO_ERROR || result == MAILIMAP_NO_ERROR_AUTHENTICATED
        || result == MAILIMAP_NO_ERROR_NON_AUTHENTICATED) {
        return;
    }
    const std::string server = m_location.host.toStdString();
    // Stream, refused-connection and parse failures leave the session unusable, so they mark it
    // lost and report connectionLost. Any other result is the server saying no: the session stays
    // usable, and the server's response text is quoted when there is one.
    if (result == MAILIMAP_ERROR_STREAM || result == MAILIMAP_ERROR_CONNECTION_REFUSED
        || result == MAILIMAP_ERROR_PARSE) {
        m_lost = true;
        throw ImapError(
            std::string(what) + " failed: the connection to the IMAP server " + server
                + (result == MAILIMAP_ERROR_PARSE ? " was lost in the middle of an answer" : " was lost or timed out"),
            true);
    }
    const char* words = m_session->imap_response;
    std::string text = std::string(what) + " refused by the IMAP server " + server;
    if (words && *words) {
        text += ": " + std::string(words);
    }
    throw ImapError(text, false);
}

std::vector<MailboxInfo> ImapConnection::listMailboxes()
{
    ensureUsable();
    clist* found = nullptr;
    // The reference "" with the pattern "*" lists every mailbox at every level.
    check(mailimap_list(m_session, "", "*", &found), "LIST");
    std::vector<MailboxInfo> boxes;
    for (clistiter* it = clist_begin(found); it; it = clist_next(it)) {
        const auto* entry = static_cast<mailimap_mailbox_list*>(clist_content(it));
        MailboxInfo box;
        box.name = QByteArray(entry->mb_name);
        box.delimiter = entry->mb_delimiter;
        if (const mailimap_mbx_list_flags* flags = entry->mb_flag) {
            // \Noselect may come as the single selectability flag. The loop below also catches it,
            // and \NonExistent, among the other flags, compared in lowercase with or without the
            // backslash.
            box.noSelect = flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG
                && flags->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT;
            for (clistiter* f = clist_begin(flags->mbf_oflags); f; f = clist_next(f)) {
                const auto* flag = static_cast<mailimap_mbx_list_oflag*>(clist_content(f));
                if (flag->of_type != MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT || !flag->of_flag_ext) {
                    continue;
                }
                // Lowercased so that, for example, \Trash and \TRASH both mark the trash.
                const QByteArray name = QByteArray(flag->of_flag_ext).toLower();
                box.trash = box.trash || name == "trash" || name == "\\trash";
                // Some servers announce \NoSelect among the other flags, or \NonExistent.
                box.noSelect = box.noSelect || name == "noselect" || name == "\\noselect" || name == "nonexistent"
                    || name == "\\nonexistent";
            }
        }
        boxes.push_back(std::move(box));
    }
    mailimap_list_result_free(found);
    return boxes;
}

SelectedMailbox ImapConnection::examine(const QByteArray& mailbox)
{
    ensureUsable();
    check(mailimap_examine(m_session, mailbox.constData()), "EXAMINE");
    // The UID validity and the message count come from the selection info that libetpan fills
    // while the command is answered.
    return { m_session->imap_selection_info->sel_uidvalidity, m_session->imap_selection_info->sel_exists };
}

SelectedMailbox ImapConnection::select(const QByteArray& mailbox)
{
    ensureUsable();
    check(mailimap_select(m_session, mailbox.constData()), "SELECT");
    return { m_session->imap_selection_info->sel_uidvalidity, m_session->imap_selection_info->sel_exists };
}

void ImapConnection::create(const QByteArray& mailbox)
{
    ensureUsable();
    check(mailimap_create(m_session, mailbox.constData()), "CREATE");
}

// An empty `uids` asks for every message through uidSet's 1:*. The four attributes are requested
// together so that each FETCH response yields one complete MessageInfo.
std::vector<MessageInfo> ImapConnection::fetchInfo(const std::vector<std::uint32_t>& uids)
{
    ensureUsable();
    std::unique_ptr<mailimap_fetch_type, FetchTypeFree> type(mailimap_fetch_type_new_fetch_att_list_empty());
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_rfc822_size());
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_internaldate());
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_flags());
    const SetPtr set(uidSet(uids));
    clist* fetched = nullptr;
    check(mailimap_uid_fetch(m_session, set.get(), type.get(), &fetched), "UID FETCH");
    const std::unique_ptr<clist, FetchListFree> owner(fetched);
    std::vector<MessageInfo> infos;
    forEachAttribute(fetched, [&infos](mailimap_msg_att* message) {
        MessageInfo info;
        for (clistiter* it = clist_begin(message->att_list); it; it = clist_next(it)) {
            const auto* item = static_cast<mailimap_msg_att_item*>(clist_content(it));
            // FLAGS arrives as a dynamic item. \Seen and \Deleted set the bools, the four system
            // flags MessageFlags knows are copied, and any other flag is ignored.
            if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC) {
                // An empty FLAGS () comes without a list.
                if (!item->att_data.att_dyn || !item->att_data.att_dyn->att_list) {
                    continue;
                }
                for (clistiter* f = clist_begin(item->att_data.att_dyn->att_list); f; f = clist_next(f)) {
                    const auto* flag = static_cast<mailimap_flag_fetch*>(clist_content(f));
                    if (flag->fl_type != MAILIMAP_FLAG_FETCH_OTHER || !flag->fl_flag) {
                        continue;
                    }
                    info.seen = info.seen || flag->fl_flag->fl_type == MAILIMAP_FLAG_SEEN;
                    info.deleted = info.deleted || flag->fl_flag->fl_type == MAILIMAP_FLAG_DELETED;
                    switch (flag->fl_flag->fl_type) {
                    case MAILIMAP_FLAG_ANSWERED:
                        info.flags |= MessageFlags { MessageFlags::Replied };
                        break;
                    case MAILIMAP_FLAG_FLAGGED:
                        info.flags |= MessageFlags { MessageFlags::Flagged };
                        break;
                    case MAILIMAP_FLAG_SEEN:
                        info.flags |= MessageFlags { MessageFlags::Seen };
                        break;
                    case MAILIMAP_FLAG_DRAFT:
                        info.flags |= MessageFlags { MessageFlags::Draft };
                        break;
                    default:
                        break;
                    }
                }
                continue;
            }
            // UID, RFC822.SIZE and INTERNALDATE arrive as static items.
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || !item->att_data.att_static) {
                continue;
            }
            const mailimap_msg_att_static* att = item->att_data.att_static;
            switch (att->att_type) {
            case MAILIMAP_MSG_ATT_UID:
                info.uid = att->att_data.att_uid;
                break;
            case MAILIMAP_MSG_ATT_RFC822_SIZE:
                info.size = att->att_data.att_rfc822_size;
                break;
            case MAILIMAP_MSG_ATT_INTERNALDATE:
                info.internalDate = toDateTime(att->att_data.att_internal_date);
                break;
            default:
                break;
            }
        }
        // A response with no UID cannot be matched to a message, so it is dropped.
        if (info.uid != 0) {
            infos.push_back(info);
        }
    });
    // The server may answer in any order; sorting by UID gives the order the header promises.
    std::sort(infos.begin(), infos.end(), [](const MessageInfo& a, const MessageInfo& b) { return a.uid < b.uid; });
    return infos;
}

std::vector<MessageBytes> ImapConnection::fetchBytes(const std::vector<std::uint32_t>& uids, bool headerOnly)
{
    ensureUsable();
    // Unlike fetchInfo, an empty list sends nothing, so here it never means every message.
    if (uids.empty()) {
        return {};
    }
    std::unique_ptr<mailimap_fetch_type, FetchTypeFree> type(mailimap_fetch_type_new_fetch_att_list_empty());
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_uid());
    // PEEK: reading must never set \Seen.
    mailimap_fetch_type_new_fetch_att_list_add(
        type.get(),
        mailimap_fetch_att_new_body_peek_section(headerOnly ? mailimap_section_new_header()
                                                            : mailimap_section_new(nullptr)));
    const SetPtr set(uidSet(uids));
    clist* fetched = nullptr;
    check(mailimap_uid_fetch(m_session, set.get(), type.get(), &fetched), "UID FETCH");
    const std::unique_ptr<clist, FetchListFree> owner(fetched);
    std::vector<MessageBytes> messages;
    forEachAttribute(fetched, [&messages](mailimap_msg_att* message) {
        MessageBytes bytes;
        bool haveBody = false;
        for (clistiter* it = clist_begin(message->att_list); it; it = clist_next(it)) {
            const auto* item = static_cast<mailimap_msg_att_item*>(clist_content(it));
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || !item->att_data.att_static) {
                continue;
            }
            const mailimap_msg_att_static* att = item->att_data.att_static;
            if (att->att_type == MAILIMAP_MSG_ATT_UID) {
                bytes.uid = att->att_data.att_uid;
            } else if (att->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && att->att_data.att_body_section) {
                const mailimap_msg_att_body_section* section = att->att_data.att_body_section;
                // A null body part gives empty bytes but still counts as a body. A response with
                // no body section or no UID is dropped.
                bytes.bytes = section->sec_body_part
                    ? QByteArray(section->sec_body_part, static_cast<qsizetype>(section->sec_length))
                    : QByteArray();
                haveBody = true;
            }
        }
        if (bytes.uid != 0 && haveBody) {
            messages.push_back(std::move(bytes));
        }
    });
    return messages;
}

void ImapConnection::storeDeletedFlag(const std::vector<std::uint32_t>& uids, bool set)
{
    ensureUsable();
    if (uids.empty()) {
        return; // an empty set would mean every message
    }
    // The list is not freed on its own: it belongs to `change`, and freeing `change` releases it.
    mailimap_flag_list* flags = mailimap_flag_list_new_empty();
    mailimap_flag_list_add(flags, mailimap_flag_new_deleted());
    mailimap_store_att_flags* change = set ? mailimap_store_att_flags_new_add_flags_silent(flags)
                                           : mailimap_store_att_flags_new_remove_flags_silent(flags);
    const SetPtr uidsSet(uidSet(uids));
    // `change` is freed before check, which may throw and would otherwise leak it.
    const int result = mailimap_uid_store(m_session, uidsSet.get(), change);
    mailimap_store_att_flags_free(change);
    check(result, "UID STORE");
}

void ImapConnection::addFlags(const std::vector<std::uint32_t>& uids, MessageFlags flags)
{
    ensureUsable();
    if (uids.empty() || flags.isEmpty()) {
        return; // an empty set would mean every message
    }
    mailimap_flag_list* list = mailimap_flag_list_new_empty();
    // Each of the four system flags MessageFlags can carry is mapped to its IMAP flag; no other
    // flag is sent.
    if (flags.has(MessageFlags::Replied)) {
        mailimap_flag_list_add(list, mailimap_flag_new_answered());
    }
    if (flags.has(MessageFlags::Flagged)) {
        mailimap_flag_list_add(list, mailimap_flag_new_flagged());
    }
    if (flags.has(MessageFlags::Seen)) {
        mailimap_flag_list_add(list, mailimap_flag_new_seen());
    }
    if (flags.has(MessageFlags::Draft)) {
        mailimap_flag_list_add(list, mailimap_flag_new_draft());
    }
    mailimap_store_att_flags* change = mailimap_store_att_flags_new_add_flags_silent(list);
    const SetPtr uidsSet(uidSet(uids));
    const int result = mailimap_uid_store(m_session, uidsSet.get(), change);
    mailimap_store_att_flags_free(change);
    check(result, "UID STORE");
}

void ImapConnection::uidExpunge(const std::vector<std::uint32_t>& uids)
{
    ensureUsable();
    if (uids.empty()) {
        return; // an empty set would mean every message
    }
    const SetPtr set(uidSet(uids));
    // UID EXPUNGE removes only the listed UIDs that carry \Deleted, not every deleted message of
    // the mailbox.
    check(mailimap_uid_expunge(m_session, set.get()), "UID EXPUNGE");
}

void ImapConnection::uidMove(const std::vector<std::uint32_t>& uids, const QByteArray& mailbox)
{
    ensureUsable();
    if (uids.empty()) {
        return;
    }
    const SetPtr set(uidSet(uids));
    // An empty list returns before uidSet, which would otherwise turn it into 1:* and move the
    // whole mailbox.
    check(mailimap_uid_move(m_session, set.get(), mailbox.constData()), "UID MOVE");
}

void ImapConnection::uidCopy(const std::vector<std::uint32_t>& uids, const QByteArray& mailbox)
{
    ensureUsable();
    if (uids.empty()) {
        return;
    }
    const SetPtr set(uidSet(uids));
    // As in uidMove, the early return keeps an empty list from becoming every message.
    check(mailimap_uid_copy(m_session, set.get(), mailbox.constData()), "UID COPY");
}

} // namespace velmora
