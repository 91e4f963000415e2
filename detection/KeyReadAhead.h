#pragma once

#include "detection/FieldTicks.h"
#include "detection/KeyDigest.h"
#include "detection/SeenKeys.h"
#include "store/OETypes.h"
#include "store/ReadAhead.h"

#include <memory>

namespace velmora {

// A message's key digests built ahead on a worker thread, with the field ticks they were built with. The search
// uses them only when the ticks are still the same when the message's turn comes.
class KeyReadAhead : public ReadAheadResult
{
public:
    FieldTicks::Values ticks {};
    // Built by header fields first: `headerDigest` holds the digest of the header fields (what that threw is
    // `failure`), and the whole key's digest is there only when the worker built it.
    bool byHeaders = false;
    KeyDigest headerDigest;
    bool hasDigest = false;
    KeyDigest digest;
    std::exception_ptr digestFailure; // what building the whole key threw, by header fields first
    // The whole key of the first message of the walk with the same header fields, built by this message's worker
    // because it met them again first (`firstId` 0 when it did not).
    OEId firstId = 0;
    KeyDigest firstDigest;
    std::exception_ptr firstFailure;

    // Work for IOEFolder::SetReadAhead: builds the digest of each message's key with `ticks` under a copy of
    // `collator` kept per worker thread. `collator` must outlive the walk. With `seen` and ticks that narrow by
    // header fields, builds the header fields' digest, and the whole key's only for a message whose header
    // fields a worker met before, or for every message once the search asks for every key.
    // `walk` numbers the folder walk among those that share `seen`.
    static ReadAheadWork work(const KeyCollator& collator, const FieldTicks::Values& ticks,
                              std::shared_ptr<SeenKeys> seen = {}, std::uint32_t walk = 0);
};

} // namespace velmora
