/*
 * Tests three small platform helpers: shortVersion with the build's version text,
 * systemProductName reading PRETTY_NAME from an os-release file, and MailHandOver running an
 * xdg-email program with the message passed as separate arguments. For the mail tests,
 * writeStandIn puts a small shell script in a temporary folder as the program to run. The script
 * writes each argument it receives, followed by a --end-- line, to args.txt and exits with a
 * chosen code. recordedArguments splits that file back into a list. The program comes from
 * VELMORA_XDG_EMAIL, or is xdg-email when the variable is unset.
 */
#include "platform/MailHandOver.h"
#include "platform/OsRelease.h"
#include "platform/Version.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

TEST(Version, ShowsTheFirstThreeNumbers)
{
    // Fewer than three numbers, or a part that is not a number, gives an empty string. Parts past
    // the third are dropped and leading zeros go, so "10.0.07" shows as "10.0.7".
    const struct
    {
        const char* full;
        const char* shown;
    } cases[] = {
        { "1.2.3.4", "1.2.3" }, { "1.2.3", "1.2.3" }, { "10.0.07", "10.0.7" },
        { "1.2", "" },          { "", "" },           { "1.x.3", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortVersion(QString::fromLatin1(c.full)), QString::fromLatin1(c.shown)) << c.full;
    }
    // The build's own version always has its three numbers.
    EXPECT_EQ(GetAppVersion().split(QLatin1Char('.')).size(), 3);
    // --version starts with the same numbers; `git describe` may follow in parentheses.
    EXPECT_TRUE(versionText() == GetAppVersion() || versionText().startsWith(GetAppVersion() + QStringLiteral(" (")))
        << qPrintable(versionText());
}

TEST(OsRelease, ReadsThePrettyName)
{
    QTemporaryDir dir;
    // Each case rewrites the same os-release file. Double quotes, single quotes and no quotes are
    // all accepted, backslash-escaped quotes inside double quotes are unescaped, and a file
    // without PRETTY_NAME gives an empty name.
    const struct
    {
        const char* content;
        const char* name;
    } cases[] = {
        { "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)" },
        { "PRETTY_NAME='Single quoted'\n", "Single quoted" },
        { "PRETTY_NAME=Bare\n", "Bare" },
        { "PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\"" },
        { "NAME=Nothing pretty\n", "" },
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QStringLiteral("os-release"));
        QFile file(path);
        // Truncate matters here: without it, a shorter case would leave the tail of the previous
        // case in the file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        EXPECT_EQ(systemProductName(path), QString::fromUtf8(c.name)) << c.content;
    }
    // A missing file gives a null QString rather than an error.
    EXPECT_EQ(systemProductName(dir.filePath(QStringLiteral("missing"))), QString());
}

namespace {

// A stand-in for xdg-email that records one argument per line and exits with the given code.
QString writeStandIn(const QTemporaryDir& dir, int exitCode)
{
    const QString path = dir.filePath(QStringLiteral("xdg-email"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // %1 and %2 are filled with the args.txt path and the exit code. Each argument is printed and
    // then followed by a --end-- line, so an argument holding line breaks still comes back as one
    // piece.
    file.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--end--\\n' \"$a\"; done > '%1'\nexit %2\n")
                   .arg(dir.filePath(QStringLiteral("args.txt")))
                   .arg(exitCode)
                   .toUtf8());
    file.close();
    // Only owner bits are set, execute among them, so the script can be started directly as a
    // program.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QStringList recordedArguments(const QTemporaryDir& dir)
{
    QFile file(dir.filePath(QStringLiteral("args.txt")));
    // When there is no args.txt, the program never ran, and the result is an empty list.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList args = QString::fromUtf8(file.readAll()).split(QStringLiteral("\n--end--\n"));
    // The file ends with a separator, so split leaves an empty last piece, which is dropped. For
    // example, two arguments give three pieces, of which two are kept.
    args.removeLast();
    return args;
}

} // namespace

TEST(MailHandOver, PassesTheMailAsSeparateArgumentsWithoutAShell)
{
    QTemporaryDir dir;
    MailHandOver handOver;
    handOver.setProgram(writeStandIn(dir, 0));
    // Shell metacharacters and line breaks must arrive untouched.
    const MailMessage mail { QStringLiteral("support@example.com"),
                             QStringLiteral("Subject $(touch x); `id` 'q'"),
                             QStringLiteral("Line one\r\n\r\nLine \"two\""),
                             { QStringLiteral("/tmp/a b/error.log"), QStringLiteral("/tmp/config.xml") } };
    handOver.send(mail);
    // The expected order is --utf8, the subject, the body, one --attach per attachment in order,
    // and the recipient last. The subject and body are compared exactly, so any added quoting or
    // changed line endings would show here.
    EXPECT_EQ(recordedArguments(dir),
              (QStringList { QStringLiteral("--utf8"), QStringLiteral("--subject"), mail.subject,
                             QStringLiteral("--body"), mail.body, QStringLiteral("--attach"),
                             QStringLiteral("/tmp/a b/error.log"), QStringLiteral("--attach"),
                             QStringLiteral("/tmp/config.xml"), QStringLiteral("support@example.com") }));
    // Had the subject passed through a shell, $(touch x) would have created x in the current
    // folder.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("x"))));
}

TEST(MailHandOver, MissingClientAndFailuresRaise)
{
    QTemporaryDir dir;
    MailHandOver handOver;
    const MailMessage mail { QStringLiteral("a@b.c"), QStringLiteral("s"), QStringLiteral("b"), {} };

    // A path that does not exist must give the message saying that no client is installed.
    handOver.setProgram(dir.filePath(QStringLiteral("no-such-program")));
    try {
        handOver.send(mail);
        ADD_FAILURE() << "no error raised";
    } catch (const MailError& e) {
        EXPECT_STREQ(e.what(), "No Simple MAPI client installed, cannot send the message");
    }

    // Exit code 3 raises MailError; its text is not checked here.
    handOver.setProgram(writeStandIn(dir, 3));
    EXPECT_THROW(handOver.send(mail), MailError);

    handOver.setProgram(writeStandIn(dir, 4));
    try {
        handOver.send(mail);
        ADD_FAILURE() << "no error raised";
    } catch (const MailError& e) {
        // Exit code 4 appears in the error text along with its description.
        EXPECT_STREQ(e.what(), "MAPI Error: (4) \"The action failed\"");
    }
}

TEST(MailHandOver, TheEnvironmentChoosesTheProgram)
{
    // Each check builds a new MailHandOver after setting or clearing the variable. Clearing it
    // afterwards leaves the environment as other tests expect.
    qputenv("VELMORA_XDG_EMAIL", "/opt/stand-in");
    EXPECT_EQ(MailHandOver().program(), QStringLiteral("/opt/stand-in"));
    qunsetenv("VELMORA_XDG_EMAIL");
    EXPECT_EQ(MailHandOver().program(), QStringLiteral("xdg-email"));
}
