/*
 * Writes one report group as compact JSON into a byte buffer by hand. The order of the appendKey
 * calls gives the keys in sorted order. Strings and dates take a direct path when they need no
 * escaping, and every other value goes through QJsonDocument, so the bytes match Qt's writer.
 */
#include "GroupJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cstdio>

namespace velmora::cli {
namespace {

    void appendQtJson(QByteArray& out, const QJsonValue& value)
    {
        // QJsonDocument writes only arrays and objects, so the value goes into a one-element
        // array; the compact text is "[value]", and its first and last bytes are dropped.
        const QByteArray wrapped = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
        out.append(wrapped.constData() + 1, wrapped.size() - 2);
    }

    // Text that needs no escape goes out as it is; anything else (a control character, a quote, a backslash, a
    // surrogate that may be unpaired) through Qt's own writer, so that the two can never differ.
    void appendString(QByteArray& out, const QString& text)
    {
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 0x20 || u == u'"' || u == u'\\' || u == 0x7f || c.isSurrogate()) {
                appendQtJson(out, text);
                return;
            }
        }
        out.append('"');
        out.append(text.toUtf8());
        out.append('"');
    }

    void appendDate(QByteArray& out, const QDateTime& when)
    {
        // The direct path is taken only for a valid UTC time with a four-digit year: year, month,
        // day, hours, minutes and seconds, zero-padded, with a final Z. Local times, invalid
        // values and other years go through Qt's ISO text instead.
        if (when.isValid() && when.timeSpec() == Qt::UTC) {
            const QDate date = when.date();
            const QTime time = when.time();
            if (date.year() >= 1000 && date.year() <= 9999) {
                char text[32];
                const int n = std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02dZ\"", date.year(),
                                            date.month(), date.day(), time.hour(), time.minute(), time.second());
                out.append(text, n);
                return;
            }
        }
        appendString(out, when.toString(Qt::ISODate));
    }

    void appendKey(QByteArray& out, const char* key, bool first = false)
    {
        if (!first) {
            out.append(',');
        }
        out.append('"');
        out.append(key);
        out.append("\":");
    }

} // namespace

void appendGroupJson(QByteArray& out, const ReportGroup& group)
{
    // The appendKey calls below must stay in alphabetical order (created, folder, id, path,
    // path_bytes, size, subject, ticked; then items and subject for the group), because
    // QJsonDocument sorts keys.
    appendKey(out.append('{'), "folder", true);
    appendString(out, group.folder);
    appendKey(out, "items");
    out.append('[');
    bool firstItem = true;
    for (const ReportItem& item : group.items) {
        if (!firstItem) {
            out.append(',');
        }
        firstItem = false;
        appendKey(out.append('{'), "created", true);
        appendDate(out, item.created);
        appendKey(out, "folder");
        appendString(out, item.folder);
        appendKey(out, "id");
        out.append(QByteArray::number(static_cast<qint64>(item.id)));
        appendKey(out, "path");
        appendString(out, item.path);
        // path_bytes appears only for a name that is not valid UTF-8, as addPath does for problems
        // in the other writer.
        if (!item.pathBytes.isEmpty() && !QUtf8StringView(item.pathBytes).isValidUtf8()) {
            appendKey(out, "path_bytes");
            out.append('"');
            out.append(item.pathBytes.toBase64());
            out.append('"');
        }
        appendKey(out, "size");
        out.append(QByteArray::number(item.size));
        appendKey(out, "subject");
        appendString(out, item.subject);
        appendKey(out, "ticked");
        out.append(item.ticked ? "true" : "false");
        out.append('}');
    }
    out.append(']');
    appendKey(out, "subject");
    appendString(out, group.subject);
    out.append('}');
}

} // namespace velmora::cli
