/*
 * Builds the HTML header block shown above a message preview and places it in the message's HTML.
 * previewHeaderBlock adds one table row for each non-empty header and one listing the attachments.
 * withPreviewHeader inserts that block just after the opening body tag, or in front of the whole
 * text when none is found.
 */
#include "detection/PreviewHeader.h"

#include <QRegularExpression>

namespace velmora {

QString attachmentSizeText(qint64 bytes, const QLocale& locale)
{
    // Sizes use 1024-byte units. Kilobytes round to the nearest: 1536 bytes give (1536+512)/1024 =
    // 2 KB. Megabytes show one decimal in the locale's format.
    if (bytes < 1024) {
        return QStringLiteral("%1 bytes").arg(bytes);
    }
    if (bytes < 1024 * 1024) {
        return QStringLiteral("%1 KB").arg((bytes + 512) / 1024);
    }
    return QStringLiteral("%1 MB").arg(locale.toString(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1));
}

QString previewHeaderBlock(const MessageHeaders& headers, const QLocale& locale)
{
    QString rows;
    const auto add = [&rows](const QString& label, const QString& value) {
        // Empty values add no row. The value is HTML-escaped; the fixed label is not.
        if (!value.isEmpty()) {
            rows += QStringLiteral("<tr><td valign=\"top\"><b>%1:</b></td><td>%2</td></tr>")
                        .arg(label, value.toHtmlEscaped());
        }
    };
    add(QStringLiteral("From"), headers.from);
    add(QStringLiteral("To"), headers.to);
    add(QStringLiteral("Cc"), headers.cc);
    if (headers.date.isValid()) {
        add(QStringLiteral("Date"), locale.toString(headers.date, QLocale::LongFormat));
    }
    add(QStringLiteral("Subject"), headers.subject);
    if (!headers.attachments.empty()) {
        QStringList files;
        for (const MessageAttachment& file : headers.attachments) {
            files << QStringLiteral("%1 (%2)").arg(file.name, attachmentSizeText(file.size, locale));
        }
        add(QStringLiteral("Attachments"), files.join(QStringLiteral("; ")));
    }
    // With no rows the block is empty, and withPreviewHeader hands back the html unchanged.
    if (rows.isEmpty()) {
        return {};
    }
    return QStringLiteral("<table cellspacing=\"0\" cellpadding=\"2\" width=\"100%\" bgcolor=\"#eef2f7\">") + rows
        + QStringLiteral("</table><hr>");
}

QString withPreviewHeader(const QString& html, const MessageHeaders& headers, const QLocale& locale)
{
    const QString block = previewHeaderBlock(headers, locale);
    if (block.isEmpty()) {
        return html;
    }
    // Matches the first body start tag in any case, with any attributes; \b keeps longer tag names
    // such as <bodyx> from matching.
    static const QRegularExpression body(QStringLiteral("<body\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = body.match(html);
    if (match.hasMatch()) {
        QString result = html;
        result.insert(match.capturedEnd(), block);
        return result;
    }
    return block + html;
}

} // namespace velmora
