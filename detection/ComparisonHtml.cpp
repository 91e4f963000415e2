/*
 * Builds one HTML page that compares two messages. The page opens with the summary, each field's
 * verdict and the notes, then a three-column table: a label, the first message and the second. The
 * table holds header rows, one row per attachment pair and a text row. The text row renders the
 * same diff twice, once per side, so each column shows only its own differences.
 */
#include "ComparisonHtml.h"

#include "detection/PreviewHeader.h"

namespace velmora {
namespace {

    // Removed stretches are marked on the first side, added ones on the second, and kChanged marks
    // whole header and attachment cells that differ.
    const QString kRemoved = QStringLiteral("background-color:#f8c8c8;");
    const QString kAdded = QStringLiteral("background-color:#c8ecc8;");
    const QString kChanged = QStringLiteral("background-color:#fbe7a8;");

    QString escaped(const QString& text)
    {
        return text.toHtmlEscaped();
    }

    // An unhighlighted cell gets an empty style attribute rather than none.
    QString cell(const QString& html, bool highlight, const QString& colour = kChanged)
    {
        return QStringLiteral("<td style=\"%1\">%2</td>").arg(highlight ? colour : QString(), html);
    }

    // Unreadable, and any value the switch does not list, falls through to the grey style.
    QString verdictStyle(FieldComparison::Verdict verdict)
    {
        switch (verdict) {
        case FieldComparison::Verdict::Equal:
            return QStringLiteral("color:#1a6b1a;");
        case FieldComparison::Verdict::Different:
            return QStringLiteral("color:#b00000;");
        case FieldComparison::Verdict::Unreadable:
            break;
        }
        return QStringLiteral("color:#666666;");
    }

    // A missing part shows a dash. A negative size is left out. The digest's first 8 bytes become
    // 16 hex characters.
    QString partText(const std::optional<MessagePart>& part, const QLocale& locale)
    {
        if (!part) {
            return QStringLiteral("&mdash;");
        }
        QString text = escaped(part->name);
        if (part->size >= 0) {
            text += QStringLiteral(" (") + escaped(attachmentSizeText(part->size, locale)) + QStringLiteral(")");
        }
        text
            += QStringLiteral("<br><tt>") + QString::fromLatin1(part->digest.left(8).toHex()) + QStringLiteral("</tt>");
        return text;
    }

    // One side of the text: the shared stretches plain, this side's own ones highlighted.
    QString sideText(const TextDiff& diff, DiffSegment::Kind own, const QString& colour)
    {
        QString html;
        for (const DiffSegment& segment : diff.segments) {
            if (segment.kind == DiffSegment::Kind::Same) {
                html += escaped(segment.text);
            } else if (segment.kind == own) {
                html += QStringLiteral("<span style=\"%1\">").arg(colour) + escaped(segment.text)
                    + QStringLiteral("</span>");
            }
        }
        return html;
    }

} // namespace

QString comparisonHtml(const MessageComparison& comparison, const QString& firstTitle, const QString& secondTitle,
                       const QLocale& locale)
{
    QString html = QStringLiteral("<html><body>");
    html += QStringLiteral("<p><b>") + escaped(comparison.summary) + QStringLiteral("</b></p>");
    for (const FieldComparison& field : comparison.fields) {
        html
            += QStringLiteral("<p style=\"margin:0;\"><b>%1:</b> <span style=\"%2\">%3</span></p>")
                   .arg(escaped(searchFieldName(field.field)), verdictStyle(field.verdict), escaped(field.explanation));
    }
    for (const QString& note : comparison.notes) {
        html += QStringLiteral("<p style=\"color:#666666;\">") + escaped(note) + QStringLiteral("</p>");
    }

    html += QStringLiteral("<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
                           "style=\"border-color:#c0c0c0;\">");
    // The labels keep their words whole; the two messages share the rest.
    html += QStringLiteral("<tr><th width=\"12%\"></th><th width=\"44%\">%1</th><th width=\"44%\">%2</th></tr>")
                .arg(escaped(firstTitle), escaped(secondTitle));
    for (const ComparedHeader& row : comparison.headers) {
        html += QStringLiteral("<tr><td><b>%1</b></td>").arg(escaped(row.label)) + cell(escaped(row.first), row.differs)
            + cell(escaped(row.second), row.differs) + QStringLiteral("</tr>");
    }
    // Only the first attachment row carries the "Attachments" label, so the rows read as one
    // block.
    for (std::size_t i = 0; i < comparison.parts.size(); ++i) {
        const ComparedPart& part = comparison.parts[i];
        const bool differs = !part.equal();
        html += QStringLiteral("<tr><td><b>%1</b></td>").arg(i == 0 ? QStringLiteral("Attachments") : QString())
            + cell(partText(part.first, locale), differs) + cell(partText(part.second, locale), differs)
            + QStringLiteral("</tr>");
    }
    // The label is built from fixed markup and a number formatted by the locale, so it is inserted
    // without escaping, unlike every text taken from a message.
    QString textLabel = QStringLiteral("Text");
    if (comparison.text.cut) {
        textLabel += QStringLiteral("<br><i>too different to compare word by word: the differing middle is marked "
                                    "whole</i>");
    }
    if (comparison.textShortened) {
        textLabel += QStringLiteral("<br><i>shown up to %1 characters</i>")
                         .arg(locale.toString(MessageComparison::kShownTextLimit));
    }
    // pre-wrap keeps the text's own spaces and line breaks while still wrapping long lines within
    // the column.
    const QString pre = QStringLiteral("<td valign=\"top\"><pre style=\"white-space:pre-wrap;\">%1</pre></td>");
    html += QStringLiteral("<tr><td valign=\"top\"><b>%1</b></td>").arg(textLabel)
        + pre.arg(sideText(comparison.text, DiffSegment::Kind::Removed, kRemoved))
        + pre.arg(sideText(comparison.text, DiffSegment::Kind::Added, kAdded)) + QStringLiteral("</tr>");
    html += QStringLiteral("</table></body></html>");
    return html;
}

} // namespace velmora
