/*
 * Tests planRemoval, which counts the ticked item rows of a ResultsTree and builds the
 * confirmation text for deleting for good or moving to Deleted Items. It also lists the groups in
 * which every copy is ticked. keepOneCopyPerGroup then unticks the original in those groups. A
 * helper builds every group as three copies of one message, so the counts can be traced by hand.
 */
#include "detection/RemovalPlan.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Every row shares subject, folder and store "7"; only the entry id and size differ.
TTreeData row(const QString& id, int size)
{
    TTreeData data;
    data.Subject = QStringLiteral("Lunch");
    data.Folder = QStringLiteral("Inbox");
    data.EntryID = id;
    data.StoreID = QStringLiteral("7");
    data.Size = size;
    return data;
}

// Two groups of three rows; the marking rule ticks the two later copies of each.
TreeNode* addGroup(ResultsTree& results, int firstId)
{
    results.beginUpdate();
    // The group row reuses the first copy's id and carries size 0. The three item rows all have
    // size 10, so the marking rule only meets ties.
    TTreeData groupData = row(QString::number(firstId), 0);
    TreeNode* group = results.appendGroupRow(groupData, QStringLiteral("7"));
    results.initializeRow(group);
    for (int i = 0; i < 3; ++i) {
        results.initializeRow(results.appendItemRow(group, row(QString::number(firstId + i), 10)));
    }
    results.endUpdate();
    return group;
}

} // namespace

TEST(RemovalPlan, CountsTheTickedRowsAndTellsTheMode)
{
    ResultsTree results;
    // Two groups with two ticked copies each give the 4 expected below.
    addGroup(results, 10);
    addGroup(results, 20);
    const struct
    {
        bool deleteForGood;
        const char* summary;
    } cases[] = { { true, "4 messages will be deleted for good; this cannot be undone." },
                  { false, "4 messages will be moved to Deleted Items." } };
    for (const auto& c : cases) {
        const RemovalPlan plan = planRemoval(results, c.deleteForGood);
        EXPECT_EQ(plan.ticked, 4);
        EXPECT_EQ(plan.summary(), QString::fromLatin1(c.summary));
        // No group has all three copies ticked, so no group is listed and the warning is empty.
        EXPECT_TRUE(plan.wholeGroups.empty());
        EXPECT_EQ(plan.wholeGroupsWarning(), QString());
    }
}

TEST(RemovalPlan, GroupsWithEveryCopyTickedAreFoundAndKeepTheirOriginal)
{
    ResultsTree results;
    TreeNode* first = addGroup(results, 10);
    TreeNode* second = addGroup(results, 20);
    // The user ticks the original of the first group too, then sorts so that it is no longer the first row.
    results.model().setCheckState(first->child(0), CheckState::Checked);
    results.model().setCheckState(second->child(1), CheckState::Unchecked);
    // The check below finds the original by its entry id "10", which the group row shares, and not
    // by its position.
    results.ItemsVSTHeaderClick(ResultsTree::SizeColumn);
    results.ItemsVSTHeaderClick(ResultsTree::SizeColumn);

    const RemovalPlan plan = planRemoval(results, true);
    EXPECT_EQ(plan.ticked, 4);
    ASSERT_EQ(plan.wholeGroups.size(), 1u);
    EXPECT_EQ(plan.wholeGroups[0], first);
    EXPECT_EQ(plan.wholeGroupsWarning(), QStringLiteral("In 1 group every copy is ticked: its original will be kept."));

    // One group had every copy ticked, so one original is unticked.
    EXPECT_EQ(keepOneCopyPerGroup(results, plan), 1);
    for (int r = 0; r < first->childCount(); ++r) {
        const TreeNode* item = first->child(r);
        EXPECT_EQ(item->checkState() == CheckState::Unchecked, item->data().EntryID == QStringLiteral("10")) << r;
    }
    EXPECT_TRUE(planRemoval(results, true).wholeGroups.empty());
    // After the original is kept, 4 - 1 = 3 rows remain ticked, and no group is fully ticked any
    // more.
    EXPECT_EQ(results.checkedCount(), 3);
}

TEST(RemovalPlan, NothingTickedSaysSo)
{
    ResultsTree results;
    // An empty tree still gives a summary, not an empty string.
    EXPECT_EQ(planRemoval(results, false).summary(), QStringLiteral("No message is ticked; nothing will be removed."));
}
