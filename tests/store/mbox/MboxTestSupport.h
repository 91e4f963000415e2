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
