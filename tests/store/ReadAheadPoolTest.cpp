// The read-ahead pool on its own: every window size hands out every item once, in order, with the work's result
// or its failure, and stops without waiting for work it no longer needs.
#include "store/ReadAheadPool.h"
#include "store/file/FileMessage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace velmora;

namespace {

// Result type the work returns; tests get the subject back with dynamic_pointer_cast from the
// item's ReadAheadResult pointer.
struct Subject : ReadAheadResult
{
    QString text;
};

// Writes count files named 0.eml, 1.eml and so on, each with one Subject header and a body. File i
// gets id i + 1, so a predicate on ids maps to index id - 1. A failed open is recorded by
// EXPECT_TRUE and the loop goes on.
std::shared_ptr<const std::vector<MessageLocation>> writeMessages(const QTemporaryDir& dir, int count)
{
    auto locations = std::make_shared<std::vector<MessageLocation>>();
    for (int i = 0; i < count; ++i) {
        const QString path = dir.path() + QStringLiteral("/%1.eml").arg(i);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("Subject: message %1\n\nBody %1\n").arg(i).toUtf8());
        MessageLocation location;
        location.id = i + 1;
        location.path = QFile::encodeName(path);
        locations->push_back(location);
    }
    return locations;
}

// Reads each message's subject; throws for the messages `fails` names, and counts every call.
ReadAheadWork subjectWork(std::atomic<int>& calls, const std::function<bool(OEId)>& fails)
{
    // calls is captured by reference, so the counter must outlive every pool built from this work.
    // It is atomic so that work running for several pool threads can count safely.
    return [&calls, fails](IOEMessage& message, const ReadAheadWalk&) -> std::shared_ptr<const ReadAheadResult> {
        ++calls;
        // The tests pass an empty function when nothing should fail, so it is tested before it is
        // called.
        if (fails && fails(message.GetID())) {
            throw StoreError("cannot read message " + std::to_string(message.GetID()));
        }
        auto result = std::make_shared<Subject>();
        result->text = message.GetSubject();
        return result;
    };
}

// Adapts the locations and the work into the per-index Read the pool calls. Both lambdas hold the
// shared_ptr, which keeps the vector alive for as long as the pool keeps the Read. count is fixed
// when the Read is built.
ReadAheadPool::Read fileReads(std::shared_ptr<const std::vector<MessageLocation>> locations, ReadAheadWork work)
{
    auto make = [locations](std::size_t index) { return std::make_unique<FileMessage>(nullptr, (*locations)[index]); };
    return [make, count = locations->size(), work = std::move(work)](std::size_t index) {
        return ReadAheadPool::readAt(index, count, make, work);
    };
}

} // namespace

TEST(ReadAheadPool, EveryWindowHandsOutEveryItemOnceInOrder)
{
    QTemporaryDir dir;
    const int count = 120;
    const auto locations = writeMessages(dir, count);
    // Three thread counts times windows 1 to 100 make 300 pools, each over all 120 messages, so
    // every window here is smaller than the item count.
    for (const int threads : { 1, 2, 4 }) {
        for (std::size_t window = 1; window <= 100; ++window) {
            SCOPED_TRACE(testing::Message() << threads << " threads, window " << window);
            std::atomic<int> calls = 0;
            ReadAheadPool pool(locations->size(), fileReads(locations, subjectWork(calls, {})), threads, window);
            for (int i = 0; i < count; ++i) {
                // Indexes are taken strictly in ascending order, 0 to 119.
                const ReadAheadPool::Item item = pool.take(static_cast<std::size_t>(i), {});
                const auto subject = std::dynamic_pointer_cast<const Subject>(item.result);
                ASSERT_TRUE(subject);
                EXPECT_EQ(subject->text, QStringLiteral("message %1").arg(i));
                // Besides the work's result, the item carries a parsed message whose subject must
                // agree with it.
                ASSERT_TRUE(item.parsed);
                EXPECT_EQ(item.parsed->subject, QStringLiteral("message %1").arg(i));
            }
            // Exactly 120 calls means no item's work was skipped or run twice.
            EXPECT_EQ(calls, count);
        }
    }
}

TEST(ReadAheadPool, AFailureTravelsWithItsItemAndTheWorkIsNotRepeated)
{
    QTemporaryDir dir;
    const int count = 40;
    const auto locations = writeMessages(dir, count);
    std::atomic<int> calls = 0;
    // Ids 3, 6, …, 39 fail, which is 13 of the 40; these are indexes 2, 5, …, 38.
    ReadAheadPool pool(locations->size(), fileReads(locations, subjectWork(calls, [](OEId id) { return id % 3 == 0; })),
                       2, 8);
    for (int i = 0; i < count; ++i) {
        const ReadAheadPool::Item item = pool.take(static_cast<std::size_t>(i), {});
        // A failed item still has a result, and the thrown exception travels inside it as failure.
        ASSERT_TRUE(item.result);
        const OEId id = i + 1;
        if (id % 3 == 0) {
            ASSERT_TRUE(item.result->failure);
            try {
                std::rethrow_exception(item.result->failure);
            } catch (const StoreError& error) {
                EXPECT_EQ(std::string(error.what()), "cannot read message " + std::to_string(id));
            }
        } else {
            EXPECT_FALSE(item.result->failure);
            EXPECT_TRUE(std::dynamic_pointer_cast<const Subject>(item.result));
        }
    }
    // Forty calls, failures included, shows that a failed item's work was not retried when it was
    // taken.
    EXPECT_EQ(calls, count);
}

TEST(ReadAheadPool, StoppingEarlyReadsNoMoreThanTheWindowAhead)
{
    QTemporaryDir dir;
    const int count = 200;
    const auto locations = writeMessages(dir, count);
    for (const std::size_t window : { std::size_t(1), std::size_t(5), std::size_t(64) }) {
        std::atomic<int> calls = 0;
        {
            ReadAheadPool pool(locations->size(), fileReads(locations, subjectWork(calls, {})), 2, window);
            for (std::size_t i = 0; i < 10; ++i) {
                pool.take(i, {});
            }
        } // the walk is cancelled: the pool goes, and its workers with it
        // Ten taken, at most a window ahead of them, plus what each worker had in hand.
        EXPECT_LE(calls, static_cast<int>(10 + window + 2)) << "window " << window;
        EXPECT_GE(calls, 10);
    }
}

TEST(ReadAheadPool, AStoreReaderThatFailsBeforeTheWorkGivesItsItemTheFailure)
{
    // A store's reader may fail before it has a message to run the work on (its bytes are gone).
    const std::size_t count = 30;
    // The Read is given directly here, so the throw happens in the Read itself, not in any work.
    // Indexes 1, 5, 9, …, 29 throw, which is 8 of the 30.
    ReadAheadPool pool(
        count,
        [](std::size_t index) -> ReadAheadPool::Item {
            if (index % 4 == 1) {
                throw StoreError("message " + std::to_string(index) + " is gone");
            }
            auto subject = std::make_shared<Subject>();
            subject->text = QString::number(index);
            // The item carries no parsed message, only the result.
            return { std::nullopt, subject };
        },
        2, 5);
    for (std::size_t i = 0; i < count; ++i) {
        const ReadAheadPool::Item item = pool.take(i, {});
        // The pool must turn the Read's exception into a result whose failure holds it, rather
        // than let it escape take.
        ASSERT_TRUE(item.result);
        if (i % 4 == 1) {
            ASSERT_TRUE(item.result->failure);
            try {
                std::rethrow_exception(item.result->failure);
            } catch (const StoreError& error) {
                EXPECT_EQ(std::string(error.what()), "message " + std::to_string(i) + " is gone");
            }
        } else {
            const auto subject = std::dynamic_pointer_cast<const Subject>(item.result);
            ASSERT_TRUE(subject);
            EXPECT_EQ(subject->text, QString::number(i));
        }
    }
}
