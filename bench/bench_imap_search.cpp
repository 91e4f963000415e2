// The search of one mailbox over IMAP against the same search straight from its Maildir. A private Dovecot on the
// loopback (tests/imap/dovecot-test-server.sh) serves a Maildir of generated messages; velmora-cli's search runs on
// the Maildir and on the server, each once to warm up and then RUNS times, and the best times, their ratio and the
// IMAP round trips per message are printed. Needs Dovecot (Debian's dovecot-imapd).
//
// usage: bench_imap_search [MESSAGES (default 20000)] [RUNS (default 3)]

#include "cli/CliApp.h"
#include "store/imap/ImapConnection.h"
#include "tests/imap/DovecotServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>

namespace {

// A message of a few kilobytes; every fourth repeats the subject and text of one before it, as a duplicate.
QByteArray generatedMessage(int n, std::mt19937& random)
{
    const int source = n % 4 == 3 ? static_cast<int>(random() % static_cast<unsigned>(n)) : n;
    std::mt19937 text(static_cast<unsigned>(source));
    QByteArray body;
    const int words = 200 + static_cast<int>(text() % 600);
    for (int w = 0; w < words; ++w) {
        body += QByteArray::number(static_cast<qulonglong>(text() % 50000), 36);
        body += (w % 12 == 11) ? "\r\n" : " ";
    }
    return "From: Sender " + QByteArray::number(source % 97) + " <s" + QByteArray::number(source % 97)
        + "@example.org>\r\nTo: Reader <reader@example.org>\r\nSubject: Report " + QByteArray::number(source)
        + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + QByteArray::number(n)
        + "@bench.example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

struct Search
{
    double seconds = 0;
    int groups = 0;
};

Search search(const QString& store)
{
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    QElapsedTimer timer;
    timer.start();
    const int status = velmora::cli::runCli({ "--store", store, "search", "--json" }, outStream, errStream, false);
    Search result;
    result.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    outStream.flush();
    errStream.flush();
    if (status != 0) {
        std::fprintf(stderr, "bench_imap_search: the search of %s failed: %s\n", qPrintable(store), qPrintable(err));
        std::exit(1);
    }
    result.groups = static_cast<int>(
        QJsonDocument::fromJson(out.toUtf8()).object().value(QStringLiteral("groups")).toArray().size());
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int messages = args.size() > 1 ? args[1].toInt() : 20000;
    const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;

    DovecotServer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_imap_search: Dovecot did not start: %s\n", qPrintable(server.lastError()));
        return 1;
    }
    std::mt19937 random(20240101);
    qint64 bytes = 0;
    for (int n = 0; n < messages; ++n) {
        const QByteArray message = generatedMessage(n, random);
        bytes += message.size();
        server.addMessage(QString(), QStringLiteral("%1.bench").arg(1700000000 + n), message);
    }
    qputenv("VELMORA_IMAP_PASSWORD", DovecotServer::kPassword);

    const QString maildir = server.maildir();
    const QString account = server.address();
    // The first searches fill the page cache and let Dovecot build its index of the mailbox.
    search(account);
    search(maildir);
    Search direct { std::numeric_limits<double>::max(), 0 };
    Search overImap { std::numeric_limits<double>::max(), 0 };
    std::uint64_t roundTrips = 0;
    for (int run = 0; run < runs; ++run) {
        const Search d = search(maildir);
        const std::uint64_t before = velmora::ImapConnection::roundTrips();
        const Search i = search(account);
        roundTrips = velmora::ImapConnection::roundTrips() - before;
        direct = d.seconds < direct.seconds ? d : direct;
        overImap = i.seconds < overImap.seconds ? i : overImap;
    }
    std::printf("messages            %d (%.1f MB)\n", messages, static_cast<double>(bytes) / 1e6);
    std::printf("groups              Maildir %d, IMAP %d%s\n", direct.groups, overImap.groups,
                direct.groups == overImap.groups ? "" : "  (DIFFERENT)");
    std::printf("Maildir search      %.3f s (best of %d)\n", direct.seconds, runs);
    std::printf("IMAP search         %.3f s (best of %d)\n", overImap.seconds, runs);
    std::printf("ratio IMAP/Maildir  %.2f\n", overImap.seconds / direct.seconds);
    std::printf("round trips         %llu in one IMAP search, %.4f per message\n",
                static_cast<unsigned long long>(roundTrips), static_cast<double>(roundTrips) / messages);
    return direct.groups == overImap.groups ? 0 : 1;
}
