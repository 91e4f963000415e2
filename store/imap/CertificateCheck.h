#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace velmora {

// Checks a server's certificate chain (DER, the server's own first) against the system's trusted authorities,
// plus the PEM file named by VELMORA_IMAP_CA_FILE when set, and checks that it names `host`. Returns an empty
// text when the chain is good, else why it is not.
QString checkServerCertificate(const std::vector<QByteArray>& chain, const QString& host);

} // namespace velmora
