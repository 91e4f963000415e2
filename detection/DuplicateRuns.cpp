#include "DuplicateRuns.h"

#include "detection/KeyReadAhead.h"
#include "detection/SearchString.h"
#include "store/MailStore.h"
#include "store/StoreSession.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace velmora {
namespace {

    QString reasonOf(const std::exception& error)
    {
        return QString::fromUtf8(error.what());
    }

} // namespace

const QString DuplicateRuns::SearchHint = QStringLiteral(
    "Search can be canceled by clicking \"Cancel button\".<br>Already found duplicates will remain on \"Found "
    "Duplicates\" list and can be removed. The remaining search can be restarted later.");
const QString DuplicateRuns::SettingsHint
    = QStringLiteral("Change search settings in \"Search Settings\" to fewer fields to find more duplicates. If false "
                     "duplicates are found, add more fields.");
const QString DuplicateRuns::ConfirmRemovalText
    = QStringLiteral("Are you sure you want to remove selected duplicates?");

// Puts the window into its busy state for a run and back into its idle state however the run ends.
class DuplicateRuns::BusyScope
{
public:
    explicit BusyScope(DuplicateRuns& runs)
        : m_runs(runs)
    {
        m_runs.m_host.setRunCommandsEnabled(false);
        m_runs.m_host.setStatusPanelWidth(0, 400);
        m_runs.m_host.setProgressVisible(true);
        m_runs.m_busy = true;
        // A folder tree refill asked for during the run waits, so the run never holds a removed row.
        m_runs.m_folders.setBusy(true);
    }
    ~BusyScope()
    {
        m_runs.m_busy = false;
        m_runs.m_host.setRunCommandsEnabled(true);
        m_runs.m_host.setStatusPanelWidth(0, 0);
        m_runs.m_host.setProgressVisible(false);
        try {
            m_runs.m_folders.setBusy(false);
        } catch (...) {
            // A deferred refill that fails leaves the tree as it was; the failure is logged when raised.
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    DuplicateRuns& m_runs;
};

DuplicateRuns::DuplicateRuns(RunHost& host, IOEFolderManager& store, ResultsTree& results, FolderTree& folders,
                             FieldTicks& ticks, const KeyCollator& collator)
    : m_host(host)
    , m_store(store)
    , m_results(results)
    , m_folders(folders)
    , m_ticks(ticks)
    , m_collator(collator)
    , m_digests(collator)
{
}

void DuplicateRuns::SearchButtonClick()
{
    if (m_busy) {
        return;
    }
    BusyScope busy(*this);
    struct Closing
    {
        DuplicateRuns& runs;
        ~Closing()
        {
            runs.m_host.setStatusText(1,
                                      QStringLiteral("%1 duplicates and %2 original items found.")
                                          .arg(runs.m_results.checkedCount())
                                          .arg(runs.m_results.rootCount()));
            runs.m_host.setHint(SettingsHint);
        }
    } closing { *this };

    m_host.setHint(SearchHint);
    m_host.showPage(0);
    m_results.clear();
    m_index.clear();
    m_headerIndex.clear();
    m_entered.clear();
    m_seen.reset();
    m_folderRows.clear();
    m_searchAcrossFolders = m_acrossFolders;
    m_walkedFolders.clear();
    m_searchReport = {};
    Cancel = false;
    // Rows are taken one at a time, so ticks changed during the run count for the folders not yet reached.
    for (const TreeNode* row = m_folders.firstTickedFolder(); row != nullptr && !Cancel;
         row = m_folders.nextTickedFolder(row)) {
        try {
            searchFolder(*row, m_folders.nextTickedFolder(row));
        } catch (const std::exception& error) {
            // The rest of this folder is abandoned (renamed, deleted or unreadable since the tree was filled).
            skipSearchItem(*row, {}, reasonOf(error));
        } catch (...) {
            skipSearchItem(*row, {}, QStringLiteral("an unknown error"));
        }
        // Tens of thousands of groups take a while to expand: input is handled in between.
        m_results.expandAll([this] { m_host.processInput(); });
    }
    m_searchReport.cancelled = Cancel;
    m_walkedFolders.clear();
}

void DuplicateRuns::skipSearchItem(const TreeNode& folderRow, const QString& entryId, const QString& reason)
{
    m_searchReport.skipped.push_back({ folderRow.data().EntryID, folderRow.data().Subject, entryId, reason });
}

void DuplicateRuns::prepareFolder(const TreeNode& folderRow)
{
    try {
        const auto folderId = idFromText(folderRow.data().EntryID);
        const OEFolderPtr folder = folderId ? m_store.GetFolder(*folderId) : nullptr;
        if (folder) {
            folder->PrepareWalk();
        }
    } catch (...) {
        // Only a hint: the folder's own search says what is wrong with it.
    }
}

void DuplicateRuns::searchFolder(const TreeNode& folderRow, const TreeNode* nextRow)
{
    const auto folderId = idFromText(folderRow.data().EntryID);
    if (!folderId) {
        throw StoreError("The folder row carries no folder identifier");
    }
    const OEFolderPtr folder = m_store.GetFolder(*folderId);
    if (!folder) {
        throw StoreError("The folder no longer exists");
    }
    const bool byHeaders = folder->ReadsAgainCheaply();
    if (!m_searchAcrossFolders || !m_seen) {
        m_seen = std::make_shared<SeenKeys>();
        m_keyedByHeaders = 0;
        m_enteredLate = 0;
        m_walks = 0;
    }
    ++m_walks;
    // Workers read and parse the messages and build their keys ahead of the walk below; the loop still takes the
    // messages one by one, in order, with Cancel and input handled between them. Set first: a store that lists a
    // large folder handles input while it counts and lists.
    folder->SetReadAhead(KeyReadAhead::work(m_collator, m_ticks.values(), byHeaders ? m_seen : nullptr, m_walks),
                         [this] { m_host.processPendingEvents(); });
    // The next folder may be read while this one is read and walked.
    if (nextRow != nullptr) {
        prepareFolder(*nextRow);
    }
    const int count = folder->GetMessageCount();
    m_progress = 0;
    m_host.setProgressPosition(0);
    m_host.setProgressRange(count + 1);
    m_host.setStatusText(1, QStringLiteral("Searching for duplicates in ") + folder->GetName());
    m_folderRows.insert(*folderId, &folderRow);
    if (m_searchAcrossFolders) {
        m_walkedFolders.push_back(folder);
    } else {
        m_index.clear();
        m_headerIndex.clear();
        m_entered.clear();
    }
    if (Cancel) {
        return; // while the folder was counted
    }
    for (OEMessagePtr message = folder->GetFirstMessage(); message; message = folder->GetNextMessage()) {
        m_host.processPendingEvents();
        if (Cancel) {
            break;
        }
        // An unreadable message is skipped, never grouped, and reported with its reason.
        QString entryId;
        try {
            const OEId id = message->GetID();
            entryId = idToText(id);
            addMessage(*message, id, *folder, byHeaders);
            m_host.setProgressPosition(++m_progress);
        } catch (const std::exception& error) {
            skipSearchItem(folderRow, entryId, reasonOf(error));
        } catch (...) {
            skipSearchItem(folderRow, entryId, QStringLiteral("an unknown error"));
        }
    }
}

void DuplicateRuns::addMessage(IOEMessage& message, OEId id, IOEFolder& folder, bool byHeaders)
{
    // The ticks are read now: a change during the run applies to the messages from here on, and a key built
    // ahead with other ticks is built again.
    const FieldTicks::Values ticks = m_ticks.values();
    auto ahead = std::dynamic_pointer_cast<const KeyReadAhead>(message.GetReadAhead());
    if (ahead && ahead->ticks != ticks) {
        ahead.reset();
    }
    // What a worker built of the whole key: its digest, or what building it threw; nothing when it did not.
    const auto wholeKey = [&]() -> KeyDigest {
        if (ahead && ahead->hasDigest) {
            return ahead->digest;
        }
        if (ahead && !ahead->byHeaders && ahead->failure) {
            std::rethrow_exception(ahead->failure);
        }
        if (ahead && ahead->digestFailure) {
            std::rethrow_exception(ahead->digestFailure);
        }
        return BuildKeyDigest(message, FieldTicks(ticks), m_digests);
    };
    if (!FieldTicks::narrowsByHeaders(ticks)) {
        AddSearchString(wholeKey(), id, folder);
        return;
    }
    const unsigned mask = FieldTicks::mask(ticks);
    if (!byHeaders) {
        // Read whole at once (a server's messages), but equal only with equal header fields too, as anywhere.
        const KeyDigest whole = wholeKey();
        const KeyDigest header = BuildKeyDigest(message, FieldTicks(FieldTicks::headerPart(ticks)), m_digests);
        AddSearchString(m_digests.combine(mask, header, whole), id, folder);
        return;
    }
    if (ahead && ahead->byHeaders && ahead->failure) {
        std::rethrow_exception(ahead->failure);
    }
    const KeyDigest header = ahead && ahead->byHeaders
        ? ahead->headerDigest
        : BuildKeyDigest(message, FieldTicks(FieldTicks::headerPart(ticks)), m_digests);
    ++m_keyedByHeaders;
    const KeyDigest headerKey = m_digests.combine(mask, header);
    const std::optional<KeyOrigin> first = m_headerIndex.addOrFind(headerKey, KeyOrigin { folder.GetID(), id });
    if (!first) {
        // The first message with these header fields: its body waits until a second one comes, unless a worker
        // built its whole key already.
        if (ahead && ahead->byHeaders && ahead->hasDigest) {
            m_entered.addOrFind(headerKey, KeyOrigin { folder.GetID(), id });
            AddSearchString(m_digests.combine(mask, header, ahead->digest), id, folder);
        }
        return;
    }
    if (!m_entered.addOrFind(headerKey, *first)) {
        const bool built = ahead && ahead->byHeaders && ahead->firstId != 0 && ahead->firstId == first->id
            && first->folder == folder.GetID();
        enterFirst(*first, ticks, header, folder, built ? ahead.get() : nullptr);
        // Each first message read again costs a second reading of its file, whoever does it. When more than one
        // message in eight needs that (most messages have copies), every whole key is built at once from now on.
        if (m_seen && ++m_enteredLate * 8 > m_keyedByHeaders && m_keyedByHeaders >= 512) {
            m_seen->buildEveryKey();
        }
    }
    AddSearchString(m_digests.combine(mask, header, wholeKey()), id, folder);
}

void DuplicateRuns::enterFirst(const KeyOrigin& first, const FieldTicks::Values& ticks, const KeyDigest& header,
                               IOEFolder& current, const KeyReadAhead* built)
{
    try {
        OEFolderPtr handle;
        IOEFolder* folder = &current;
        if (first.folder != current.GetID()) {
            handle = m_store.GetFolder(first.folder);
            if (!handle) {
                throw StoreError("The folder no longer exists");
            }
            folder = handle.get();
        }
        KeyDigest whole;
        if (built) {
            if (built->firstFailure) {
                std::rethrow_exception(built->firstFailure);
            }
            whole = built->firstDigest;
        } else {
            const OEMessagePtr message = folder->GetMessage(first.id);
            if (!message) {
                throw StoreError("The message no longer exists");
            }
            whole = BuildKeyDigest(*message, FieldTicks(ticks), m_digests);
        }
        AddSearchString(m_digests.combine(FieldTicks::mask(ticks), header, whole), first.id, *folder);
    } catch (const std::exception& error) {
        skipFirst(first, reasonOf(error));
    } catch (...) {
        skipFirst(first, QStringLiteral("an unknown error"));
    }
}

void DuplicateRuns::skipFirst(const KeyOrigin& first, const QString& reason)
{
    if (const TreeNode* row = m_folderRows.value(first.folder)) {
        skipSearchItem(*row, idToText(first.id), reason);
    }
}

void DuplicateRuns::AddSearchString(const QString& key, OEId id, IOEFolder& folder)
{
    AddSearchString(m_digests.digest(key), id, folder);
}

void DuplicateRuns::AddSearchString(const KeyDigest& key, OEId id, IOEFolder& folder)
{
    const OEId currentFolder = folder.GetID();
    const std::optional<KeyOrigin> origin = m_index.addOrFind(key, KeyOrigin { currentFolder, id });
    if (!origin) {
        return;
    }
    const QString originText = idToText(origin->id);
    const QString folderName = folder.GetName();
    const QString folderId = idToText(currentFolder);
    // Across folders the original may sit in a folder searched before this one.
    OEFolderPtr originHandle;
    IOEFolder* originFolder = &folder;
    QString originFolderName = folderName;
    if (origin->folder != currentFolder) {
        originHandle = m_store.GetFolder(origin->folder);
        if (!originHandle) {
            throw StoreError("The folder of the original message no longer exists");
        }
        originFolder = originHandle.get();
        originFolderName = originFolder->GetName();
    }
    const QString originFolderId = idToText(origin->folder);
    // Matching the folder identifier as well as the name keeps two folders of the same name (two "Inbox"
    // folders) from sharing a group, where the marking rule could tick every copy of a message.
    TreeNode* group = m_results.findGroupRow(originText, originFolderId);
    if (group != nullptr && group->data().Folder != originFolderName) {
        group = nullptr;
    }

    m_results.beginUpdate();
    struct EndUpdate
    {
        ResultsTree& results;
        ~EndUpdate() { results.endUpdate(); }
    } endUpdate { m_results };

    if (group == nullptr) {
        const OEMessagePtr original = originFolder->GetMessage(origin->id);
        if (!original) {
            throw StoreError("The original message no longer exists");
        }
        TTreeData groupData;
        groupData.Subject = original->GetSubject();
        groupData.Folder = originFolderName;
        groupData.EntryID = idToText(original->GetID());
        const TTreeData originalRow = itemRow(*original, originFolderName, originFolderId);
        group = m_results.appendGroupRow(groupData, originFolderId);
        m_results.initializeRow(group);
        m_results.initializeRow(m_results.appendItemRow(group, originalRow));
    }
    const OEMessagePtr current = folder.GetMessage(id);
    if (!current) {
        throw StoreError("The message no longer exists");
    }
    m_results.initializeRow(m_results.appendItemRow(group, itemRow(*current, folderName, folderId)));
}

TTreeData DuplicateRuns::itemRow(IOEMessage& message, const QString& folderName, const QString& folderId) const
{
    TTreeData data;
    data.Subject = message.GetSubject();
    data.Folder = folderName;
    data.Size = message.GetSize();
    data.EntryID = idToText(message.GetID());
    data.StoreID = folderId;
    data.CreationTime = message.GetCreationTime();
    data.LastModificationTime = message.GetLastModificationTime();
    return data;
}

std::unique_ptr<RemovalLock> DuplicateRuns::lockForRemoval()
{
    if (m_locker) {
        return m_locker();
    }
    if (auto* store = dynamic_cast<MailStore*>(&m_store)) {
        return store->LockForRemoval();
    }
    if (auto* session = dynamic_cast<StoreSession*>(&m_store)) {
        return session->LockForRemoval();
    }
    return std::make_unique<RemovalLock>();
}

void DuplicateRuns::RemoveButtonClick()
{
    if (m_busy) {
        return;
    }
    const RemovalPlan question = planRemoval(m_results, m_deleteForGood);
    switch (m_host.confirmRemoval(ConfirmRemovalText, question)) {
    case RunHost::RemovalAnswer::No:
        return;
    case RunHost::RemovalAnswer::KeepOneCopyPerGroup:
        keepOneCopyPerGroup(m_results, question);
        break;
    case RunHost::RemovalAnswer::Yes:
        break;
    }
    BusyScope busy(*this);
    m_host.showPage(0);
    m_results.clearRowNotes();
    Cancel = false;
    m_progress = 0;
    m_total = m_results.checkedCount();
    m_removalReport = {};
    m_entryOfRow.clear();
    m_host.setProgressPosition(0);
    m_host.setProgressRange(m_total);

    // Two runs with different marking rules could each keep the copy the other removes: one run at a time.
    std::unique_ptr<RemovalLock> lock;
    if (m_total > 0) {
        try {
            lock = lockForRemoval();
        } catch (const std::exception& error) {
            m_removalReport.refused = reasonOf(error);
            m_host.setStatusText(1, m_removalReport.refused);
            return;
        }
    }

    // The plan is made once, from the ticks as they are now: one plan per folder, which its store checks and
    // carries out in one step. A row unticked while the run goes on is left alone; one ticked meanwhile waits for
    // the next run.
    RunPlan plan = planRun(m_results);
    for (const UnplannedRow& unplanned : plan.unplanned) {
        noteRow(unplanned.row, unplanned.kind, unplanned.reason);
    }
    std::size_t reached = 0;
    // Input is processed before each folder and between the messages of a store that removes one at a time; Cancel
    // takes effect after the message in hand.
    for (; reached < plan.folders.size() && !Cancel; ++reached) {
        m_host.processPendingEvents();
        carryOut(plan.folders[reached]);
    }
    if (Cancel) {
        m_removalReport.cancelled = true;
        for (std::size_t f = 0; f < plan.folders.size(); ++f) {
            for (TreeNode* row : plan.folders[f].rows) {
                if (m_unsettled.contains(row) || (f >= reached && row->checkState() == CheckState::Checked)) {
                    noteRow(row, RemovalEntry::Kind::NotTried, notTriedText());
                }
            }
        }
    }
    m_unsettled.clear();
}

void DuplicateRuns::noteRow(TreeNode* row, RemovalEntry::Kind kind, const QString& reason)
{
    RemovalEntry entry { row->data().StoreID, row->data().EntryID, kind, reason };
    const auto it = m_entryOfRow.constFind(row);
    if (it != m_entryOfRow.cend()) {
        m_removalReport.entries[*it] = std::move(entry);
    } else {
        m_entryOfRow.insert(row, m_removalReport.entries.size());
        m_removalReport.entries.push_back(std::move(entry));
    }
    if (kind == RemovalEntry::Kind::Removed) {
        m_entryOfRow.remove(row); // the row goes; its address may be reused by a later one
        m_results.setRowNote(row, {});
    } else {
        m_results.setRowNote(row, reason);
    }
}

// What a store asks of the run while it carries out a folder's plan: Cancel, between messages where it removes one
// at a time (input is processed there, once a message); whether a row is still ticked; whether a kept copy in
// another folder still lives.
class DuplicateRuns::Context : public RemovalContext
{
public:
    Context(DuplicateRuns& runs, const FolderPlan& plan, std::function<OEMessagePtr(const MessageRef&)> messageOf)
        : m_runs(runs)
        , m_plan(plan)
        , m_messageOf(std::move(messageOf))
    {
        for (std::size_t i = 0; i < plan.removals.size(); ++i) {
            m_rowOf.emplace(plan.removals[i].id, plan.rows[i]);
        }
    }

    bool stop() override
    {
        if (m_asked++ == 0) {
            return false; // input was processed just before the folder was handed over
        }
        if (m_runs.Cancel) {
            return true;
        }
        m_runs.m_host.processPendingEvents();
        return false;
    }

    bool stillWanted(OEId id) override
    {
        const auto it = m_rowOf.find(id);
        return it != m_rowOf.end() && it->second->checkState() == CheckState::Checked;
    }

    bool keptElsewhere(const MessageRef& ref) override
    {
        try {
            const OEMessagePtr message = m_messageOf(ref);
            return message && message->StillPresent();
        } catch (...) {
            return false; // an unknown survivor is no survivor
        }
    }

    void settled(std::size_t index, const RemovalOutcome& outcome) override
    {
        if (index < m_plan.rows.size() && outcome.id == m_plan.removals[index].id && m_done.insert(index).second) {
            m_runs.settleRow(m_plan.rows[index], outcome);
        }
    }

    bool isSettled(std::size_t index) const { return m_done.count(index) != 0; }

private:
    DuplicateRuns& m_runs;
    const FolderPlan& m_plan;
    std::unordered_set<std::size_t> m_done;
    std::function<OEMessagePtr(const MessageRef&)> m_messageOf;
    std::unordered_map<OEId, const TreeNode*> m_rowOf;
    int m_asked = 0;
};

void DuplicateRuns::carryOut(FolderPlan& plan)
{
    OEFolderPtr folder;
    try {
        folder = m_store.GetFolder(plan.folder);
        if (!folder) {
            throw StoreError("the folder no longer exists");
        }
    } catch (const std::exception& error) {
        for (TreeNode* row : plan.rows) {
            noteRow(row, RemovalEntry::Kind::Failed, reasonOf(error));
        }
        return;
    }
    QHash<OEId, OEFolderPtr> folders { { plan.folder, folder } };
    const auto messageOf = [this, &folders](const MessageRef& ref) -> OEMessagePtr {
        auto it = folders.find(ref.folder);
        if (it == folders.end()) {
            it = folders.insert(ref.folder, m_store.GetFolder(ref.folder));
        }
        return it.value() ? it.value()->GetMessage(ref.message) : nullptr;
    };

    // The copy that goes gives its flags to the copies that stay, before anything goes.
    if (m_mergeFlags) {
        FolderPlan merged { plan.folder, plan.folderText, {}, {} };
        for (std::size_t i = 0; i < plan.rows.size(); ++i) {
            const QString problem = mergeFlagsInto(plan.folder, plan.removals[i], messageOf);
            if (problem.isEmpty()) {
                merged.removals.push_back(std::move(plan.removals[i]));
                merged.rows.push_back(plan.rows[i]);
            } else {
                noteRow(plan.rows[i], RemovalEntry::Kind::Skipped, problem);
            }
        }
        plan = std::move(merged);
    }
    if (plan.rows.empty()) {
        return;
    }

    Context context(*this, plan, messageOf);
    std::vector<RemovalOutcome> outcomes;
    QString failure;
    try {
        outcomes = folder->CarryOut(plan.removals, m_deleteForGood ? 1 : 0, context);
    } catch (const std::exception& error) {
        failure = reasonOf(error);
    } catch (...) {
        failure = QStringLiteral("an unknown error");
    }
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        if (context.isSettled(i)) {
            continue;
        }
        if (i < outcomes.size() && outcomes[i].id == plan.removals[i].id) {
            settleRow(plan.rows[i], outcomes[i]);
        } else {
            noteRow(plan.rows[i], RemovalEntry::Kind::Failed,
                    failure.isEmpty() ? QStringLiteral("the store did not say what became of this message") : failure);
        }
    }
}

void DuplicateRuns::settleRow(TreeNode* row, const RemovalOutcome& outcome)
{
    switch (outcome.state) {
    case RemovalOutcome::State::Removed:
        noteRow(row, RemovalEntry::Kind::Removed, {});
        m_results.deleteRow(row);
        m_host.setProgressPosition(++m_progress);
        m_host.setStatusText(
            1, QStringLiteral("%1 duplicates out of %2 were removed successfully").arg(m_progress).arg(m_total));
        break;
    case RemovalOutcome::State::Failed:
        noteRow(row, RemovalEntry::Kind::Failed, outcome.reason);
        break;
    case RemovalOutcome::State::Kept:
        noteRow(row, RemovalEntry::Kind::Skipped, outcome.reason);
        break;
    case RemovalOutcome::State::NotTried:
        // Unticked meanwhile: the user's choice, nothing to report. Else the run stopped before it.
        if (row->checkState() == CheckState::Checked) {
            if (Cancel) {
                m_unsettled.insert(row);
            } else {
                noteRow(row, RemovalEntry::Kind::NotTried, outcome.reason.isEmpty() ? notTriedText() : outcome.reason);
            }
        }
        break;
    }
}

QString DuplicateRuns::mergeFlagsInto(OEId folder, const PlannedRemoval& removal,
                                      const std::function<OEMessagePtr(const MessageRef&)>& messageOf)
{
    // The copy that goes gives its flags to every copy that stays, before it goes: a removal that fails later
    // leaves a kept copy with flags it would have got anyway. A copy whose flags cannot be kept is not removed.
    try {
        const OEMessagePtr source = messageOf({ folder, removal.id });
        if (!source) {
            return QStringLiteral("its flags could not be read: the message no longer exists");
        }
        const std::optional<MessageFlags> flags = source->GetFlags();
        if (!flags) {
            return noFlagsText();
        }
        if (flags->isEmpty()) {
            return {};
        }
        int given = 0;
        for (const MessageRef& ref : removal.kept) {
            // A kept copy gone meanwhile needs no flags; the removal still needs one copy that got them.
            const OEMessagePtr target = messageOf(ref);
            if (!target || !target->StillPresent()) {
                continue;
            }
            ++given;
            const std::optional<MessageFlags> own = target->GetFlags();
            if (!own) {
                return noFlagsText();
            }
            if (!own->contains(*flags) && !target->AddFlags(*flags)) {
                return noFlagsText();
            }
        }
        return given > 0 ? QString() : keptCopyGoneText();
    } catch (const std::exception& error) {
        return QStringLiteral("the kept copy could not take its flags: ") + reasonOf(error);
    } catch (...) {
        return QStringLiteral("the kept copy could not take its flags: an unknown error");
    }
}

QString DuplicateRuns::noFlagsText()
{
    return QStringLiteral("this store keeps no flags, so they could not be given to the kept copy");
}

} // namespace velmora
