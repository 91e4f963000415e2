#pragma once

#include "IOEMessage.h"
#include "ReadAhead.h"
#include "Removal.h"

namespace velmora {

class IOEFolder;
using OEFolderPtr = std::shared_ptr<IOEFolder>;

// One folder of the store. GetFirstChild/GetNextChild and GetFirstMessage/GetNextMessage walk the folder
// object they are called on; a null result is the end of the walk.
class IOEFolder
{
public:
    virtual ~IOEFolder() = default;

    virtual OEId GetID() = 0;
    virtual OEFolderPtr GetFirstChild() = 0;
    virtual OEFolderPtr GetNextChild() = 0;
    virtual OEMessagePtr GetFirstMessage() = 0;
    virtual OEMessagePtr GetNextMessage() = 0;
    // The message with this identifier in this folder, or null when there is none.
    virtual OEMessagePtr GetMessage(OEId messageId) = 0;
    virtual QString GetName() = 0;
    virtual int GetMessageCount() = 0;

    // Carries out this folder's part of a removal run, for good (flag 1) or by moving to Deleted Items (flag 0), and
    // returns one outcome per planned message, in order. The store checks and acts in one step, inside its own
    // critical section: a message goes only while it is still the one that was read (see IOEMessage::StillPresent)
    // and, where the plan names kept copies, while one of them still lives as it was shown (a kept copy in this
    // folder checked by the store itself, one elsewhere through `context`). A message named twice or a kept copy that
    // is the message itself never counts. Stores that rewrite a whole file take the whole plan in one rewrite. A
    // failure of one message is its outcome, not an exception. The default removes one message at a time through
    // IOEMessage::Delete, asking `context` to stop before each.
    virtual std::vector<RemovalOutcome> CarryOut(const std::vector<PlannedRemoval>& plan, int flag,
                                                 RemovalContext& context);
    // Removes the messages `ids` without a kept copy to check (tools and tests that remove what they name).
    std::vector<RemovalOutcome> DeleteMessages(const std::vector<OEId>& ids, int flag,
                                               const std::function<bool()>& stop = {});
    // Whether reading a message once more by its identifier costs no more than the walk's own read (a local file
    // or memory, not a server). A search then keys each message by its headers first and reads a body only once
    // another message shares them.
    virtual bool ReadsAgainCheaply() { return false; }
    // A hint that this folder is walked next, after the folder being searched now: a store that reads a whole file
    // before a walk (an mbox scan) may begin on a thread of its own, so that the reading overlaps the current
    // folder's instead of following it. What the walk then lists is checked against the file as ever. Never
    // throws; the default does nothing.
    virtual void PrepareWalk() { }

protected:
    // CarryOut for stores that remove one message at a time. Before each message: `context` may stop the run, the
    // user may have unticked it, and one of its kept copies must live (`keptHere` answers for copies in this
    // folder); then `removeOne` removes it and returns nothing, or returns why it did not, or throws (its message is
    // the reason).
    std::vector<RemovalOutcome> carryOutEach(const std::vector<PlannedRemoval>& plan, RemovalContext& context,
                                             const std::function<bool(OEId)>& keptHere,
                                             const std::function<QString(OEId)>& removeOne);
    // Whether any of `kept` still lives: a copy in this folder through `keptHere`, one elsewhere through `context`.
    // The message `removed` itself never counts as its own kept copy.
    bool anyKeptCopyLives(OEId removed, const std::vector<MessageRef>& kept, RemovalContext& context,
                          const std::function<bool(OEId)>& keptHere);

public:
    // Asks for `work` on every message of the next walk (GetFirstMessage on), on worker threads ahead of the
    // walker; each message of the walk then carries its result (IOEMessage::GetReadAhead). Stores that cannot
    // read messages concurrently do nothing, and the walker does the work itself. Stores that list a folder's
    // files call `wait` while they list them too (GetMessageCount, GetFirstMessage).
    virtual void SetReadAhead(ReadAheadWork work, ReadAheadWait wait)
    {
        Q_UNUSED(work);
        Q_UNUSED(wait);
    }
};

} // namespace velmora
