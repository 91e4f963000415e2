#pragma once

#include <QString>

#include <vector>

namespace velmora {

// A stretch of a word diff: text both sides share, or text only the first (Removed) or second (Added) side has.
struct DiffSegment
{
    enum class Kind { Same, Removed, Added };
    Kind kind = Kind::Same;
    QString text;

    bool operator==(const DiffSegment&) const = default;
};

struct TextDiff
{
    // In text order; the first side is the Same and Removed segments, the second the Same and Added ones.
    std::vector<DiffSegment> segments;
    // The differing middle was too large to match word by word and stands as one removed and one added segment.
    bool cut = false;
};

// The word diff of `first` against `second`. Words are runs of letters, digits and marks; white space runs and
// every other character are words of their own. The shared start and end are matched first, the rest by the
// longest common subsequence of words, as long as that takes at most `maxCells` word pairs: a long message that
// differs throughout must not stall the window.
TextDiff diffWords(const QString& first, const QString& second, qint64 maxCells = 4'000'000);

} // namespace velmora
