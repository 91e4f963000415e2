#pragma once

#include "store/IOEMessage.h"

#include <QLocale>
#include <QString>

namespace velmora {

// The preview's header block: From, To, Cc, Date and Subject, then the attached files with their sizes, as an
// HTML table. Empty fields are left out; every text is escaped.
QString previewHeaderBlock(const MessageHeaders& headers, const QLocale& locale);

// `html` with the header block at the start of its body (or in front of it when it has no body tag).
QString withPreviewHeader(const QString& html, const MessageHeaders& headers, const QLocale& locale);

// "512 bytes", "3 KB", "1.4 MB".
QString attachmentSizeText(qint64 bytes, const QLocale& locale);

} // namespace velmora
