#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora::cli {

// The password of an IMAP account: from VELMORA_IMAP_PASSWORD, else the first line of `passwordFile` when one is
// named, else typed on the terminal without echo. Nothing with `error` set when none can be had.
std::optional<QByteArray> imapPassword(const QString& passwordFile, const QString& account, QString& error);

} // namespace velmora::cli
