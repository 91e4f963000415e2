#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace velmora {

// How a connection to an IMAP server is protected.
enum class ImapSecurity {
    Tls, // imaps://: TLS from the first byte
    StartTls, // imap://: STARTTLS before anything else is said; a server without it is refused
    None, // imap://...?tls=none: plain text, only when the user asks for it
};

// Where an IMAP store is: imap://USER@HOST[:PORT]/ or imaps://USER@HOST[:PORT]/. A password never appears in it.
struct ImapLocation
{
    QString user;
    QString host;
    std::uint16_t port = 0;
    ImapSecurity security = ImapSecurity::StartTls;

    // The address as shown to the user and written to logs; never carries a password.
    QString display() const;
};

// Whether `text` names an IMAP store at all (so a caller can tell it from a directory).
bool isImapAddress(const QString& text);
// The location `text` names, or nothing with `error` set.
std::optional<ImapLocation> parseImapLocation(const QString& text, QString& error);

} // namespace velmora
