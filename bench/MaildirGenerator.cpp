/*
 * Writes a synthetic Maildir for benchmarks. generateMaildir builds each message from word picks
 * seeded by its index, shuffles the originals together with repeated indexes, and writes one file
 * per entry into cur. ensureMaildir reuses a store whose marker file names the same message and
 * duplicate counts. Otherwise it wipes and regenerates the store, writing the marker only once
 * every message is on disk.
 */
#include "MaildirGenerator.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <random>
#include <vector>

namespace velmora::bench {

namespace {

    const char* const kWords[]
        = { "meeting", "report", "invoice", "holiday", "project",  "budget", "review", "schedule", "update", "draft",
            "notes",   "agenda", "summary", "release", "question", "answer", "photo",  "plan",     "order",  "ticket" };

    QByteArray words(std::mt19937& random, int count)
    {
        std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kWords)) - 1);
        QByteArray text;
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                text += ' ';
            }
            text += kWords[pick(random)];
        }
        return text;
    }

    QByteArray message(std::mt19937& random, int index)
    {
        QByteArray text;
        // The sender cycles through 97 values, so index 5 and index 102 share a sender, while the
        // subject and Message-ID keep the index itself.
        text += "From: Sender " + QByteArray::number(index % 97) + " <sender" + QByteArray::number(index % 97)
            + "@example.org>\n";
        text += "To: Reader <reader@example.net>\n";
        text += "Subject: " + words(random, 3) + " " + QByteArray::number(index) + "\n";
        text += "Date: Mon, 3 Jun 2024 10:00:00 +0000\n";
        text += "Message-ID: <" + QByteArray::number(index) + ".bench@example.org>\n";
        text += "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n";
        for (int line = 0; line < 6; ++line) {
            text += words(random, 9) + "\n";
        }
        text += "Message number " + QByteArray::number(index) + ".\n";
        return text;
    }

} // namespace

bool generateMaildir(const QString& root, int messages, int duplicates, unsigned seed)
{
    QDir dir(root);
    if (!dir.mkpath(QStringLiteral("cur")) || !dir.mkpath(QStringLiteral("new"))
        || !dir.mkpath(QStringLiteral("tmp"))) {
        return false;
    }
    const int originals = messages - duplicates;
    // Each duplicate needs its own original, so 10 messages with 6 duplicates (4 originals) fail
    // here, as does a negative count.
    if (originals < duplicates || duplicates < 0) {
        return false;
    }
    // Every original once and the first `duplicates` originals twice, shuffled: whichever copy comes first is
    // the one a search calls the original.
    std::vector<int> order;
    order.reserve(static_cast<size_t>(messages));
    for (int i = 0; i < originals; ++i) {
        order.push_back(i);
    }
    for (int i = 0; i < duplicates; ++i) {
        order.push_back(i);
    }
    std::mt19937 shuffler(seed);
    std::shuffle(order.begin(), order.end(), shuffler);
    for (int i = 0; i < messages; ++i) {
        const int index = order[static_cast<size_t>(i)];
        // Seeding from the index rather than the position gives both copies of a repeated index
        // identical bytes: with seed 1, index 5 seeds 7924 wherever it lands.
        std::mt19937 random(seed * 7919u + static_cast<unsigned>(index));
        const QByteArray text = message(random, index);
        // Delivery times one second apart keep the folder's order the order of writing.
        const QString name = QStringLiteral("%1.M%2P1.bench:2,S").arg(1'700'000'000 + i).arg(i);
        QFile file(dir.filePath(QStringLiteral("cur/") + name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            return false;
        }
    }
    return true;
}

bool ensureMaildir(const QString& root, int messages, int duplicates)
{
    const QString marker = QDir(root).filePath(QStringLiteral(".velmora-bench-%1-%2").arg(messages).arg(duplicates));
    if (QFile::exists(marker)) {
        return true;
    }
    // Clears a partial store or one of another shape before regenerating it.
    QDir(root).removeRecursively();
    if (!generateMaildir(root, messages, duplicates)) {
        return false;
    }
    QFile done(marker);
    // The marker stays empty; opening it for writing is enough to create it.
    return done.open(QIODevice::WriteOnly);
}

} // namespace velmora::bench
