#pragma once

#include "detection/MessageComparison.h"

#include <QLocale>
#include <QString>

namespace velmora {

// The comparison as one HTML page: the summary and the verdict of each chosen field, then the two messages side
// by side (headers, attachments, text), differences highlighted. Every text from a message is escaped.
QString comparisonHtml(const MessageComparison& comparison, const QString& firstTitle, const QString& secondTitle,
                       const QLocale& locale);

} // namespace velmora
