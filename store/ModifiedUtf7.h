#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora {

// IMAP's modified UTF-7 mailbox names (RFC 3501, 5.1.3), which Maildir++ folders and IMAP servers use for names
// outside ASCII: "Entw&APw-rfe" is "Entwürfe". Nothing when `name` is not valid modified UTF-7.
std::optional<QString> decodeModifiedUtf7(const QByteArray& name);
QByteArray encodeModifiedUtf7(const QString& name);

} // namespace velmora
