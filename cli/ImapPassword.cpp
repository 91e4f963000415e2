/*
 * Gets an IMAP password from the environment, a password file, or a prompt on the controlling
 * terminal, in that order. The first source present is used even when its value is empty.
 */
#include "ImapPassword.h"

#include <QFile>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace velmora::cli {
namespace {

    std::optional<QByteArray> askOnTerminal(const QString& account, QString& error)
    {
        // Opened directly so that the prompt and the typed text bypass redirected standard
        // streams; without a terminal there is no source left.
        FILE* terminal = std::fopen("/dev/tty", "r+");
        if (!terminal) {
            error = QStringLiteral("no password: set VELMORA_IMAP_PASSWORD or use --password-file FILE");
            return std::nullopt;
        }
        const int fd = ::fileno(terminal);
        termios saved {};
        // Echo is switched off only when the terminal's settings can be read, and those saved
        // settings are put back once the line is in.
        const bool canHide = ::tcgetattr(fd, &saved) == 0;
        if (canHide) {
            termios hidden = saved;
            hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(fd, TCSAFLUSH, &hidden);
        }
        std::fprintf(terminal, "Password for %s: ", account.toLocal8Bit().constData());
        std::fflush(terminal);
        QByteArray line;
        for (int c = std::fgetc(terminal); c != EOF && c != '\n'; c = std::fgetc(terminal)) {
            line.append(static_cast<char>(c));
        }
        if (canHide) {
            ::tcsetattr(fd, TCSAFLUSH, &saved);
        }
        std::fprintf(terminal, "\n");
        std::fclose(terminal);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        return line;
    }

} // namespace

std::optional<QByteArray> imapPassword(const QString& passwordFile, const QString& account, QString& error)
{
    if (qEnvironmentVariableIsSet("VELMORA_IMAP_PASSWORD")) {
        return qgetenv("VELMORA_IMAP_PASSWORD");
    }
    if (!passwordFile.isEmpty()) {
        QFile file(passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read the password file %1: %2").arg(passwordFile, file.errorString());
            return std::nullopt;
        }
        // Only the first line counts. Trailing newline and carriage-return bytes are cut, so a
        // file with CRLF endings works.
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r')) {
            line.chop(1);
        }
        return line;
    }
    return askOnTerminal(account, error);
}

} // namespace velmora::cli
