#include "store/memory/MemoryStore.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

QStringList childNames(IOEFolder& folder)
{
    QStringList names;
    for (auto child = folder.GetFirstChild(); child; child = folder.GetNextChild()) {
        names << child->GetName();
    }
    return names;
}

QStringList subjects(IOEFolder& folder)
{
    QStringList result;
    for (auto m = folder.GetFirstMessage(); m; m = folder.GetNextMessage()) {
        result << m->GetSubject();
    }
    return result;
}

} // namespace

TEST(MemoryStore, WalksFoldersAndMessagesOfTheObjectCalled)
{
    auto store = MemoryStore::create(QStringLiteral("Root"));
    const OEId inbox = store->addFolder(store->rootId(), QStringLiteral("Inbox"));
    store->addFolder(store->rootId(), QStringLiteral("Sent Items"));
    store->addFolder(inbox, QStringLiteral("Work"));
    store->addMessage(inbox, { .subject = QStringLiteral("one") });
    store->addMessage(inbox, { .subject = QStringLiteral("two") });

    auto root = store->GetFirstFolder();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetName(), QStringLiteral("Root"));
    EXPECT_EQ(childNames(*root), (QStringList { QStringLiteral("Inbox"), QStringLiteral("Sent Items") }));
    auto inboxFolder = store->GetFolder(inbox);
    EXPECT_EQ(childNames(*inboxFolder), QStringList { QStringLiteral("Work") });
    EXPECT_EQ(subjects(*inboxFolder), (QStringList { QStringLiteral("one"), QStringLiteral("two") }));
    EXPECT_EQ(inboxFolder->GetMessageCount(), 2);
    EXPECT_EQ(store->GetFolder(9999), nullptr);
    // Creation times follow the order of adding.
    auto first = inboxFolder->GetFirstMessage();
    auto second = inboxFolder->GetNextMessage();
    EXPECT_LT(first->GetCreationTime(), second->GetCreationTime());
    EXPECT_EQ(inboxFolder->GetMessage(second->GetID())->GetSubject(), QStringLiteral("two"));
}

TEST(MemoryStore, FailsOnDemand)
{
    auto store = MemoryStore::create();
    const OEId a = store->addMessage(store->rootId(), { .subject = QStringLiteral("a") });
    const OEId b = store->addMessage(store->rootId(), { .subject = QStringLiteral("b") });
    store->failOn(StoreOp::GetSubject, a, Failure::Throw);
    store->failOn(StoreOp::GetSubject, b, Failure::Nothing);
    EXPECT_THROW(store->messageHandle(a)->GetSubject(), StoreError);
    EXPECT_EQ(store->messageHandle(b)->GetSubject(), QString());
    store->failOn(StoreOp::GetFirstMessage, store->rootId(), Failure::Nothing);
    EXPECT_EQ(store->GetFirstFolder()->GetFirstMessage(), nullptr);
    store->failOn(StoreOp::GetFolder, 0, Failure::Throw);
    EXPECT_THROW(store->GetFolder(store->rootId()), StoreError);
    store->clearFailures();
    EXPECT_EQ(store->messageHandle(a)->GetSubject(), QStringLiteral("a"));
}

TEST(MemoryStore, RecordsDeleteAndMoves)
{
    auto store = MemoryStore::create();
    const OEId inbox = store->addFolder(store->rootId(), QStringLiteral("Inbox"));
    const OEId a = store->addMessage(inbox, { .subject = QStringLiteral("a") });
    const OEId b = store->addMessage(inbox, { .subject = QStringLiteral("b") });
    const OEId c = store->addMessage(inbox, { .subject = QStringLiteral("c") });
    store->failOn(StoreOp::Delete, c);

    store->messageHandle(inbox, a)->Delete(1);
    store->messageHandle(inbox, b)->Delete(0);
    EXPECT_THROW(store->messageHandle(inbox, c)->Delete(1), StoreError);
    EXPECT_THROW(store->messageHandle(inbox, a)->Delete(1), StoreError); // already gone

    EXPECT_FALSE(store->hasMessage(inbox, a));
    const auto trash = store->findFolder(QStringLiteral("Deleted Items"));
    ASSERT_TRUE(trash);
    // The moved message is numbered anew in its new folder, as identifiers hold only within a folder.
    ASSERT_EQ(store->messageIds(*trash).size(), 1u);
    EXPECT_EQ(store->message(*trash, store->messageIds(*trash).front()).subject, QStringLiteral("b"));
    EXPECT_FALSE(store->hasMessage(inbox, b));
    EXPECT_EQ(store->messageIds(inbox), std::vector<OEId> { c });
    ASSERT_EQ(store->deleteCalls().size(), 4u);
    EXPECT_EQ(store->deleteCalls()[0].flag, 1);
    EXPECT_EQ(store->deleteCalls()[1].flag, 0);
    EXPECT_TRUE(store->deleteCalls()[1].succeeded);
    EXPECT_FALSE(store->deleteCalls()[2].succeeded);
}

TEST(MemoryStore, NumbersMessagesWithinEachFolder)
{
    auto store = MemoryStore::create();
    const OEId inbox = store->addFolder(store->rootId(), QStringLiteral("Inbox"));
    const OEId sent = store->addFolder(store->rootId(), QStringLiteral("Sent"));
    const OEId a = store->addMessage(inbox, { .subject = QStringLiteral("a") });
    const OEId b = store->addMessage(sent, { .subject = QStringLiteral("b") });
    EXPECT_EQ(a, b);
    EXPECT_EQ(store->GetFolder(inbox)->GetMessage(a)->GetSubject(), QStringLiteral("a"));
    EXPECT_EQ(store->GetFolder(sent)->GetMessage(a)->GetSubject(), QStringLiteral("b"));
    // A name that fits two messages is a mistake of the test that uses it, not a guess.
    EXPECT_THROW(store->message(a), std::logic_error);
}

TEST(MemoryStore, AddsFlagsOnlyToTheVersionThatWasRead)
{
    auto store = MemoryStore::create();
    const OEId inbox = store->addFolder(store->rootId(), QStringLiteral("Inbox"));
    const OEId a = store->addMessage(inbox, { .subject = QStringLiteral("a"), .flags = { MessageFlags::Seen } });
    const OEMessagePtr message = store->GetFolder(inbox)->GetMessage(a);
    ASSERT_EQ(message->GetFlags(), MessageFlags { MessageFlags::Seen });
    EXPECT_TRUE(message->AddFlags({ MessageFlags::Replied }));
    EXPECT_EQ(store->message(inbox, a).flags, (MessageFlags { MessageFlags::Seen | MessageFlags::Replied }));
    store->replaceMessage(inbox, a, { .subject = QStringLiteral("other") });
    EXPECT_THROW(message->AddFlags({ MessageFlags::Flagged }), StoreError);
    EXPECT_TRUE(store->message(inbox, a).flags.isEmpty());
}
