#include "DovecotServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString kScript = QStringLiteral(VELMORA_SOURCE_DIR "/tests/imap/dovecot-test-server.sh");

} // namespace

DovecotServer::DovecotServer() = default;

DovecotServer::~DovecotServer()
{
    if (m_running) {
        run({ QStringLiteral("stop"), m_dir.path() });
    }
}

bool DovecotServer::run(const QStringList& args, QString* out)
{
    QProcess process;
    process.start(QStringLiteral("bash"), QStringList { kScript } + args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    if (out) {
        *out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }
    return true;
}

bool DovecotServer::start(const QStringList& without)
{
    QStringList args { QStringLiteral("start"), m_dir.path() };
    for (const QString& capability : without) {
        args << QStringLiteral("--without") << capability;
    }
    QString port;
    if (!m_dir.isValid() || !run(args, &port)) {
        return false;
    }
    m_port = static_cast<std::uint16_t>(port.toUInt());
    m_running = m_port != 0;
    return m_running;
}

void DovecotServer::kill()
{
    run({ QStringLiteral("kill"), m_dir.path() });
    m_running = false;
}

QString DovecotServer::maildir() const
{
    return m_dir.path() + QStringLiteral("/home/Maildir");
}

QString DovecotServer::address() const
{
    return QStringLiteral("imap://%1@127.0.0.1:%2/?tls=none").arg(QLatin1String(kUser)).arg(m_port);
}

namespace {

// Run as root, the server reads and writes the mail as "nobody".
void handToServer(const QStringList& paths)
{
    if (::geteuid() != 0) {
        return;
    }
    if (const passwd* nobody = ::getpwnam("nobody")) {
        for (const QString& path : paths) {
            [[maybe_unused]] const int ignored
                = ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid);
        }
    }
}

} // namespace

void DovecotServer::addMessage(const QString& folder, const QString& name, const QByteArray& bytes,
                               const QString& flags)
{
    const QString base = folder.isEmpty() ? maildir() : maildir() + QLatin1Char('/') + folder;
    for (const char* sub : { "/cur", "/new", "/tmp" }) {
        QDir().mkpath(base + QLatin1String(sub));
    }
    QFile file(base + QStringLiteral("/cur/") + name + QStringLiteral(":2,") + flags);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
    file.close();
    handToServer({ base, base + QStringLiteral("/cur"), base + QStringLiteral("/new"), base + QStringLiteral("/tmp"),
                   file.fileName() });
}

void DovecotServer::setFirstUid(const QString& folder, std::uint32_t uid)
{
    const QString base = folder.isEmpty() ? maildir() : maildir() + QLatin1Char('/') + folder;
    QDir().mkpath(base);
    // Dovecot's UID list: its header holds the format version, the UIDVALIDITY and the UID the next new message gets.
    QFile list(base + QStringLiteral("/dovecot-uidlist"));
    if (list.open(QIODevice::WriteOnly)) {
        list.write(QByteArrayLiteral("3 V1700000000 N") + QByteArray::number(uid) + '\n');
    }
    list.close();
    handToServer({ base, list.fileName() });
}
