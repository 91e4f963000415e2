#include "ImapLocation.h"

#include <QUrl>
#include <QUrlQuery>

namespace velmora {

QString ImapLocation::display() const
{
    // StartTls and None share the imap scheme; None is told apart only by the tls=none query
    // below.
    const QString scheme = security == ImapSecurity::Tls ? QStringLiteral("imaps") : QStringLiteral("imap");
    QUrl url;
    url.setScheme(scheme);
    url.setUserName(user);
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    if (security == ImapSecurity::None) {
        url.setQuery(QStringLiteral("tls=none"));
    }
    return url.toString();
}

bool isImapAddress(const QString& text)
{
    // Only the prefix is checked, case-insensitively; whether the rest is valid is left to
    // parseImapLocation.
    return text.startsWith(QLatin1String("imap://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("imaps://"), Qt::CaseInsensitive);
}

std::optional<ImapLocation> parseImapLocation(const QString& text, QString& error)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        error = QStringLiteral("not a valid address: %1").arg(url.errorString());
        return std::nullopt;
    }
    ImapLocation location;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("imaps")) {
        location.security = ImapSecurity::Tls;
    } else if (scheme != QLatin1String("imap")) {
        error = QStringLiteral("the address must start with imap:// or imaps://");
        return std::nullopt;
    }
    if (!url.password().isEmpty()) {
        // Addresses end up in logs and settings; a password given in one would too.
        error = QStringLiteral("the address must not contain a password");
        return std::nullopt;
    }
    location.user = url.userName();
    location.host = url.host();
    if (location.user.isEmpty() || location.host.isEmpty()) {
        error = QStringLiteral("the address needs a user and a server: imap://USER@HOST[:PORT]/");
        return std::nullopt;
    }
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) {
        error = QStringLiteral("the address names a whole account; folders are chosen with --folder");
        return std::nullopt;
    }
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems()) {
        if (key == QLatin1String("tls") && value == QLatin1String("none")
            && location.security == ImapSecurity::StartTls) {
            location.security = ImapSecurity::None;
        } else {
            error = QStringLiteral("unknown address option %1=%2 (only tls=none, with imap://)").arg(key, value);
            return std::nullopt;
        }
    }
    const int defaultPort = location.security == ImapSecurity::Tls ? 993 : 143;
    const int port = url.port(defaultPort);
    // The range is checked before the narrowing cast, so an out-of-range port cannot wrap into a
    // valid-looking one.
    if (port <= 0 || port > 65535) {
        error = QStringLiteral("the port must be between 1 and 65535");
        return std::nullopt;
    }
    location.port = static_cast<std::uint16_t>(port);
    return location;
}

} // namespace velmora
