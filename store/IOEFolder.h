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

    // Removes the messages `ids` of this folder, for good (flag 1) or by moving them to Deleted Items (flag 0),
    // and returns one outcome per id, in order. A message is removed only while it is still the one that was
    // read (see IOEMessage::StillPresent); a failure of one message is its outcome, not an exception. Stores that
    // rewrite a whole file for a removal (mbox, .dbx) take all ids in one rewrite. `stop` is asked between
    // messages where the store can stop; the ids it never reached are NotTried. The default removes one by one
    // through IOEMessage::Delete.
    virtual std::vector<RemovalOutcome> DeleteMessages(const std::vector<OEId>& ids, int flag,
                                                       const std::function<bool()>& stop = {});
    // How many messages the removal run hands to one DeleteMessages call at most. A store that removes one file
    // at a time answers 1: the run then checks a group's kept copy right before each removal, not once a batch.
    virtual int RemovalBatchSize() { return 256; }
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
    // DeleteMessages for stores that remove one message at a time: `removeOne` removes one and returns nothing,
    // or returns why it did not, or throws (its message is the reason); `stop` is asked before each.
    static std::vector<RemovalOutcome> deleteEach(const std::vector<OEId>& ids, const std::function<bool()>& stop,
                                                  const std::function<QString(OEId)>& removeOne);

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
