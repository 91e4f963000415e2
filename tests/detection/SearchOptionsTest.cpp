// The options beyond the folder-by-folder search: groups across folders, folders whose copies are kept, and the
// flags of removed copies given to the kept one. Each is off by default; the memory store numbers messages within
// each folder, as real stores do, so equal identifiers in two folders are the normal case here.
#include "RecordingHost.h"

#include "detection/DuplicateRuns.h"
#include "store/memory/MemoryStore.h"

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::RecordingHost;

namespace {

// Fixture that builds each test's world: a memory store, a recording host that also answers the
// removal prompt, the results and folder trees, and a DuplicateRuns holding references to them
// all. runs is declared last, so every member it refers to is already constructed when it is
// built.
class Options : public ::testing::Test
{
protected:
    Options()
    {
        // Both trees read the same store, so the folder ids behind rows and ticks name the same
        // folders.
        folders.setFolderManager(store.get());
        results.setFolderManager(store.get());
    }

    OEId folder(const QString& name) { return store->addFolder(store->rootId(), name); }
    // Every message gets the body "body", and default ticks cover subject and body. Copies here
    // therefore group by subject alone; size defaults to 100.
    OEId message(OEId folderId, const QString& subject, int size = 100, MessageFlags flags = {})
    {
        return store->addMessage(folderId,
                                 { .subject = subject, .body = QStringLiteral("body"), .size = size, .flags = flags });
    }

    // Refills the folder tree and ticks its first node before each search, so it can be called
    // again after the store changes. The tests expect this to bring every folder they added into
    // the search.
    void searchAll()
    {
        folders.FillFolderTree();
        folders.model().setCheckState(folders.model().firstNode(), CheckState::Checked);
        runs.SearchButtonClick();
    }

    // "# subject (folder)" per group, "subject folder/id size [x]" per row, in tree order.
    QStringList rows()
    {
        QStringList out;
        const TreeModel& model = results.model();
        // Level 0 rows are group headings; deeper rows are the copies. A copy row reads like "Same
        // Saved/1003 100 [x]", where x marks a ticked copy.
        for (TreeNode* row = model.firstNode(); row; row = model.nextNode(row)) {
            const TTreeData& d = row->data();
            if (row->level() == 0) {
                out << QStringLiteral("# %1 (%2)").arg(d.Subject, d.Folder);
            } else {
                out << QStringLiteral("%1 %2/%3 %4 [%5]")
                           .arg(d.Subject, d.Folder, d.EntryID)
                           .arg(d.Size)
                           .arg(row->checkState() == CheckState::Checked ? QLatin1Char('x') : QLatin1Char(' '));
            }
        }
        return out;
    }

    QString reasonOf(OEId folderId, OEId messageId) const
    {
        // Reads the last removal report. Ids are compared as idToText strings, and a matching
        // entry of any kind other than Removed yields its reason text. A message that was in no
        // batch gives "not handled".
        for (const RemovalEntry& entry : runs.removalReport().entries) {
            if (entry.folderId == idToText(folderId) && entry.entryId == idToText(messageId)) {
                return entry.kind == RemovalEntry::Kind::Removed ? QStringLiteral("removed") : entry.reason;
            }
        }
        return QStringLiteral("not handled");
    }

    std::shared_ptr<MemoryStore> store = MemoryStore::create(QStringLiteral("Local Folders"));
    RecordingHost host;
    ResultsTree results;
    FolderTree folders;
    FieldTicks ticks;
    KeyCollator collator { QStringLiteral("en_US") };
    DuplicateRuns runs { host, *store, results, folders, ticks, collator };
};

} // namespace

TEST_F(Options, AcrossFoldersOneGroupListsEveryFolderAndTheRuleSpansIt)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId archive = folder(QStringLiteral("Saved"));
    // Both folders number from 1001: the original of "Same" is Inbox/1001, and Saved/1001 is another message.
    message(inbox, QStringLiteral("Same"), 200);
    // "Other" takes Saved/1001, so Saved's two "Same" copies are 1002 and 1003.
    message(archive, QStringLiteral("Other"), 100);
    message(archive, QStringLiteral("Same"), 300);
    message(archive, QStringLiteral("Same"), 100);
    results.setMarkAsDuplicates(ResultsTree::SmallestItems); // keeps the largest copy

    // Searched folder by folder, Inbox's single "Same" has no partner, so only Saved forms a
    // group: 300 is kept and 100 is ticked.
    searchAll();
    // By default each folder is searched on its own.
    EXPECT_EQ(rows(),
              (QStringList { QStringLiteral("# Same (Saved)"), QStringLiteral("Same Saved/1002 300 [ ]"),
                             QStringLiteral("Same Saved/1003 100 [x]") }));

    // Across folders all three copies share one group headed by Inbox. SmallestItems keeps 300 and
    // ticks 200 and 100, which gives 2 duplicates and 1 original.
    runs.setAcrossFolders(true);
    searchAll();
    EXPECT_EQ(rows(),
              (QStringList { QStringLiteral("# Same (Inbox)"), QStringLiteral("Same Inbox/1001 200 [x]"),
                             QStringLiteral("Same Saved/1002 300 [ ]"), QStringLiteral("Same Saved/1003 100 [x]") }));
    EXPECT_EQ(host.panel1, QStringLiteral("2 duplicates and 1 original items found."));
}

TEST_F(Options, PreferredFoldersKeepTheirCopyAndTiesFollowTheRule)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId archive = folder(QStringLiteral("Saved"));
    // Child order is Inbox/1001 (200), Saved/1001 (300), Saved/1002 (100).
    message(inbox, QStringLiteral("Same"), 200);
    message(archive, QStringLiteral("Same"), 300);
    message(archive, QStringLiteral("Same"), 100);
    runs.setAcrossFolders(true);

    struct Case
    {
        int rule;
        QSet<QString> preferred;
        QStringList ticks; // Inbox/1001, Saved/1001, Saved/1002
    };
    const QString x = QStringLiteral("x");
    const QString o = QStringLiteral(" ");
    // Worked cases: with Inbox preferred, its 200 copy stays even though 300 is larger. With Saved
    // preferred under LargestItems, the rule picks between the two Saved copies and keeps 100.
    // When both folders are preferred, every copy is preferred and the result matches having no
    // preference.
    const Case cases[] = {
        { ResultsTree::SmallestItems, {}, { x, o, x } },
        { ResultsTree::SmallestItems, { idToText(inbox) }, { o, x, x } },
        // Both Saved copies are preferred: the rule chooses between them.
        { ResultsTree::SmallestItems, { idToText(archive) }, { x, o, x } },
        { ResultsTree::LargestItems, { idToText(archive) }, { x, x, o } },
        { ResultsTree::LargestItems, { idToText(inbox), idToText(archive) }, { x, x, o } },
    };
    for (const Case& c : cases) {
        // Each round sets both rule and preferences before searching again, so no state from the
        // previous case is left behind.
        results.setMarkAsDuplicates(c.rule);
        results.setPreferredFolders(c.preferred);
        searchAll();
        ASSERT_EQ(results.rootCount(), 1);
        const TreeNode* group = results.model().firstNode();
        QStringList ticked;
        for (int i = 0; i < group->childCount(); ++i) {
            ticked << (group->child(i)->checkState() == CheckState::Checked ? x : o);
        }
        EXPECT_EQ(ticked, c.ticks) << c.rule << " " << c.preferred.values().join(QLatin1Char(',')).toStdString();
    }
}

TEST_F(Options, APreferredFolderWithinOneFolderSearchStillLetsTheRuleDecide)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId archive = folder(QStringLiteral("Saved"));
    message(inbox, QStringLiteral("A"), 100);
    message(inbox, QStringLiteral("A"), 300);
    // The Saved copy is alone in its folder and forms no group. Both Inbox copies sit in the
    // preferred folder, so SmallestItems decides: 300 stays and 100 is ticked.
    message(archive, QStringLiteral("A"), 500);
    results.setMarkAsDuplicates(ResultsTree::SmallestItems);
    results.setPreferredFolders({ idToText(inbox) });
    searchAll();
    EXPECT_EQ(rows(),
              (QStringList { QStringLiteral("# A (Inbox)"), QStringLiteral("A Inbox/1001 100 [x]"),
                             QStringLiteral("A Inbox/1002 300 [ ]") }));
}

// A group spans folders: removal goes folder by folder, and the kept copy is asked for in its own folder, not in the
// folder of the batch (where the same identifier may name the very copy being removed).
TEST_F(Options, RemovalAcrossFoldersAsksForTheKeptCopyInItsOwnFolder)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId archive = folder(QStringLiteral("Saved"));
    const OEId sent = folder(QStringLiteral("Sent"));
    const OEId inA = message(inbox, QStringLiteral("A"));
    const OEId archiveA = message(archive, QStringLiteral("A"));
    // All three folders number from 1001, so inA and sentA are the same number in different
    // folders.
    const OEId sentA = message(sent, QStringLiteral("A")); // the newest copy: "Oldest Items" keeps it
    ASSERT_EQ(inA, sentA);
    runs.setAcrossFolders(true);
    searchAll();
    // The Inbox and Saved copies are ticked and the Sent copy is kept.
    ASSERT_EQ(results.checkedCount(), 2);

    store->dropMessage(sent, sentA); // another program takes the kept copy
    runs.RemoveButtonClick();
    // Neither ticked copy is deleted once its kept copy has gone, although Inbox/1001 still exists
    // under the kept copy's number.
    EXPECT_TRUE(store->deleteCalls().empty());
    // Counts the existing batches so the next check sees only batches from the second removal.
    const std::size_t plansBefore = store->deleteBatches().size();
    EXPECT_EQ(reasonOf(inbox, inA), keptCopyGoneText());
    EXPECT_EQ(reasonOf(archive, archiveA), keptCopyGoneText());

    message(sent, QStringLiteral("A"));
    searchAll();
    runs.RemoveButtonClick();
    // Deletion runs one batch per folder, Inbox first and then Saved.
    EXPECT_EQ(std::vector(store->deleteBatches().begin() + std::ptrdiff_t(plansBefore), store->deleteBatches().end()),
              (std::vector<std::vector<OEId>> { { inA }, { archiveA } }));
    EXPECT_FALSE(store->hasMessage(inbox, inA));
    EXPECT_FALSE(store->hasMessage(archive, archiveA));
    // The new Sent copy, kept this time, is the only message left in Sent.
    EXPECT_EQ(store->messageIds(sent).size(), 1u);
    EXPECT_EQ(host.panel1, QStringLiteral("2 duplicates out of 2 were removed successfully"));
}

TEST_F(Options, AWhollyTickedGroupAcrossFoldersKeepsItsOriginal)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId archive = folder(QStringLiteral("Saved"));
    // The padding pushes Inbox's "A" to 1002, giving it the same number as Saved/1002.
    message(inbox, QStringLiteral("Pad")); // Inbox/1001
    const OEId original = message(inbox, QStringLiteral("A")); // Inbox/1002
    message(archive, QStringLiteral("A")); // Saved/1001
    const OEId archiveCopy = message(archive, QStringLiteral("A")); // Saved/1002: same number as the original
    runs.setAcrossFolders(true);
    searchAll();
    ASSERT_EQ(results.rootCount(), 1);
    // Sorted by folder, descending: the Saved copies come first, and Saved/1002 carries the original's number.
    results.ItemsVSTHeaderClick(ResultsTree::FolderColumn);
    results.ItemsVSTHeaderClick(ResultsTree::FolderColumn);
    TreeNode* group = results.model().firstNode();
    // Confirms the sort took effect, so the copy sharing the original's number is listed first.
    ASSERT_EQ(group->child(0)->data().Folder, QStringLiteral("Saved"));
    for (int i = 0; i < group->childCount(); ++i) {
        results.model().setCheckState(group->child(i), CheckState::Checked);
    }
    // The host answers the prompt for a wholly ticked group by keeping one copy per group.
    host.removalAnswer = RunHost::RemovalAnswer::KeepOneCopyPerGroup;
    runs.RemoveButtonClick();
    // The original survives while both Saved copies go. The kept copy is found by folder and
    // number, not by number alone.
    EXPECT_TRUE(store->hasMessage(inbox, original));
    EXPECT_FALSE(store->hasMessage(archive, archiveCopy));
    EXPECT_EQ(store->messageIds(archive).size(), 0u);
}

TEST_F(Options, AWhollyTickedGroupKeepsItsCopyInAPreferredFolder)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId archive = folder(QStringLiteral("Saved"));
    const OEId original = message(inbox, QStringLiteral("A"));
    const OEId preferred = message(archive, QStringLiteral("A"));
    runs.setAcrossFolders(true);
    // The preferred folder's copy is kept over the original when the whole group is ticked.
    results.setPreferredFolders({ idToText(archive) });
    searchAll();
    TreeNode* group = results.model().firstNode();
    ASSERT_TRUE(group);
    for (int i = 0; i < group->childCount(); ++i) {
        results.model().setCheckState(group->child(i), CheckState::Checked);
    }
    host.removalAnswer = RunHost::RemovalAnswer::KeepOneCopyPerGroup;
    runs.RemoveButtonClick();
    EXPECT_FALSE(store->hasMessage(inbox, original));
    EXPECT_TRUE(store->hasMessage(archive, preferred));
}

TEST_F(Options, MergedFlagsReachTheKeptCopyBeforeTheOthersGo)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId archive = folder(QStringLiteral("Saved"));
    const OEId answered = message(inbox, QStringLiteral("A"), 100, { MessageFlags::Replied | MessageFlags::Seen });
    const OEId flagged = message(archive, QStringLiteral("A"), 100, { MessageFlags::Flagged });
    // Saved/1002 is the newest copy, so the default rule keeps it; the other two are ticked.
    const OEId kept = message(archive, QStringLiteral("A"), 100, { MessageFlags::Seen });
    runs.setAcrossFolders(true);

    // Off: the kept copy keeps its own flags only.
    searchAll();
    runs.RemoveButtonClick();
    EXPECT_EQ(store->message(archive, kept).flags, MessageFlags { MessageFlags::Seen });

    // Puts the kept copy back to plain Seen so the second pass starts from known flags.
    store->replaceMessage(archive, kept,
                          { .subject = QStringLiteral("A"),
                            .body = QStringLiteral("body"),
                            .size = 100,
                            .flags = { MessageFlags::Seen } });
    const OEId answered2 = message(inbox, QStringLiteral("A"), 100, { MessageFlags::Replied });
    const OEId flagged2 = message(archive, QStringLiteral("A"), 100, { MessageFlags::Flagged });
    Q_UNUSED(answered);
    Q_UNUSED(flagged);
    // Saved is preferred, so both Saved copies are preferred and NewestItems picks between them.
    // The older kept copy stays, flagged2 is ticked, and the Inbox copy is ticked because it is
    // not preferred.
    results.setPreferredFolders({ idToText(archive) });
    results.setMarkAsDuplicates(ResultsTree::NewestItems); // of the two Saved copies, the older one stays
    runs.setMergeFlags(true);
    searchAll();
    ASSERT_EQ(results.checkedCount(), 2);
    runs.RemoveButtonClick();
    EXPECT_EQ(reasonOf(inbox, answered2), QStringLiteral("removed"));
    EXPECT_EQ(reasonOf(archive, flagged2), QStringLiteral("removed"));
    // The kept copy gains the flags of both removed copies on top of its own Seen.
    EXPECT_EQ(store->message(archive, kept).flags,
              (MessageFlags { MessageFlags::Seen | MessageFlags::Replied | MessageFlags::Flagged }));
}

TEST_F(Options, FlagsGoToTheKeptCopiesThatAreStillThere)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId answered = message(inbox, QStringLiteral("A"), 100, { MessageFlags::Replied });
    const OEId keptByHand = message(inbox, QStringLiteral("A"));
    const OEId keptByRule = message(inbox, QStringLiteral("A"));
    runs.setMergeFlags(true);
    searchAll();
    TreeNode* group = results.model().firstNode();
    ASSERT_TRUE(group);
    // Child 1 is keptByHand. Unticking it leaves two kept copies, and dropping keptByRule leaves
    // keptByHand as the only one to take the Replied flag.
    results.model().setCheckState(group->child(1), CheckState::Unchecked);
    store->dropMessage(inbox, keptByRule); // another program takes one of the two kept copies
    runs.RemoveButtonClick();
    EXPECT_EQ(reasonOf(inbox, answered), QStringLiteral("removed"));
    EXPECT_EQ(store->message(inbox, keptByHand).flags, MessageFlags { MessageFlags::Replied });
}

TEST_F(Options, ACopyWhoseFlagsCannotBeKeptStays)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId old = message(inbox, QStringLiteral("A"), 100, { MessageFlags::Replied });
    const OEId kept = message(inbox, QStringLiteral("A"));
    const OEId plain = message(inbox, QStringLiteral("B"));
    message(inbox, QStringLiteral("B"));
    runs.setMergeFlags(true);
    searchAll();
    // One copy is ticked per group: old in group A and plain in group B.
    ASSERT_EQ(results.checkedCount(), 2);
    // Adding flags to the kept copy of group A now fails, so old's Replied flag has nowhere to go.
    store->failOn(StoreOp::AddFlags, kept);
    runs.RemoveButtonClick();
    EXPECT_TRUE(store->hasMessage(inbox, old));
    EXPECT_EQ(reasonOf(inbox, old),
              QStringLiteral("the kept copy could not take its flags: Store operation failed on demand"));
    // A copy without flags has nothing to give and goes.
    EXPECT_EQ(reasonOf(inbox, plain), QStringLiteral("removed"));
    EXPECT_TRUE(store->message(inbox, kept).flags.isEmpty());
}
