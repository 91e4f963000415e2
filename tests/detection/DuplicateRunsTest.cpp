/*
 * Tests the DuplicateRuns search and removal runs against an in-memory store, wired to a folder
 * tree, a results tree, field ticks and a collator. RecordingHost keeps the status texts, hints,
 * progress values, pages and confirmation answers the runs send, and its onPump callback runs
 * during each event pump, so a test can cancel, untick rows or change fields halfway through a
 * run. The Runs fixture builds folders and messages, ticks folders by name, runs a search to
 * completion and flattens the results tree into text rows. Removal adds five ticked groups of two
 * and then exercises RemoveButtonClick against store failures, cancels, lost kept copies and
 * locking.
 */
#include "RecordingHost.h"

#include "detection/DuplicateRuns.h"
#include "store/memory/MemoryStore.h"

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::RecordingHost;

namespace {

// A memory store, both trees and the runs, as the window wires them.
class Runs : public ::testing::Test
{
protected:
    // Both trees read folders from the same store; this has to be set before FillFolderTree or a
    // search uses them.
    Runs()
    {
        folders.setFolderManager(store.get());
        results.setFolderManager(store.get());
    }

    // A parent of 0 means the store's root folder.
    OEId folder(const QString& name, OEId parent = 0)
    {
        return store->addFolder(parent ? parent : store->rootId(), name);
    }
    // With the default body and size, messages with the same subject are equal on every default
    // field unless a test says otherwise.
    OEId message(OEId folderId, const QString& subject, const QString& body = QStringLiteral("body"), int size = 100)
    {
        return store->addMessage(folderId, { .subject = subject, .body = body, .size = size });
    }

    // Fills the folder tree and ticks the named folders (each with what is below it).
    void tick(const QStringList& names)
    {
        // Every row whose name is in the list is ticked, so a name shared by several folders ticks
        // all of them.
        folders.FillFolderTree();
        for (TreeNode* row = folders.model().firstNode(); row; row = folders.model().nextNode(row)) {
            if (names.contains(row->data().Subject)) {
                folders.model().setCheckState(row, CheckState::Checked);
            }
        }
    }

    // Runs synchronously: the host's pumps, and so any onPump actions, happen inside this call.
    void search() { runs.SearchButtonClick(); }

    // "subject [x]" per row in tree order, groups as "# subject (folder)".
    QStringList rows()
    {
        QStringList out;
        const TreeModel& model = results.model();
        for (TreeNode* row = model.firstNode(); row; row = model.nextNode(row)) {
            // Level-0 rows are group headers; the rows under them are messages, shown by subject,
            // entry id and tick.
            if (row->level() == 0) {
                out << QStringLiteral("# %1 (%2)").arg(row->data().Subject, row->data().Folder);
            } else {
                out << QStringLiteral("%1 %2 [%3]")
                           .arg(row->data().Subject, row->data().EntryID,
                                row->checkState() == CheckState::Checked ? QStringLiteral("x") : QStringLiteral(" "));
            }
        }
        return out;
    }

    // The root is named "Local Folders", which tick() uses to tick every folder at once.
    std::shared_ptr<MemoryStore> store = MemoryStore::create(QStringLiteral("Local Folders"));
    RecordingHost host;
    ResultsTree results;
    FolderTree folders;
    FieldTicks ticks;
    KeyCollator collator { QStringLiteral("en_US") };
    // Declared last, so all the members it refers to are constructed before it and destroyed after
    // it.
    DuplicateRuns runs { host, *store, results, folders, ticks, collator };
};

} // namespace

TEST_F(Runs, EqualItemsOfOneFolderFormOneGroupInFolderOrder)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId a = message(inbox, QStringLiteral("Hello"));
    message(inbox, QStringLiteral("Other"));
    const OEId b = message(inbox, QStringLiteral("Hello"));
    const OEId c = message(inbox, QStringLiteral("Hello"));
    tick({ QStringLiteral("Inbox") });
    search();
    // "Oldest Items" are marked as duplicates: the newest copy stays unticked.
    EXPECT_EQ(rows(),
              (QStringList { QStringLiteral("# Hello (Inbox)"), QStringLiteral("Hello %1 [x]").arg(a),
                             QStringLiteral("Hello %1 [x]").arg(b), QStringLiteral("Hello %1 [ ]").arg(c) }));
    // The unrelated Other message is not counted: only items inside a group count as originals or
    // duplicates.
    EXPECT_EQ(host.panel1, QStringLiteral("2 duplicates and 1 original items found."));
    // The hint during the run and after it, word for word.
    ASSERT_GE(host.hintHistory.size(), 2);
    EXPECT_EQ(host.hintHistory.first(),
              QStringLiteral("Search can be canceled by clicking \"Cancel button\".<br>Already found duplicates will "
                             "remain on \"Found Duplicates\" list and can be removed. The remaining search can be "
                             "restarted later."));
    EXPECT_EQ(
        host.hint,
        QStringLiteral("Change search settings in \"Search Settings\" to fewer fields to find more duplicates. If "
                       "false duplicates are found, add more fields."));
    EXPECT_EQ(host.page, 0);
    // The maximum is the folder's four messages plus one, and the position shows each of the four
    // items advanced the bar once.
    EXPECT_EQ(host.progressMaximum, 5);
    EXPECT_EQ(host.progressPosition, 4);
    EXPECT_TRUE(host.idle());
}

TEST_F(Runs, FoldersAreSearchedOnTheirOwn)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId sent = folder(QStringLiteral("Sent"));
    const OEId empty = folder(QStringLiteral("Empty"));
    message(inbox, QStringLiteral("Same"));
    message(sent, QStringLiteral("Same"));
    Q_UNUSED(empty);
    // Ticking the root ticks every folder below it, so the root, Inbox, Sent and Empty are all
    // searched.
    tick({ QStringLiteral("Local Folders") });
    search();
    // The two Same messages sit in different folders, which are searched separately, so they form
    // no group.
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(host.panel1, QStringLiteral("0 duplicates and 0 original items found."));
    // Each folder names itself and sets the bar to its message count plus one; the empty folder to 1.
    QMap<QString, int> ranges;
    // The n-th "Searching..." status is paired with the n-th progress range, so this relies on the
    // host recording both in the order the run sent them.
    const QString searching = QStringLiteral("Searching for duplicates in ");
    int folderIndex = 0;
    for (const QString& status : host.panel1History) {
        if (status.startsWith(searching)) {
            ASSERT_LT(folderIndex, host.progressRanges.size());
            ranges[status.mid(searching.size())] = host.progressRanges[folderIndex++];
        }
    }
    const QMap<QString, int> expected { { QStringLiteral("Local Folders"), 1 },
                                        { QStringLiteral("Empty"), 1 },
                                        { QStringLiteral("Inbox"), 2 },
                                        { QStringLiteral("Sent"), 2 } };
    EXPECT_EQ(ranges, expected);
}

TEST_F(Runs, NoFieldTickedMakesEveryLaterItemADuplicateOfTheFirst)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    message(inbox, QStringLiteral("One"));
    message(inbox, QStringLiteral("Two"));
    message(inbox, QStringLiteral("Three"));
    ticks.UncheckAll();
    tick({ QStringLiteral("Inbox") });
    search();
    // One group row and all three messages: with no field ticked every key is equal.
    EXPECT_EQ(rows().size(), 4);
    EXPECT_EQ(host.panel1, QStringLiteral("2 duplicates and 1 original items found."));
}

TEST_F(Runs, NothingTickedEndsAtOnce)
{
    message(folder(QStringLiteral("Inbox")), QStringLiteral("x"));
    folders.FillFolderTree();
    search();
    EXPECT_EQ(host.panel1, QStringLiteral("0 duplicates and 0 original items found."));
    // No folder was ticked, so the run ends before pumping events even once.
    EXPECT_EQ(host.pumps, 0);
    EXPECT_TRUE(host.idle());
}

TEST_F(Runs, PartlyTickedParentIsNotSearchedButItsTickedChildIs)
{
    const OEId parent = folder(QStringLiteral("Projects"));
    const OEId child = folder(QStringLiteral("Alpha"), parent);
    folder(QStringLiteral("Beta"), parent);
    message(parent, QStringLiteral("P"));
    message(parent, QStringLiteral("P"));
    message(child, QStringLiteral("C"));
    message(child, QStringLiteral("C"));
    // Only Alpha is ticked, which leaves Projects partly checked; its own two P messages must not
    // be grouped.
    tick({ QStringLiteral("Alpha") });
    search();
    EXPECT_EQ(rows().first(), QStringLiteral("# C (Alpha)"));
    EXPECT_EQ(results.rootCount(), 1);
}

TEST_F(Runs, CancelStopsBeforeTheNextItemAndKeepsWhatWasFound)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId later = folder(QStringLiteral("Later"));
    for (int i = 0; i < 6; ++i) {
        message(inbox, QStringLiteral("Same"));
        message(later, QStringLiteral("Same"));
    }
    tick({ QStringLiteral("Local Folders") });
    // Cancelling in the fourth pump lets three Inbox items be grouped and stops the run before the
    // rest.
    host.onPump = [&](int pump) {
        if (pump == 4) {
            runs.CancelButtonClick();
        }
    };
    search();
    EXPECT_EQ(rows().size(), 4); // group, original, two duplicates
    EXPECT_EQ(host.panel1, QStringLiteral("2 duplicates and 1 original items found."));
    EXPECT_TRUE(host.idle());
    EXPECT_TRUE(runs.Cancel);
    EXPECT_TRUE(runs.searchReport().cancelled);
    // A new run clears the flag and the previous results.
    host.onPump = nullptr;
    search();
    EXPECT_FALSE(runs.Cancel);
    EXPECT_FALSE(runs.searchReport().cancelled);
    // With nothing cancelled, both folders give a group of six: 5 + 5 = 10 duplicates and 2
    // originals.
    EXPECT_EQ(results.rootCount(), 2);
    EXPECT_EQ(host.panel1, QStringLiteral("10 duplicates and 2 original items found."));
}

TEST_F(Runs, FieldTicksChangedDuringARunApplyToLaterItems)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    message(inbox, QStringLiteral("S"), QStringLiteral("one"));
    message(inbox, QStringLiteral("S"), QStringLiteral("two"));
    message(inbox, QStringLiteral("S"), QStringLiteral("three"));
    message(inbox, QStringLiteral("S"), QStringLiteral("four"));
    tick({ QStringLiteral("Inbox") });
    host.onPump = [&](int pump) {
        if (pump == 3) {
            // Keys are built as each item is reached, so changing a field tick mid-run splits the
            // items into those keyed before and those keyed after.
            ticks.setChecked(1, false); // Body: from the third item on, keys hold the subject only
        }
    };
    search();
    // Items 1 and 2 have keys "Sone", "Stwo"; items 3 and 4 both "S": one group of two.
    EXPECT_EQ(results.rootCount(), 1);
    // The group row and its two items.
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(Runs, StoreFailuresSkipTheItemOrTheFolder)
{
    const OEId broken = folder(QStringLiteral("Broken"));
    const OEId inbox = folder(QStringLiteral("Inbox"));
    message(broken, QStringLiteral("B"));
    message(broken, QStringLiteral("B"));
    const OEId a = message(inbox, QStringLiteral("A"));
    const OEId unreadable = message(inbox, QStringLiteral("A"));
    const OEId b = message(inbox, QStringLiteral("A"));
    const OEId empty1 = message(inbox, QStringLiteral("E"));
    const OEId empty2 = message(inbox, QStringLiteral("E"));
    // A folder whose first message cannot be read is skipped as a whole and reported with an empty
    // entry id.
    store->failOn(StoreOp::GetFirstMessage, broken);
    store->failOn(StoreOp::GetBody, unreadable);
    // Two messages whose body cannot be read must not become duplicates of each other.
    store->failOn(StoreOp::GetBody, empty1);
    store->failOn(StoreOp::GetBody, empty2);
    tick({ QStringLiteral("Local Folders") });
    search();
    EXPECT_EQ(rows(),
              (QStringList { QStringLiteral("# A (Inbox)"), QStringLiteral("A %1 [x]").arg(a),
                             QStringLiteral("A %1 [ ]").arg(b) }));
    // Skipped items do not advance the bar; empty1 did, since its body was read only when empty2 shared its subject.
    EXPECT_EQ(host.progressPosition, 3);
    // Each left-out item is reported with where it is and why.
    QStringList skipped;
    // Skips are listed in the order the search met them: the folder first, then the Inbox items.
    for (const SearchSkip& skip : runs.searchReport().skipped) {
        skipped << QStringLiteral("%1/%2: %3").arg(skip.folderName, skip.entryId, skip.reason);
    }
    const QString why = QStringLiteral("Store operation failed on demand");
    EXPECT_EQ(skipped,
              (QStringList { QStringLiteral("Broken/: ") + why, QStringLiteral("Inbox/%1: %2").arg(unreadable).arg(why),
                             QStringLiteral("Inbox/%1: %2").arg(empty1).arg(why),
                             QStringLiteral("Inbox/%1: %2").arg(empty2).arg(why) }));
    EXPECT_FALSE(runs.searchReport().cancelled);
}

// With the body and a header field ticked, two messages are equal only when their header fields are equal too. A
// store that reads a message again cheaply has a body read only once a second message shares the header fields;
// a server's store has every message read whole, with the same groups.
TEST_F(Runs, HeaderFieldsComeFirstAndABodyIsReadOnlyWhenTheyAreShared)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId archive = folder(QStringLiteral("Archive"));
    const OEId a1 = message(inbox, QStringLiteral("A"), QStringLiteral("x"));
    // A subject of its own: where bodies wait for a second message, this failure is never met.
    const OEId lone = message(inbox, QStringLiteral("Lone"), QStringLiteral("y"));
    store->failOn(StoreOp::GetBody, lone);
    message(inbox, QStringLiteral("A"), QStringLiteral("other"));
    const OEId a3 = message(inbox, QStringLiteral("A"), QStringLiteral("x"));
    // "ab" + "c" and "a" + "bc" join to one text; their subjects differ, so they are not copies of each other.
    message(inbox, QStringLiteral("ab"), QStringLiteral("c"));
    message(inbox, QStringLiteral("a"), QStringLiteral("bc"));
    message(inbox, QStringLiteral("ab"), QStringLiteral("q"));
    message(inbox, QStringLiteral("a"), QStringLiteral("r"));
    // Across folders a group's first message may sit in a folder searched before.
    const OEId kept = message(inbox, QStringLiteral("K"), QStringLiteral("k"));
    const OEId copy = message(archive, QStringLiteral("K"), QStringLiteral("k"));
    tick({ QStringLiteral("Local Folders") });

    // Both store modes run on the same messages and must give the same groups; only which failures
    // are met differs.
    for (const bool cheaply : { true, false }) {
        SCOPED_TRACE(cheaply);
        store->setReadsAgainCheaply(cheaply);
        const auto skippedIds = [&] {
            QStringList ids;
            for (const SearchSkip& skip : runs.searchReport().skipped) {
                ids << skip.entryId;
            }
            return ids;
        };
        // Only when every message is read whole is Lone's failing body read, and so reported as
        // skipped.
        const QStringList lonesFailure = cheaply ? QStringList() : QStringList { QString::number(lone) };

        runs.setAcrossFolders(false);
        search();
        EXPECT_EQ(rows(),
                  (QStringList { QStringLiteral("# A (Inbox)"), QStringLiteral("A %1 [x]").arg(a1),
                                 QStringLiteral("A %1 [ ]").arg(a3) }));
        // The ab/a pairs and the other A message must not be grouped, and apart from Lone's
        // failure nothing is skipped.
        EXPECT_EQ(skippedIds(), lonesFailure);

        runs.setAcrossFolders(true);
        search();
        // Archive is searched first: its copy of K is the original.
        EXPECT_EQ(rows(),
                  (QStringList { QStringLiteral("# A (Inbox)"), QStringLiteral("A %1 [x]").arg(a1),
                                 QStringLiteral("A %1 [ ]").arg(a3), QStringLiteral("# K (Archive)"),
                                 QStringLiteral("K %1 [ ]").arg(copy), QStringLiteral("K %1 [x]").arg(kept) }));
        EXPECT_EQ(skippedIds(), lonesFailure);
    }
}

TEST_F(Runs, AMessageGoneBeforeItsRowIsAddedLeavesTheGroupWithItsOriginal)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId a = message(inbox, QStringLiteral("A"));
    const OEId b = message(inbox, QStringLiteral("A"));
    // Failure::Nothing makes the message read as absent when its row is added, so only the
    // original's row is left in the group.
    store->failOn(StoreOp::GetMessage, b, Failure::Nothing);
    tick({ QStringLiteral("Inbox") });
    search();
    EXPECT_EQ(rows(), (QStringList { QStringLiteral("# A (Inbox)"), QStringLiteral("A %1 [ ]").arg(a) }));
    // The group remains with its original but without a duplicate: 0 duplicates, 1 original.
    EXPECT_EQ(host.panel1, QStringLiteral("0 duplicates and 1 original items found."));
}

TEST_F(Runs, FoldersOfTheSameNameNeverShareAGroup)
{
    const OEId work = folder(QStringLiteral("Work"));
    const OEId home = folder(QStringLiteral("Home"));
    const OEId inbox1 = folder(QStringLiteral("Inbox"), work);
    const OEId inbox2 = folder(QStringLiteral("Inbox"), home);
    // Two Inbox folders under different parents, each holding two equal messages.
    for (const OEId f : { inbox1, inbox2 }) {
        message(f, QStringLiteral("Same"));
        message(f, QStringLiteral("Same"));
    }
    tick({ QStringLiteral("Local Folders") });
    search();
    // Groups are kept per folder and not per name, so there are two groups of two.
    EXPECT_EQ(results.rootCount(), 2);
    // Each group keeps its original unticked.
    EXPECT_EQ(host.panel1, QStringLiteral("2 duplicates and 2 original items found."));
}

TEST_F(Runs, BusyStateEndsAlsoWhenTheRunRaises)
{
    const OEId inbox = folder(QStringLiteral("Inbox"));
    message(inbox, QStringLiteral("A"));
    tick({ QStringLiteral("Inbox") });
    // The host throws when a page is shown, so the run ends by an exception instead of returning.
    host.failOnShowPage = true;
    EXPECT_THROW(search(), std::runtime_error);
    // Host, runs and folder tree must all leave the busy state while the exception unwinds, and
    // the status line is still written.
    EXPECT_TRUE(host.idle());
    EXPECT_FALSE(runs.isBusy());
    EXPECT_FALSE(folders.isBusy());
    EXPECT_EQ(host.panel1, QStringLiteral("0 duplicates and 0 original items found."));
}

namespace {

class Removal : public Runs
{
protected:
    // One folder with groups of two: five ticked duplicates in all, the later copies ("Newest Items").
    void fiveTicked()
    {
        // Newest Items ticks the second copy of each pair, so duplicates[i] is the ticked row and
        // originals[i] the kept one.
        results.setMarkAsDuplicates(ResultsTree::NewestItems);
        inbox = folder(QStringLiteral("Inbox"));
        for (int i = 0; i < 5; ++i) {
            const QString subject = QStringLiteral("Subject %1").arg(i);
            originals.push_back(message(inbox, subject));
            duplicates.push_back(message(inbox, subject));
        }
        tick({ QStringLiteral("Inbox") });
        search();
        ASSERT_EQ(results.checkedCount(), 5);
    }

    // originals[i] and duplicates[i] hold the ids of the two copies of "Subject i", in creation
    // order.
    OEId inbox = 0;
    std::vector<OEId> originals;
    std::vector<OEId> duplicates;
};

} // namespace

TEST_F(Removal, DeletesTickedRowsForGoodOrMovesThem)
{
    fiveTicked();
    // false moves the messages instead of deleting them for good; each delete call is expected to
    // carry flag 0.
    runs.setDeleteForGood(false);
    // Cleared so the check below sees only what the removal wrote.
    host.panel1.clear();
    runs.RemoveButtonClick();
    EXPECT_EQ(host.panel1, QStringLiteral("5 duplicates out of 5 were removed successfully"));
    EXPECT_EQ(store->messageIds(inbox), originals);
    for (const auto& call : store->deleteCalls()) {
        EXPECT_EQ(call.flag, 0);
    }
    // Moved messages are numbered anew in Deleted Items: the subjects tell which ones arrived.
    const OEId trash = *store->findFolder(QStringLiteral("Deleted Items"));
    QStringList moved;
    for (const OEId id : store->messageIds(trash)) {
        moved << store->message(trash, id).subject;
    }
    EXPECT_EQ(moved,
              (QStringList { QStringLiteral("Subject 0"), QStringLiteral("Subject 1"), QStringLiteral("Subject 2"),
                             QStringLiteral("Subject 3"), QStringLiteral("Subject 4") }));
    // Group rows stay with their originals.
    EXPECT_EQ(results.rootCount(), 5);
    EXPECT_EQ(results.checkedCount(), 0);
    EXPECT_TRUE(host.idle());
}

TEST_F(Removal, AnsweringNoChangesNothing)
{
    fiveTicked();
    // The host answers the confirmation with No; the page is set to 2 to catch any page change.
    host.answer = false;
    const QString before = host.panel1;
    host.page = 2;
    runs.RemoveButtonClick();
    EXPECT_EQ(host.confirmations, 1);
    EXPECT_EQ(host.question, QStringLiteral("Are you sure you want to remove selected duplicates?"));
    EXPECT_TRUE(store->deleteCalls().empty());
    EXPECT_EQ(host.panel1, before);
    EXPECT_EQ(host.page, 2);
    // All five rows stay ticked, so a later removal can still act on them.
    EXPECT_EQ(results.checkedCount(), 5);
}

TEST_F(Removal, CancelTakesEffectAfterTheRowInHand)
{
    fiveTicked();
    host.onPump = [&](int) {
        // Fires once two rows are done; the third row is still handled, so three messages are
        // removed.
        if (host.progressPosition == 2) {
            runs.CancelButtonClick(); // given just before the third row is handled
        }
    };
    runs.RemoveButtonClick();
    EXPECT_EQ(host.panel1, QStringLiteral("3 duplicates out of 5 were removed successfully"));
    // The two rows never reached keep their ticks.
    EXPECT_EQ(results.checkedCount(), 2);
    EXPECT_EQ(store->deleteCalls().size(), 3u);
    EXPECT_TRUE(host.idle());
}

TEST_F(Removal, AFailedRowStaysTickedAndUncounted)
{
    fiveTicked();
    // A failing delete and a message already gone both stay in the store, stay ticked and are left
    // out of the removed count, though the total stays 5.
    store->failOn(StoreOp::Delete, duplicates[1]);
    store->failOn(StoreOp::GetMessage, duplicates[3], Failure::Nothing); // removed meanwhile by another program
    runs.RemoveButtonClick();
    EXPECT_EQ(host.panel1, QStringLiteral("3 duplicates out of 5 were removed successfully"));
    EXPECT_EQ(results.checkedCount(), 2);
    EXPECT_TRUE(store->hasMessage(duplicates[1]));
    EXPECT_TRUE(store->hasMessage(duplicates[3]));
}

TEST_F(Removal, AWholeTickedGroupKeepsItsFirstRow)
{
    fiveTicked();
    TreeNode* group = results.model().firstNode();
    // child(0) is the original, so the whole first group is now ticked and the total becomes 6.
    results.model().setCheckState(group->child(0), CheckState::Checked);
    runs.RemoveButtonClick();
    // The group's last copy is kept and counted as skipped: 5 of 6 removed.
    EXPECT_EQ(host.panel1, QStringLiteral("5 duplicates out of 6 were removed successfully"));
    EXPECT_EQ(results.rootCount(), 5);
    // Only the kept original is left in the first group, still ticked and noted with the last-copy
    // text.
    ASSERT_EQ(results.model().firstNode()->childCount(), 1);
    EXPECT_EQ(results.model().firstNode()->child(0)->checkState(), CheckState::Checked);
    EXPECT_EQ(results.rowNote(results.model().firstNode()->child(0)), lastCopyKeptText());
    EXPECT_TRUE(store->hasMessage(originals[0]));
    EXPECT_FALSE(store->hasMessage(duplicates[0]));
    EXPECT_EQ(runs.removalReport().count(RemovalEntry::Kind::Skipped), 1);
}

TEST_F(Removal, ARowUntickedDuringTheRunIsKept)
{
    fiveTicked();
    host.onPump = [&](int) {
        // After the first row is handled, the user unticks the last ticked row.
        if (host.progressPosition == 1) {
            TreeNode* last = nullptr;
            for (TreeNode* row = results.firstChecked(); row; row = results.nextChecked(row)) {
                last = row;
            }
            results.model().setCheckState(last, CheckState::Unchecked);
        }
    };
    runs.RemoveButtonClick();
    EXPECT_EQ(host.panel1, QStringLiteral("4 duplicates out of 5 were removed successfully"));
    EXPECT_EQ(store->deleteCalls().size(), 4u);
}

namespace {

// What the last removal said about each message, as "id kind reason".
QStringList entries(const RemovalReport& report)
{
    QStringList out;
    for (const RemovalEntry& entry : report.entries) {
        // Indexed by the kind's integer value, so this order must follow the order of
        // RemovalEntry::Kind's enumerators.
        static const char* const kinds[] = { "removed", "failed", "skipped", "not tried" };
        out << QStringLiteral("%1 %2 %3")
                   .arg(entry.entryId, QLatin1String(kinds[static_cast<int>(entry.kind)]), entry.reason);
    }
    return out;
}

QString line(OEId id, const char* kind, const QString& reason = {})
{
    // Same format as entries(); with no reason the line ends in a space, e.g. "<id> removed ",
    // which matches entries with an empty reason.
    return QStringLiteral("%1 %2 %3").arg(idToText(id), QLatin1String(kind), reason);
}

} // namespace

// Another program (or a second run with another marking rule) takes or changes the kept copy after the search.
TEST_F(Removal, AKeptCopyGoneOrReplacedAfterTheSearchKeepsItsDuplicate)
{
    fiveTicked();
    // One kept copy is dropped and another is replaced with other content; in both cases its
    // duplicate must survive.
    store->dropMessage(originals[1]);
    store->replaceMessage(originals[3], { .subject = QStringLiteral("Other content"), .body = QStringLiteral("x") });
    runs.RemoveButtonClick();
    // Entries follow the ticked rows in order; groups 1 and 3 are skipped with the kept-copy-gone
    // text and the others removed, 3 of 5.
    EXPECT_EQ(entries(runs.removalReport()),
              QStringList({ line(duplicates[0], "removed"), line(duplicates[1], "skipped", keptCopyGoneText()),
                            line(duplicates[2], "removed"), line(duplicates[3], "skipped", keptCopyGoneText()),
                            line(duplicates[4], "removed") }));
    EXPECT_TRUE(store->hasMessage(duplicates[1]));
    EXPECT_TRUE(store->hasMessage(duplicates[3]));
    EXPECT_EQ(results.checkedCount(), 2);
    EXPECT_EQ(host.panel1, QStringLiteral("3 duplicates out of 5 were removed successfully"));
}

// The kept copy of a later group goes while the run is removing an earlier one: it is asked again, right before.
TEST_F(Removal, AKeptCopyGoneDuringTheRunIsNoticedBeforeItsGroup)
{
    fiveTicked();
    // The hook runs just before each delete; before duplicates[0] goes, the kept copy of group 2
    // is dropped.
    store->setBeforeDelete([&](OEId id) {
        if (id == duplicates[0]) {
            store->dropMessage(originals[2]);
        }
    });
    runs.RemoveButtonClick();
    EXPECT_TRUE(store->hasMessage(duplicates[2]));
    EXPECT_EQ(entries(runs.removalReport())[2], line(duplicates[2], "skipped", keptCopyGoneText()));
    // Only group 2's duplicate is left, still ticked.
    EXPECT_EQ(results.checkedCount(), 1);
}

TEST_F(Removal, ATickedMessageReplacedAfterTheSearchIsNotRemoved)
{
    fiveTicked();
    // The ticked message itself changes after the search, so what would be removed is no longer
    // what was compared.
    store->replaceMessage(duplicates[2], { .subject = QStringLiteral("New mail"), .body = QStringLiteral("y") });
    runs.RemoveButtonClick();
    EXPECT_TRUE(store->hasMessage(duplicates[2]));
    const RemovalEntry& entry = runs.removalReport().entries[2];
    EXPECT_EQ(entry.kind, RemovalEntry::Kind::Failed);
    EXPECT_EQ(entry.reason, QStringLiteral("The message was replaced since it was read"));
    TreeNode* row = results.firstChecked();
    ASSERT_TRUE(row);
    // The failed row stays ticked and shows the same reason as its report entry.
    EXPECT_EQ(results.rowNote(row), entry.reason);
}

TEST_F(Removal, ASecondRemovalOfTheStoreRemovesNothing)
{
    fiveTicked();
    // The locker throws as if another removal held the store, so the run is refused before any
    // message is touched.
    runs.setRemovalLocker(
        []() -> std::unique_ptr<RemovalLock> { throw StoreError(removalRunningText().toStdString()); });
    runs.RemoveButtonClick();
    EXPECT_TRUE(store->deleteCalls().empty());
    EXPECT_EQ(runs.removalReport().refused, removalRunningText());
    EXPECT_EQ(host.panel1, removalRunningText());
    // Nothing is unticked, so the removal can be retried once the lock is free.
    EXPECT_EQ(results.checkedCount(), 5);
    EXPECT_TRUE(host.idle());
}

// Each folder gets one plan for the whole run, however many rows it has: a store that rewrites a file rewrites it
// once.
TEST_F(Removal, EachFolderGetsOnePlanForTheWholeRunInTreeOrder)
{
    results.setMarkAsDuplicates(ResultsTree::NewestItems);
    const OEId inbox = folder(QStringLiteral("Inbox"));
    const OEId sent = folder(QStringLiteral("Sent"));
    std::vector<OEId> inboxCopies;
    std::vector<OEId> sentCopies;
    // 300 pairs in each folder; the subjects are padded to three digits, e.g. 7 gives "In 007".
    for (int i = 0; i < 300; ++i) {
        message(inbox, QStringLiteral("In %1").arg(i, 3, 10, QLatin1Char('0')));
        inboxCopies.push_back(message(inbox, QStringLiteral("In %1").arg(i, 3, 10, QLatin1Char('0'))));
        message(sent, QStringLiteral("Out %1").arg(i, 3, 10, QLatin1Char('0')));
        sentCopies.push_back(message(sent, QStringLiteral("Out %1").arg(i, 3, 10, QLatin1Char('0'))));
    }
    tick({ QStringLiteral("Inbox"), QStringLiteral("Sent") });
    search();
    runs.RemoveButtonClick();
    // Exactly two batches, Inbox first and then Sent, each listing the ticked copies in creation
    // order.
    EXPECT_EQ(store->deleteBatches(), (std::vector<std::vector<OEId>> { inboxCopies, sentCopies }));
    EXPECT_EQ(host.panel1, QStringLiteral("600 duplicates out of 600 were removed successfully"));
}

TEST_F(Removal, ABatchStopsOnCancelAndReportsTheRestAsNotTried)
{
    fiveTicked();
    host.onPump = [&](int) {
        // Fires while the second delete is in progress, so the third message is still removed and
        // the last two are not tried.
        if (store->deleteCalls().size() == 2) {
            runs.CancelButtonClick(); // given while the second message is removed: the third is the one in hand
        }
    };
    runs.RemoveButtonClick();
    // All five rows are in one folder, so the cancelled run used a single batch.
    EXPECT_EQ(store->deleteBatches().size(), 1u);
    EXPECT_EQ(entries(runs.removalReport()),
              QStringList({ line(duplicates[0], "removed"), line(duplicates[1], "removed"),
                            line(duplicates[2], "removed"), line(duplicates[3], "not tried", notTriedText()),
                            line(duplicates[4], "not tried", notTriedText()) }));
    EXPECT_TRUE(runs.removalReport().cancelled);
    // The two rows not tried keep their ticks.
    EXPECT_EQ(results.checkedCount(), 2);
}

TEST_F(Removal, ARowUntickedDuringABatchIsKeptAndTheRestIsRemoved)
{
    fiveTicked();
    host.onPump = [&](int) {
        if (store->deleteCalls().size() == 1) {
            // Walks three siblings from the first group to the fourth; its child(1) is the ticked
            // duplicate, unticked after the first delete.
            TreeNode* fourth = results.model().firstNode();
            for (int i = 0; i < 3; ++i) {
                fourth = results.model().nextSibling(fourth);
            }
            results.model().setCheckState(fourth->child(1), CheckState::Unchecked);
        }
    };
    runs.RemoveButtonClick();
    EXPECT_TRUE(store->hasMessage(duplicates[3]));
    for (const int i : { 0, 1, 2, 4 }) {
        EXPECT_FALSE(store->hasMessage(duplicates[static_cast<std::size_t>(i)])) << i;
    }
    EXPECT_EQ(host.panel1, QStringLiteral("4 duplicates out of 5 were removed successfully"));
    EXPECT_FALSE(runs.removalReport().cancelled);
    // Unticking a row is not a cancel: the rest of the batch is still removed and nothing is
    // reported as not tried.
    EXPECT_EQ(runs.removalReport().count(RemovalEntry::Kind::NotTried), 0);
}
