// The hand-written group writer against Qt's own JSON writer, on text that needs escapes, is not valid UTF-16, or
// names a file in bytes that are not UTF-8, and on dates in and out of UTC.
#include "cli/GroupJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using velmora::cli::appendGroupJson;
using velmora::cli::ReportGroup;
using velmora::cli::ReportItem;

namespace {

// The report's group as QJsonDocument writes it: what the command line printed before, and what scripts parse.
QByteArray qtGroupJson(const ReportGroup& group)
{
    // The reference output is built with QJsonObject, which keeps its keys sorted, so the compact
    // text lists keys alphabetically and the hand-written writer must use the same order.
    QJsonArray items;
    for (const ReportItem& item : group.items) {
        // The id goes in as qint64, and the creation time as ISO text, which is an empty string
        // for an invalid QDateTime.
        QJsonObject object { { QStringLiteral("id"), qint64(item.id) },
                             { QStringLiteral("size"), item.size },
                             { QStringLiteral("subject"), item.subject },
                             { QStringLiteral("created"), item.created.toString(Qt::ISODate) },
                             { QStringLiteral("folder"), item.folder },
                             { QStringLiteral("ticked"), item.ticked },
                             { QStringLiteral("path"), item.path } };
        // path_bytes is added only when there are raw bytes and they are not valid UTF-8, and it
        // carries them as base64.
        if (!item.pathBytes.isEmpty() && !QUtf8StringView(item.pathBytes).isValidUtf8()) {
            object.insert(QStringLiteral("path_bytes"), QString::fromLatin1(item.pathBytes.toBase64()));
        }
        items.append(object);
    }
    return QJsonDocument(QJsonObject { { QStringLiteral("folder"), group.folder },
                                       { QStringLiteral("subject"), group.subject },
                                       { QStringLiteral("items"), items } })
        .toJson(QJsonDocument::Compact);
}

// Every item gets the same fixed id, size and folder, so only the subject, the path and the time
// differ between cases; ticked keeps its default.
ReportItem item(const QString& subject, const QString& path, const QDateTime& created)
{
    ReportItem row;
    row.id = 42;
    row.path = path;
    row.size = 12429;
    row.subject = subject;
    row.folder = QStringLiteral("Inbox");
    row.created = created;
    return row;
}

TEST(GroupJson, WritesWhatQtWritesForEveryKindOfText)
{
    // Milliseconds are set so the writer's handling of fractional seconds is compared too.
    const QDateTime utc(QDate(2026, 12, 13), QTime(4, 36, 1, 250), Qt::UTC);
    // A high surrogate with no low half after it, so the text is not valid UTF-16.
    const QString lone = QStringLiteral("half ") + QChar(char16_t(0xD83D)) + QStringLiteral(" pair");
    const struct
    {
        const char* name;
        QString text;
        QDateTime created;
    } cases[] = {
        { "plain", QStringLiteral("About invoice"), utc },
        { "empty", QString(), utc },
        { "not ASCII", QStringLiteral("Grüße aus Köln \U0001F600 ½"), utc },
        { "quote", QStringLiteral("say \"hi\""), utc },
        { "backslash", QStringLiteral("C:\\mail"), utc },
        { "controls", QStringLiteral("tab\there\nnew\r\b\f") + QChar(1) + QChar(0x1f) + QChar(0x7f), utc },
        { "lone surrogate", lone, utc },
        { "local time", QStringLiteral("x"), QDateTime(QDate(2020, 2, 29), QTime(23, 59, 59), Qt::LocalTime) },
        { "offset", QStringLiteral("x"),
          QDateTime(QDate(2020, 2, 29), QTime(1, 2, 3), Qt::OffsetFromUTC, 5 * 3600 + 1800) },
        { "invalid date", QStringLiteral("x"), QDateTime() },
        { "early year", QStringLiteral("x"), QDateTime(QDate(500, 1, 2), QTime(3, 4, 5), Qt::UTC) },
    };
    // Each case places its text in the group's folder and subject and in the first item's subject
    // and path, so every string field is written with it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportGroup group;
        group.folder = c.text;
        group.subject = c.text;
        group.items.push_back(item(c.text, QStringLiteral("Inbox/") + c.text, c.created));
        // The second item is ticked and has the negative id -7, so true booleans and signed
        // numbers are compared as well.
        ReportItem second = item(QStringLiteral("second"), QStringLiteral("Inbox/b.eml"), utc);
        second.ticked = true;
        second.id = -7;
        group.items.push_back(second);
        QByteArray written;
        // appendGroupJson appends; starting from an empty array lets the whole output be compared
        // byte for byte.
        appendGroupJson(written, group);
        EXPECT_EQ(written, qtGroupJson(group));
    }
}

TEST(GroupJson, NamesNotInUtf8CarryTheirBytes)
{
    const QDateTime utc(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    // Three names: one that is not valid UTF-8, one that is, and an empty one; only the first is
    // expected to carry path_bytes.
    for (const QByteArray& bytes : { QByteArray("caf\xe9.eml"), QByteArray("caf\xc3\xa9.eml"), QByteArray() }) {
        ReportGroup group;
        group.folder = QStringLiteral("Inbox");
        group.subject = QStringLiteral("s");
        // QString::fromUtf8 replaces bytes it cannot decode, so the text path alone cannot give
        // back the original name; pathBytes keeps it.
        ReportItem row = item(QStringLiteral("s"), QString::fromUtf8(bytes), utc);
        row.pathBytes = bytes;
        group.items.push_back(row);
        QByteArray written;
        appendGroupJson(written, group);
        EXPECT_EQ(written, qtGroupJson(group));
        EXPECT_EQ(written.contains("path_bytes"), bytes == QByteArray("caf\xe9.eml"));
    }
}

} // namespace
