#pragma once

#include "detection/FieldTicks.h"
#include "detection/KeyIndex.h"
#include "detection/KeyReadAhead.h"
#include "detection/ResultsTree.h"
#include "detection/RunHost.h"
#include "detection/RunPlan.h"
#include "detection/RunReports.h"
#include "detection/SeenKeys.h"
#include "store/FolderTree.h"
#include "store/Removal.h"

#include <QHash>
#include <QSet>

namespace velmora {

// The search run and the removal run: "Search" groups equal messages of each ticked folder into the results
// tree, "Remove" removes the messages of its ticked rows. Both run on the thread that owns the trees and let
// the host process pending input once per message or row, so Cancel and the rest of the window keep working.
class DuplicateRuns
{
public:
    static const QString SearchHint;
    static const QString SettingsHint;
    static const QString ConfirmRemovalText;

    DuplicateRuns(RunHost& host, IOEFolderManager& store, ResultsTree& results, FolderTree& folders, FieldTicks& ticks,
                  const KeyCollator& collator);

    void SearchButtonClick();
    void RemoveButtonClick();
    // Stops a run before its next message or row.
    void CancelButtonClick() { Cancel = true; }

    // DeleteRadio (true, the default) or MoveToDeletedItemsRadio (false).
    void setDeleteForGood(bool deleteForGood) { m_deleteForGood = deleteForGood; }
    bool deleteForGood() const { return m_deleteForGood; }
    bool isBusy() const { return m_busy; }

    // Off (the default), each folder is searched on its own and a group holds copies of one folder. On, one key
    // index serves the whole search: a group may hold copies from several folders, each row in its own folder.
    // Read when a search starts.
    void setAcrossFolders(bool across) { m_acrossFolders = across; }
    bool acrossFolders() const { return m_acrossFolders; }
    // On, a removal first gives a group's kept copies the flags (replied, flagged, seen, draft) of each copy it
    // removes, and removes no copy whose flags could not be kept. Off by default.
    void setMergeFlags(bool merge) { m_mergeFlags = merge; }
    bool mergeFlags() const { return m_mergeFlags; }

    // How a removal run holds the store against a second removal. Unset, the store passed in is asked when it
    // is a MailStore or a StoreSession; a caller that holds the lock already gives one that takes nothing.
    void setRemovalLocker(std::function<std::unique_ptr<RemovalLock>()> locker) { m_locker = std::move(locker); }

    // What the last search left out and what the last removal did with each ticked row.
    const SearchReport& searchReport() const { return m_searchReport; }
    const RemovalReport& removalReport() const { return m_removalReport; }

    // Enters `key` for the message `id` of `folder`, or adds the message to the group of the original whose
    // key is equal. Throws when the store fails; rows added before the failure stay.
    void AddSearchString(const QString& key, OEId id, IOEFolder& folder);
    void AddSearchString(const KeyDigest& key, OEId id, IOEFolder& folder);

    bool Cancel = false;

private:
    class BusyScope;

    // `nextRow`: the folder searched after this one, if any, which its store may begin to read during this walk.
    void searchFolder(const TreeNode& folderRow, const TreeNode* nextRow);
    void prepareFolder(const TreeNode& folderRow);
    // Enters the message `id` of `folder` as AddSearchString does. `byHeaders`: the folder reads a message again
    // cheaply, so keys go by header fields first where the ticks allow.
    void addMessage(IOEMessage& message, OEId id, IOEFolder& folder, bool byHeaders);
    // Enters the whole key of `first`, the first message with the header key `headerKey`, once a second message
    // shares it; a failure is reported as `first`'s.
    // `built`: what a worker built of it, when one did.
    void enterFirst(const KeyOrigin& first, const FieldTicks::Values& ticks, const KeyDigest& header,
                    IOEFolder& current, const KeyReadAhead* built);
    void skipFirst(const KeyOrigin& first, const QString& reason);
    TTreeData itemRow(IOEMessage& message, const QString& folderName, const QString& folderId) const;
    class Context;
    std::unique_ptr<RemovalLock> lockForRemoval();
    // Hands one folder's plan to its store and notes what became of each row.
    void carryOut(FolderPlan& plan);
    // Shows what became of one row's message: a removed row goes and counts, the others stay with their reason.
    void settleRow(TreeNode* row, const RemovalOutcome& outcome);
    void noteRow(TreeNode* row, RemovalEntry::Kind kind, const QString& reason);
    // Gives the kept copies the flags of the message `removal` takes from `folder`; empty when done, else why not.
    QString mergeFlagsInto(OEId folder, const PlannedRemoval& removal,
                           const std::function<OEMessagePtr(const MessageRef&)>& messageOf);
    static QString noFlagsText();
    void skipSearchItem(const TreeNode& folderRow, const QString& entryId, const QString& reason);

    RunHost& m_host;
    IOEFolderManager& m_store;
    ResultsTree& m_results;
    FolderTree& m_folders;
    FieldTicks& m_ticks;
    const KeyCollator& m_collator;
    KeyDigestMaker m_digests;
    // The keys of the folder being searched (`SearchStrings` with `EntryIDs`); of every folder searched so far
    // when comparing across folders.
    KeyIndex m_index;
    // By header fields first: the first message with each header key (m_headerIndex), and the header keys whose
    // first message has its whole key in m_index (m_entered). Cleared with m_index.
    KeyIndex m_headerIndex;
    KeyIndex m_entered;
    // The header keys the read-ahead workers met, per folder or per search across folders.
    std::shared_ptr<SeenKeys> m_seen;
    std::size_t m_keyedByHeaders = 0; // messages keyed by header fields first since m_seen was made
    std::size_t m_enteredLate = 0; // of them, first messages whose whole key was built when a second came
    std::uint32_t m_walks = 0; // folder walks so far with m_seen
    QHash<OEId, const TreeNode*> m_folderRows; // the searched folders' rows, for reports on a first message
    bool m_deleteForGood = true;
    bool m_acrossFolders = false;
    bool m_searchAcrossFolders = false; // as it was when the running search started
    // Across folders an original is looked up after its folder's walk has ended: the walked folders' handles, and
    // with them what their stores know of each walk, are held until the search ends.
    std::vector<OEFolderPtr> m_walkedFolders;
    bool m_mergeFlags = false;
    bool m_busy = false;
    int m_progress = 0;
    int m_total = 0;
    std::function<std::unique_ptr<RemovalLock>()> m_locker;
    SearchReport m_searchReport;
    RemovalReport m_removalReport;
    QHash<const TreeNode*, std::size_t> m_entryOfRow; // the row's entry in m_removalReport
    QSet<const TreeNode*> m_unsettled; // rows a Cancel left untried in a folder the run reached
};

} // namespace velmora
