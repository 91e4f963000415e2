/*
 * Splits both texts into word tokens and strips the shared leading and trailing words. It then
 * diffs the middle with a longest-common-subsequence table and walks forward through it, emitting
 * Same, Removed and Added tokens. Every token passes through add, which merges neighbours of one
 * kind into a single owned segment. Tokens are views into `first` and `second`, so only the
 * QStrings that add builds outlive the call. When the middle is too large, it is emitted as one
 * removal then one addition, and `cut` is set.
 */
#include "TextDiff.h"

#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velmora {
namespace {

    // Marks keep combining accents with their letter, and surrogates keep both halves of a
    // character outside the basic plane in one word.
    bool isWordUnit(QChar c)
    {
        return c.isLetterOrNumber() || c.isMark() || c.isSurrogate();
    }

    // For example, "Hi, you" gives the tokens "Hi", ",", " " and "you". Joining the tokens in
    // order gives the text back exactly.
    std::vector<QStringView> words(const QString& text)
    {
        std::vector<QStringView> out;
        const qsizetype n = text.size();
        qsizetype i = 0;
        while (i < n) {
            // Starting one past i gives each token at least one character, so a character that is
            // neither word unit nor space stays a token of its own.
            qsizetype j = i + 1;
            const QChar c = text.at(i);
            if (isWordUnit(c)) {
                while (j < n && isWordUnit(text.at(j))) {
                    ++j;
                }
            } else if (c.isSpace()) {
                while (j < n && text.at(j).isSpace()) {
                    ++j;
                }
            }
            out.push_back(QStringView(text).mid(i, j - i));
            i = j;
        }
        return out;
    }

    void add(TextDiff& diff, DiffSegment::Kind kind, QStringView text)
    {
        if (text.isEmpty()) {
            return;
        }
        // Neighbours of one kind are one segment; a removal and an addition next to each other keep that order.
        if (!diff.segments.empty() && diff.segments.back().kind == kind) {
            diff.segments.back().text += text;
            return;
        }
        diff.segments.push_back({ kind, text.toString() });
    }

    void addRange(TextDiff& diff, DiffSegment::Kind kind, const std::vector<QStringView>& ws, std::size_t from,
                  std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i) {
            add(diff, kind, ws[i]);
        }
    }

} // namespace

TextDiff diffWords(const QString& first, const QString& second, qint64 maxCells)
{
    const std::vector<QStringView> a = words(first);
    const std::vector<QStringView> b = words(second);
    TextDiff diff;

    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) {
        ++head;
    }
    std::size_t tail = 0;
    // Bounding tail by the sizes minus head keeps prefix and suffix from overlapping: "a b"
    // against "a b" gives head 2 and tail 0.
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        ++tail;
    }
    addRange(diff, DiffSegment::Kind::Same, a, 0, head);

    const std::size_t n = a.size() - head - tail;
    const std::size_t m = b.size() - head - tail;
    // Dividing instead of multiplying avoids overflow of n * m, and m is nonzero here. With n
    // 3000, m 2000 and 4,000,000 cells, the quotient 2000 is below 3000, so the middle is cut.
    const bool fits = n == 0 || m == 0
        || (static_cast<qint64>(n) <= maxCells / static_cast<qint64>(m)
            && std::min(n, m) < std::numeric_limits<std::uint16_t>::max());
    if (!fits) {
        diff.cut = true;
        addRange(diff, DiffSegment::Kind::Removed, a, head, head + n);
        addRange(diff, DiffSegment::Kind::Added, b, head, head + m);
    } else if (n > 0 && m > 0) {
        // lengths[i][j]: the longest common subsequence of the middles from a's word i and b's word j on. The
        // shorter side bounds every entry, which the check above keeps below 65535.
        const std::size_t width = m + 1;
        std::vector<std::uint16_t> lengths((n + 1) * width, 0);
        // Filling from the end lets each entry read only row i + 1 and column j + 1. Row n and
        // column m stay zero.
        for (std::size_t i = n; i-- > 0;) {
            for (std::size_t j = m; j-- > 0;) {
                lengths[i * width + j] = a[head + i] == b[head + j]
                    ? static_cast<std::uint16_t>(lengths[(i + 1) * width + j + 1] + 1)
                    : std::max(lengths[(i + 1) * width + j], lengths[i * width + j + 1]);
            }
        }
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < n && j < m) {
            if (a[head + i] == b[head + j]) {
                add(diff, DiffSegment::Kind::Same, a[head + i]);
                ++i;
                ++j;
            } else if (lengths[(i + 1) * width + j] >= lengths[i * width + j + 1]) {
                add(diff, DiffSegment::Kind::Removed, a[head + i]);
                ++i;
            } else {
                add(diff, DiffSegment::Kind::Added, b[head + j]);
                ++j;
            }
        }
        // Once one side is used up, the other side's remaining words are all unmatched.
        addRange(diff, DiffSegment::Kind::Removed, a, head + i, head + n);
        addRange(diff, DiffSegment::Kind::Added, b, head + j, head + m);
    } else {
        addRange(diff, DiffSegment::Kind::Removed, a, head, head + n);
        addRange(diff, DiffSegment::Kind::Added, b, head, head + m);
    }
    // The tail is taken from a; its words equal b's last tail words.
    addRange(diff, DiffSegment::Kind::Same, a, a.size() - tail, a.size());
    return diff;
}

} // namespace velmora
