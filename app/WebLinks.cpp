/*
 * Finds the user manual and returns it as a file URL, trying the copy beside the program, then the
 * installed location, then the source tree.
 */
#include "WebLinks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

namespace velmora::links {

QString manualPage()
{
    const QStringList candidates = {
        QCoreApplication::applicationDirPath() + QStringLiteral("/../" VELMORA_MANUAL_RELATIVE),
        QStringLiteral(VELMORA_MANUAL_INSTALLED),
        QStringLiteral(VELMORA_MANUAL_SOURCE),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            return QUrl::fromLocalFile(QFileInfo(candidate).canonicalFilePath()).toString();
        }
    }
    // When none of the copies exists, the installed location is returned anyway.
    return QUrl::fromLocalFile(candidates[1]).toString();
}

} // namespace velmora::links
