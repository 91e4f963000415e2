#include "MboxTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace velmora;
using namespace velmora::test;

namespace {

const char* const kDeliverer = "/usr/lib/dovecot/dovecot-lda";

// Dovecot's deliverer with a configuration of its own, run as "nobody": as root it wants a user database. Its
// default write locks are fcntl, then the dot-lock.
class DovecotDelivery
{
public:
    explicit DovecotDelivery(const QString& mailDir)
    {
        m_config = m_dir.filePath(QStringLiteral("dovecot.conf"));
        QFile config(m_config);
        EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("mail_location = mbox:%1:INBOX=%1/Inbox\n"
                                    "mbox_write_locks = fcntl dotlock\n"
                                    "log_path = %2/lda.log\n"
                                    "base_dir = %2/run\n"
                                    "state_dir = %2/state\n"
                                    "ssl = no\n")
                         .arg(mailDir, m_dir.path())
                         .toUtf8());
        config.close();
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0777);
        ::chmod(QFile::encodeName(m_config).constData(), 0644);
    }

    void start(const QByteArray& message)
    {
        ASSERT_TRUE(QFile::exists(QLatin1String(kDeliverer))) << kDeliverer << " is needed (dovecot-core)";
        m_process.start(QStringLiteral("setpriv"),
                        { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                          QStringLiteral("--clear-groups"), QStringLiteral("env"),
                          QStringLiteral("HOME=") + m_dir.path(), QStringLiteral("USER=nobody"),
                          QLatin1String(kDeliverer), QStringLiteral("-c"), m_config, QStringLiteral("-f"),
                          QStringLiteral("sender@example.org") });
        ASSERT_TRUE(m_process.waitForStarted());
        m_process.write(message);
        m_process.closeWriteChannel();
    }

    // Whether the deliverer waits on a lock of the file `inode` (a "->" line of /proc/locks), as it does once it
    // met ours; false when it ended instead.
    bool waitUntilBlockedOn(ino_t inode)
    {
        const QByteArray mark = ':' + QByteArray::number(qulonglong(inode)) + ' ';
        while (!m_process.waitForFinished(20)) {
            QFile locks(QStringLiteral("/proc/locks"));
            if (locks.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : locks.readAll().split('\n')) {
                    if (line.contains("->") && line.contains(mark)) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    int finish()
    {
        EXPECT_TRUE(m_process.waitForFinished(120000));
        return m_process.exitCode();
    }

    QString log() const
    {
        QFile file(m_dir.filePath(QStringLiteral("lda.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir m_dir;
    QString m_config;
    QProcess m_process;
};

// Holds the removal under its locks while the deliverer comes and waits on them.
class DeliverWhileLocked : public RemovalContext
{
public:
    DeliverWhileLocked(DovecotDelivery& delivery, ino_t inode)
        : m_delivery(delivery)
        , m_inode(inode)
    {
    }

    bool keptElsewhere(const MessageRef&) override
    {
        m_delivery.start(numberedMessage(9, "Delivered meanwhile", "It came while the file was locked.\n"));
        blocked = m_delivery.waitUntilBlockedOn(m_inode);
        return true;
    }

    bool blocked = false;

private:
    DovecotDelivery& m_delivery;
    ino_t m_inode;
};

QByteArray subjectOf(const QByteArray& raw)
{
    const qsizetype at = raw.indexOf("Subject: ");
    return raw.mid(at + 9, raw.indexOf('\n', at) - at - 9);
}

} // namespace

// A removal rewrites the mbox in place under its locks: a deliverer that waited on them appends to the live file
// (with a rename over it, it appended to the unlinked old one and the mail was lost), and the file keeps its inode
// and mode.
TEST(MboxDelivery, MailDeliveredWhileARemovalHoldsTheFileIsKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    const QString inboxPath = dir.filePath(QStringLiteral("Inbox"));
    std::vector<OracleMessage> written;
    for (int i = 0; i < 4; ++i) {
        written.push_back(
            { {}, numberedMessage(i, "Subject " + QByteArray::number(i), "Text " + QByteArray::number(i) + ".\n") });
    }
    oracleWrite(inboxPath, written);
    ASSERT_EQ(::chmod(QFile::encodeName(inboxPath).constData(), 0666), 0);
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(inboxPath).constData(), &before), 0);

    const auto store = MboxStore::open(dir.path());
    const OEFolderPtr inbox = childNamed(store->GetFirstFolder(), QStringLiteral("Inbox"));
    ASSERT_NE(inbox, nullptr);
    const std::vector<OEMessagePtr> listed = messagesOf(inbox);
    ASSERT_EQ(listed.size(), 4U);

    DovecotDelivery delivery(dir.path());
    DeliverWhileLocked context(delivery, before.st_ino);
    const std::vector<RemovalOutcome> outcomes
        = inbox->CarryOut({ { listed[2]->GetID(), { MessageRef { inbox->GetID() + 1, 1 } } } }, 1, context);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0].state, RemovalOutcome::State::Removed) << outcomes[0].reason.toStdString();
    EXPECT_TRUE(context.blocked) << "the deliverer never waited on the removal's lock: "
                                 << delivery.log().toStdString();
    EXPECT_EQ(delivery.finish(), 0) << delivery.log().toStdString();

    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(inboxPath).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0666U);
    // Dovecot adds its own headers to the messages it meets; their subjects and bodies are what must not change.
    QList<QByteArray> subjects;
    QList<QByteArray> bodies;
    for (const OracleMessage& message : oracleRead(inboxPath)) {
        subjects << subjectOf(message.raw);
        bodies << bodyOf(message.raw);
    }
    EXPECT_EQ(subjects, (QList<QByteArray> { "Subject 0", "Subject 1", "Subject 3", "Delivered meanwhile" }));
    EXPECT_EQ(bodies.mid(0, 3),
              (QList<QByteArray> { bodyOf(written[0].raw), bodyOf(written[1].raw), bodyOf(written[3].raw) }));
    EXPECT_FALSE(QFile::exists(inboxPath + QStringLiteral(".velmora-recovery")));
}
