// Read-ahead over the stores that keep many messages in one file (mbox, .dbx): a walk whose messages were read and
// keyed on worker threads must give exactly what a plain walk gives, message for message: the same identifiers in
// the same order, the same keys and fields, and every failure once, with the reason the plain reading gives.
#include "dbx/DbxTestSupport.h"

#include "detection/KeyReadAhead.h"
#include "detection/SearchString.h"
#include "store/ReadAheadPool.h"
#include "store/dbx/DbxMessage.h"
#include "store/dbx/DbxStore.h"
#include "store/mbox/MboxStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>

using namespace velmora;

namespace {

// What a walk saw of one message.
struct Seen
{
    OEId id = 0;
    KeyDigest key;
    QString subject;
    std::int32_t size = 0;
    QDateTime created;
    QString failure; // empty when the message was read

    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out)
{
    *out << seen.id << " \"" << seen.subject.toStdString() << "\" " << seen.size << " "
         << seen.created.toString(Qt::ISODate).toStdString() << " " << seen.failure.toStdString();
}

QString reasonOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// A message whose subject says "poison" fails in the work itself, after the message was read.
void throwIfPoisoned(IOEMessage& message)
{
    if (message.GetSubject().contains(QLatin1String("poison"))) {
        throw StoreError("poisoned message " + std::to_string(message.GetID()));
    }
}

std::vector<Seen> plainWalk(IOEFolder& folder, const KeyCollator& collator)
{
    const FieldTicks ticks;
    KeyDigestMaker maker(collator);
    std::vector<Seen> walk;
    for (OEMessagePtr message = folder.GetFirstMessage(); message; message = folder.GetNextMessage()) {
        Seen seen;
        seen.id = message->GetID();
        try {
            seen.key = BuildKeyDigest(*message, ticks, maker);
            throwIfPoisoned(*message);
            seen.subject = message->GetSubject();
            seen.size = message->GetSize();
            seen.created = message->GetCreationTime();
        } catch (const std::exception& error) {
            seen = { seen.id, {}, {}, 0, {}, QString::fromUtf8(error.what()) };
        }
        walk.push_back(seen);
    }
    return walk;
}

// The same walk with the key built ahead; `calls` counts the work's runs.
std::vector<Seen> walkAhead(IOEFolder& folder, const KeyCollator& collator, std::atomic<int>& calls)
{
    const FieldTicks ticks;
    const ReadAheadWork keyWork = KeyReadAhead::work(collator, ticks.values());
    folder.SetReadAhead(
        [&calls, keyWork](IOEMessage& message, const ReadAheadWalk& walk) {
            ++calls;
            std::shared_ptr<const ReadAheadResult> result = keyWork(message, walk);
            throwIfPoisoned(message);
            return result;
        },
        {});
    std::vector<Seen> walk;
    for (OEMessagePtr message = folder.GetFirstMessage(); message; message = folder.GetNextMessage()) {
        Seen seen;
        seen.id = message->GetID();
        const std::shared_ptr<const ReadAheadResult> result = message->GetReadAhead();
        EXPECT_TRUE(result) << "message " << seen.id << " was not read ahead";
        if (!result) {
            continue;
        }
        if (result->failure) {
            seen.failure = reasonOf(result->failure);
        } else {
            const auto ahead = std::dynamic_pointer_cast<const KeyReadAhead>(result);
            EXPECT_TRUE(ahead);
            seen.key = ahead ? ahead->digest : KeyDigest {};
            // The walker's message answers from what the worker read (or reads again where it must).
            seen.subject = message->GetSubject();
            seen.size = message->GetSize();
            seen.created = message->GetCreationTime();
        }
        walk.push_back(seen);
    }
    return walk;
}

QByteArray mboxMessage(int i, const QByteArray& subject, const QByteArray& body, const char* lineEnd = "\n")
{
    const QByteArray end(lineEnd);
    QByteArray text = "From sender@example.org Mon Mar  1 09:" + QByteArray::number(10 + i % 50) + ":00 2004" + end;
    text += "From: Ann <ann@example.org>" + end + "To: Bob <bob@example.org>" + end + "Subject: " + subject + end
        + "Message-ID: <" + QByteArray::number(i) + "@example.org>" + end + end;
    for (const QByteArray& line : body.split('\n')) {
        text += line + end;
    }
    return text + end;
}

// Messages with copies, quoted "From " lines, an empty body, and two the work refuses.
QByteArray mboxFile()
{
    QByteArray file;
    for (int i = 0; i < 150; ++i) {
        QByteArray subject = "Message " + QByteArray::number(i % 40);
        QByteArray body = "Text of message " + QByteArray::number(i % 40) + "\n" + QByteArray("word ").repeated(i);
        if (i % 7 == 0) {
            body += "\n>From the desk of Ann\n>>From nowhere";
        }
        if (i == 33 || i == 90) {
            subject = "poison " + QByteArray::number(i);
        }
        if (i == 60) {
            body.clear();
        }
        file += mboxMessage(i, subject, body, i % 11 == 0 ? "\r\n" : "\n");
    }
    return file;
}

} // namespace

TEST(ReadAheadStores, AnMboxWalkReadAheadGivesWhatThePlainWalkGives)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("inbox"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mboxFile());
    }
    const KeyCollator collator(QStringLiteral("en_US"));
    const auto store = MboxStore::open(path);
    const std::vector<Seen> plain = plainWalk(*store->GetFirstFolder(), collator);
    ASSERT_EQ(plain.size(), 150U);
    EXPECT_EQ(std::count_if(plain.begin(), plain.end(), [](const Seen& s) { return !s.failure.isEmpty(); }), 2);
    for (const int run : { 1, 2 }) {
        SCOPED_TRACE(run);
        std::atomic<int> calls = 0;
        EXPECT_EQ(walkAhead(*store->GetFirstFolder(), collator, calls), plain);
        EXPECT_EQ(calls, 150);
    }
}

namespace {

// The folder of the Inbox.dbx in `directory`, opened as a store of its own.
OEFolderPtr dbxInbox(const QString& directory)
{
    return velmora::dbx::DbxStore::open(directory)->GetFirstFolder()->GetFirstChild();
}

// Another program writes the file: the same bytes, a new time.
bool touch(const QString& path)
{
    const struct timespec times[2] = { { 1600000000, 0 }, { 1600000000, 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

TEST(ReadAheadStores, ADbxWalkReadAheadGivesWhatThePlainWalkGivesBrokenChainsIncluded)
{
    using namespace velmora::dbx;
    using namespace velmora::dbx::test;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Inbox.dbx"));
    std::vector<TestMessage> messages;
    for (int i = 0; i < 120; ++i) {
        QByteArray subject = "Message " + QByteArray::number(i % 30);
        if (i == 17) {
            subject = "poison";
        }
        // Texts from one block to many, so that chains end inside and beyond the reader's first window.
        messages.push_back({ mail(subject, QByteArray("text ").repeated(1 + (i % 30) * 97)), at(1 + i % 28, i % 24) });
    }
    writeMessages(path, messages);
    // Two messages whose text chains are broken: one points past the end, one loops back to its start.
    {
        const DbxFile file(QFile::encodeName(path));
        const std::vector<MessageRecord> records = file.records(0);
        QByteArray bytes = readAll(path);
        const std::uint32_t pastEnd = *records[40].info->number(kMessageText);
        writeLe32(bytes.data() + pastEnd + 12, std::uint32_t(bytes.size()) + 0x200);
        const std::uint32_t loop = *records[75].info->number(kMessageText);
        writeLe32(bytes.data() + loop + 12, loop);
        writeWith(path, [&](int fd) { ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size()); });
    }
    const KeyCollator collator(QStringLiteral("en_US"));
    const OEFolderPtr inbox = dbxInbox(dir.path());
    ASSERT_TRUE(inbox);
    const std::vector<Seen> plain = plainWalk(*inbox, collator);
    ASSERT_EQ(plain.size(), 120U);
    const auto failing = [&plain](const char* reason) {
        return std::count_if(plain.begin(), plain.end(),
                             [reason](const Seen& s) { return s.failure.contains(QLatin1String(reason)); });
    };
    EXPECT_EQ(failing("past the end"), 1);
    EXPECT_EQ(failing("loops back"), 1);
    EXPECT_EQ(failing("poisoned"), 1);
    for (const int run : { 1, 2 }) {
        SCOPED_TRACE(run);
        std::atomic<int> calls = 0;
        EXPECT_EQ(walkAhead(*inbox, collator, calls), plain);
        EXPECT_EQ(calls, 120);
    }
}

// The walker, not each worker, asks whether the .dbx changed since it was listed, after the workers read: a
// message read before a change keeps what it read, and every other one fails with the reason, never with the
// fields of bytes read from the changed file.
TEST(ReadAheadStores, ADbxChangedDuringTheWalkFailsTheMessagesNotReadBeforeIt)
{
    using namespace velmora::dbx;
    using namespace velmora::dbx::test;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Inbox.dbx"));
    // More messages than the workers may read ahead of the walker.
    const int count = static_cast<int>(ReadAheadPool::kWalkWindow) + 200;
    std::vector<TestMessage> messages;
    for (int i = 0; i < count; ++i) {
        messages.push_back({ mail("Message " + QByteArray::number(i), "text " + QByteArray::number(i)), at(1, 1) });
    }
    writeMessages(path, messages);
    const KeyCollator collator(QStringLiteral("en_US"));
    const OEFolderPtr inbox = dbxInbox(dir.path());
    ASSERT_TRUE(inbox);
    const std::vector<Seen> plain = plainWalk(*inbox, collator);
    ASSERT_EQ(plain.size(), std::size_t(count));

    const FieldTicks ticks;
    inbox->SetReadAhead(KeyReadAhead::work(collator, ticks.values()), {});
    std::vector<OEMessagePtr> walked { inbox->GetFirstMessage() };
    ASSERT_TRUE(walked.front());
    // Another program writes the file once the walk has begun (the same bytes, a new time).
    ASSERT_TRUE(touch(path));
    while (OEMessagePtr message = inbox->GetNextMessage()) {
        walked.push_back(message);
    }
    ASSERT_EQ(walked.size(), std::size_t(count));
    int failed = 0;
    for (std::size_t i = 0; i < walked.size(); ++i) {
        const std::shared_ptr<const ReadAheadResult> result = walked[i]->GetReadAhead();
        ASSERT_TRUE(result) << i;
        if (result->failure) {
            ++failed;
            EXPECT_EQ(reasonOf(result->failure), QString::fromUtf8(DbxMessage::kFileChanged)) << i;
            continue;
        }
        const auto ahead = std::dynamic_pointer_cast<const KeyReadAhead>(result);
        ASSERT_TRUE(ahead) << i;
        EXPECT_EQ(ahead->digest, plain[i].key) << i;
    }
    EXPECT_FALSE(walked.front()->GetReadAhead()->failure);
    // The workers run at most a window ahead of the walker: the messages past it were read after the change.
    EXPECT_GE(failed, count - 1 - static_cast<int>(ReadAheadPool::kWalkWindow));
}

namespace {

// Read-ahead work that reads each message's header fields and the message before it whole, as the search does for
// the first of a group when its second one comes.
ReadAheadWork readingThePreviousWhole()
{
    return [](IOEMessage& message, const ReadAheadWalk& walk) -> std::shared_ptr<const ReadAheadResult> {
        message.PrepareFields(true, false, 0);
        if (walk.index() > 0) {
            walk.withMessage(walk.index() - 1,
                             [](IOEMessage& other) { other.PrepareFields(true, true, kDefaultBodyLimit); });
        }
        return std::make_shared<ReadAheadResult>();
    };
}

} // namespace

// A message a worker read for a later one (the first of a group, when its second one comes) is handed, with what
// the worker read, to the search's first request for it, which then reads nothing of the file; a later request
// reads it as usual.
TEST(ReadAheadStores, ADbxMessageReadForALaterOneIsNotReadAgain)
{
    using namespace velmora::dbx;
    using namespace velmora::dbx::test;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Inbox.dbx"));
    std::vector<TestMessage> messages;
    for (int i = 0; i < 6; ++i) {
        messages.push_back(
            { mail("Message " + QByteArray::number(i), QByteArray("text ").repeated(1 + 150 * i)), at(1, 1) });
    }
    writeMessages(path, messages);
    const OEFolderPtr inbox = dbxInbox(dir.path());
    ASSERT_TRUE(inbox);
    std::vector<OEId> ids;
    std::vector<std::int32_t> sizes;
    for (OEMessagePtr message = inbox->GetFirstMessage(); message; message = inbox->GetNextMessage()) {
        ids.push_back(message->GetID());
        sizes.push_back(message->GetSize());
    }
    ASSERT_EQ(ids.size(), messages.size());

    inbox->SetReadAhead(readingThePreviousWhole(), {});
    ASSERT_TRUE(inbox->GetFirstMessage());
    const OEMessagePtr second = inbox->GetNextMessage();
    ASSERT_TRUE(second);
    // Another program touches the file: whatever is read of it from now on fails.
    ASSERT_TRUE(touch(path));
    const OEMessagePtr first = inbox->GetMessage(ids[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetSubject(), QStringLiteral("Message 0"));
    EXPECT_EQ(first->GetSize(), sizes[0]);
    const OEMessagePtr again = inbox->GetMessage(ids[0]);
    ASSERT_TRUE(again);
    try {
        again->GetSubject();
        ADD_FAILURE() << "a second request read nothing";
    } catch (const StoreError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), QString::fromUtf8(DbxMessage::kFileChanged));
    }
}

// The same hand-over in an mbox: the first message has a quoted line, so its header fields are read from the file
// (not from the scan's copy of its header block), and the digest check fails once its bytes are written over.
TEST(ReadAheadStores, AnMboxMessageReadForALaterOneIsNotReadAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("inbox"));
    QByteArray bytes;
    for (int i = 0; i < 6; ++i) {
        bytes += mboxMessage(i, "Message " + QByteArray::number(i), ">quoted\n" + QByteArray("text ").repeated(1 + i));
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const auto store = MboxStore::open(path);
    const OEFolderPtr inbox = store->GetFirstFolder();
    ASSERT_TRUE(inbox);
    std::vector<OEId> ids;
    for (OEMessagePtr message = inbox->GetFirstMessage(); message; message = inbox->GetNextMessage()) {
        ids.push_back(message->GetID());
    }
    ASSERT_EQ(ids.size(), 6U);

    inbox->SetReadAhead(readingThePreviousWhole(), {});
    ASSERT_TRUE(inbox->GetFirstMessage());
    ASSERT_TRUE(inbox->GetNextMessage());
    // Another program writes over the first message's text in place.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qsizetype at = bytes.indexOf("text ");
        ASSERT_GT(at, 0);
        ASSERT_TRUE(file.seek(at));
        ASSERT_EQ(file.write("TEXT "), 5);
    }
    const OEMessagePtr first = inbox->GetMessage(ids[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetSubject(), QStringLiteral("Message 0"));
    const OEMessagePtr again = inbox->GetMessage(ids[0]);
    ASSERT_TRUE(again);
    try {
        again->GetSubject();
        ADD_FAILURE() << "a second request read nothing";
    } catch (const StoreError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String("changed since the mbox was read")))
            << error.what();
    }
}
