#pragma once

#include "message/MessageFileReader.h"
#include "store/mbox/MboxStore.h"

#include "../FileStoreTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace velmora::test {

struct OracleMessage
{
    QByteArray fromLine; // without "From "; empty lets the oracle choose
    QByteArray raw;

    bool operator==(const OracleMessage& other) const = default;
};

inline void PrintTo(const OracleMessage& message, std::ostream* out)
{
    *out << "From " << message.fromLine.toStdString() << "\n" << message.raw.toStdString();
}

inline QString oracleScript()
{
    return QStringLiteral(VELMORA_SOURCE_DIR "/tests/store/mbox/mbox_oracle.py");
}

// Python's mailbox module writes `messages` into the mbox `path` (created when missing).
inline void oracleWrite(const QString& path, const std::vector<OracleMessage>& messages)
{
    QJsonArray list;
    for (const OracleMessage& message : messages) {
        QJsonObject object;
        if (!message.fromLine.isEmpty()) {
            object.insert(QStringLiteral("from_line"), QString::fromLatin1(message.fromLine));
        }
        object.insert(QStringLiteral("raw"), QString::fromLatin1(message.raw));
        list.append(object);
    }
    QProcess python;
    python.start(QStringLiteral("python3"), { oracleScript(), QStringLiteral("write"), path });
    ASSERT_TRUE(python.waitForStarted()) << "python3 is needed to write the test mboxes";
    python.write(QJsonDocument(list).toJson());
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

// The messages of the mbox `path` as Python's mailbox module splits them.
inline std::vector<OracleMessage> oracleRead(const QString& path)
{
    QProcess python;
    python.start(QStringLiteral("python3"), { oracleScript(), QStringLiteral("read"), path });
    EXPECT_TRUE(python.waitForStarted()) << "python3 is needed to read the test mboxes";
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::vector<OracleMessage> out;
    for (const QJsonValue& value : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        const QJsonObject object = value.toObject();
        out.push_back({ object.value(QStringLiteral("from_line")).toString().toLatin1(),
                        object.value(QStringLiteral("raw")).toString().toLatin1() });
    }
    return out;
}

inline QString dovecotOracleScript()
{
    return QStringLiteral(VELMORA_SOURCE_DIR "/tests/store/mbox/dovecot_oracle.py");
}

// Runs the Dovecot oracle with `input` on its standard input; its standard output, or a failed test saying why not.
inline QByteArray runDovecotOracle(const QString& command, const QString& path, const QByteArray& input = {})
{
    QProcess python;
    python.start(QStringLiteral("python3"), { dovecotOracleScript(), command, path });
    if (!python.waitForStarted()) {
        ADD_FAILURE() << "python3 is needed to run Dovecot for the mbox tests";
        return {};
    }
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(180000)) {
        ADD_FAILURE() << "Dovecot did not finish";
        return {};
    }
    // The oracle says what is missing (Debian's dovecot-core) when it cannot run Dovecot.
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return python.readAllStandardOutput();
}

// Dovecot's LDA delivers `messages` into the mbox `path`, made when missing: it writes a Content-Length field into
// each header block and quotes no "From " line of a body.
inline void dovecotDeliver(const QString& path, const std::vector<QByteArray>& messages)
{
    QJsonArray list;
    for (const QByteArray& message : messages) {
        list.append(QString::fromLatin1(message));
    }
    runDovecotOracle(QStringLiteral("deliver"), path, QJsonDocument(list).toJson());
}

// The bodies of the messages of the mbox `path` (each message's bytes after its header block) as Dovecot splits it.
inline std::vector<QByteArray> dovecotBodies(const QString& path)
{
    std::vector<QByteArray> out;
    const QByteArray json = runDovecotOracle(QStringLiteral("read"), path);
    for (const QJsonValue& value : QJsonDocument::fromJson(json).array()) {
        out.push_back(value.toString().toLatin1());
    }
    return out;
}

// The body of a message as Python's mailbox module gives it: the bytes after its header block.
inline QByteArray bodyOf(const QByteArray& raw)
{
    const qsizetype lf = raw.indexOf("\n\n");
    const qsizetype crlf = raw.indexOf("\r\n\r\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        return raw.mid(crlf + 4);
    }
    return lf >= 0 ? raw.mid(lf + 2) : QByteArray();
}

// The messages of a folder in walk order.
inline std::vector<OEMessagePtr> messagesOf(const OEFolderPtr& folder)
{
    std::vector<OEMessagePtr> out;
    for (OEMessagePtr m = folder->GetFirstMessage(); m; m = folder->GetNextMessage()) {
        out.push_back(m);
    }
    return out;
}

// The child folder called `name`, or null.
inline OEFolderPtr childNamed(const OEFolderPtr& parent, const QString& name)
{
    for (OEFolderPtr child = parent->GetFirstChild(); child; child = parent->GetNextChild()) {
        if (child->GetName() == name) {
            return child;
        }
    }
    return nullptr;
}

inline QByteArray numberedMessage(int i, const QByteArray& subject, const QByteArray& body)
{
    return "From: Sender <sender@example.org>\nTo: Receiver <receiver@example.org>\nSubject: " + subject
        + "\nMessage-ID: <" + QByteArray::number(i) + "@example.org>\nContent-Type: text/plain; charset=utf-8\n\n"
        + body;
}

} // namespace velmora::test
