/*
 * Turns the version macros the build was configured with into the strings the program shows.
 * Either macro falls back when the build left it undefined: the version becomes an empty string,
 * and the text becomes the plain version.
 */
#include "Version.h"

#include <QStringList>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION ""
#endif
#ifndef VELMORA_VERSION_TEXT
#define VELMORA_VERSION_TEXT VELMORA_VERSION
#endif

namespace velmora {

QString shortVersion(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() < 3) {
        return {};
    }
    QStringList numbers;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // Any part that is not a number makes the whole result empty, as "x" does in "1.2.x",
        // while "01" comes back as "1" through QString::number.
        const uint value = parts[i].toUInt(&ok, 10);
        if (!ok) {
            return {};
        }
        numbers << QString::number(value);
    }
    return numbers.join(QLatin1Char('.'));
}

QString GetAppVersion()
{
    return shortVersion(QStringLiteral(VELMORA_VERSION));
}

QString versionText()
{
    return QStringLiteral(VELMORA_VERSION_TEXT);
}

} // namespace velmora
