#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>

// A private Dovecot run by tests/imap/dovecot-test-server.sh for one test; stopped when destroyed. Fails the
// test (never skips it) when the server cannot be started.
class DovecotServer
{
public:
    static constexpr const char* kUser = "velmora";
    static constexpr const char* kPassword = "velmora-test-password";

    DovecotServer();
    ~DovecotServer();

    // Starts the server; `without` names capabilities it must not announce. False when it did not start.
    bool start(const QStringList& without = {});
    // Kills every process of the server at once, as a crash would.
    void kill();
    std::uint16_t port() const { return m_port; }
    QString maildir() const;
    QString address() const;
    // Writes a message file into the Maildir folder `folder` ("" for INBOX, else a Maildir++ name such as ".Sub").
    // `flags`: the Maildir info letters the message starts with ("RS": answered and seen).
    void addMessage(const QString& folder, const QString& name, const QByteArray& bytes, const QString& flags = {});
    // Makes the server number the Maildir folder's messages from `uid` on. Only before the server first reads
    // the folder: after that its own record of the numbering stands.
    void setFirstUid(const QString& folder, std::uint32_t uid);
    QString lastError() const { return m_error; }

private:
    bool run(const QStringList& args, QString* out = nullptr);

    QTemporaryDir m_dir;
    std::uint16_t m_port = 0;
    bool m_running = false;
    QString m_error;
};
