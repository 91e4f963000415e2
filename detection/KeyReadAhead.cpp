/*
 * Makes the work each read-ahead worker runs on a message, which returns a KeyReadAhead holding
 * the key digests built with the given ticks; exceptions are stored in it, never thrown. With a
 * SeenKeys and ticks that narrow by header fields, the worker digests the header part first and
 * reports it to SeenKeys. It builds the whole key only when every key is wanted or SeenKeys says
 * those header fields were seen before. It may also build the whole key of the first message that
 * had them. All digests go through a per-thread collator copy.
 */
#include "KeyReadAhead.h"

#include "detection/SearchString.h"

namespace velmora {
namespace {

    // One collator and digest maker per worker thread: collators are not shared between threads.
    KeyDigestMaker& threadMaker(const KeyCollator& collator)
    {
        struct PerThread
        {
            const KeyCollator* source = nullptr;
            std::unique_ptr<KeyCollator> collator;
            std::unique_ptr<KeyDigestMaker> maker;
        };
        thread_local PerThread perThread;
        // One copy is kept per source collator. The maker is dropped before its collator is
        // replaced, so it never refers to a collator that is gone.
        if (perThread.source != &collator) {
            perThread.maker.reset();
            perThread.collator = collator.clone();
            perThread.maker = std::make_unique<KeyDigestMaker>(*perThread.collator);
            perThread.source = &collator;
        }
        return *perThread.maker;
    }

} // namespace

ReadAheadWork KeyReadAhead::work(const KeyCollator& collator, const FieldTicks::Values& ticks,
                                 std::shared_ptr<SeenKeys> seen, std::uint32_t walk)
{
    // Without a SeenKeys, or with ticks that do not narrow by header fields, every message gets
    // its whole key built. Ticks are captured by value, the collator by reference.
    if (!seen || !FieldTicks::narrowsByHeaders(ticks)) {
        return [&collator, ticks](IOEMessage& message, const ReadAheadWalk&) -> std::shared_ptr<const ReadAheadResult> {
            auto result = std::make_shared<KeyReadAhead>();
            result->ticks = ticks;
            try {
                result->digest = BuildKeyDigest(message, FieldTicks(ticks), threadMaker(collator));
                result->hasDigest = true;
            } catch (...) {
                // Kept with the ticks it failed with: the walker meets it again only if they are still the same.
                result->failure = std::current_exception();
            }
            return result;
        };
    }
    return [&collator, ticks, seen, walk](IOEMessage& message,
                                          const ReadAheadWalk& place) -> std::shared_ptr<const ReadAheadResult> {
        auto result = std::make_shared<KeyReadAhead>();
        result->ticks = ticks;
        result->byHeaders = true;
        KeyDigestMaker& maker = threadMaker(collator);
        const auto buildWhole = [&] {
            try {
                result->digest = BuildKeyDigest(message, FieldTicks(ticks), maker);
                result->hasDigest = true;
            } catch (...) {
                result->digestFailure = std::current_exception();
            }
        };
        // Every key wanted: the whole message is read first, and its header fields come from that one reading.
        const bool every = seen->everyKey();
        if (every) {
            buildWhole();
        }
        try {
            result->headerDigest = BuildKeyDigest(message, FieldTicks(FieldTicks::headerPart(ticks)), maker);
        } catch (...) {
            result->failure = std::current_exception();
            // A failed header digest ends the work here, so SeenKeys is never told of this
            // message.
            return result;
        }
        // hasDigest tells SeenKeys whether this worker already built the whole key.
        const SeenKeys::Sight sight = seen->see(result->headerDigest.low, walk, place.index(), result->hasDigest);
        if (sight.before && !every) {
            buildWhole();
        }
        // The earlier message's whole key is built here with the same ticks and maker, and any
        // failure goes to firstFailure.
        if (sight.first && *sight.first != place.index()) {
            place.withMessage(*sight.first, [&](IOEMessage& first) {
                result->firstId = first.GetID();
                try {
                    result->firstDigest = BuildKeyDigest(first, FieldTicks(ticks), maker);
                } catch (...) {
                    result->firstFailure = std::current_exception();
                }
            });
        }
        return result;
    };
}

} // namespace velmora
