#include "MboxScanner.h"

#include "platform/HeapPages.h"
#include "store/OETypes.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {
namespace {

    constexpr qsizetype kScanChunk = 1024 * 1024;
    // Enough of a separator line for its date; the rest of a longer one is passed over.
    constexpr qsizetype kMaxSeparatorKept = 1024;

    using Token = std::string_view;

    bool sameLetters(Token token, const char* lower)
    {
        if (token.size() != 3) {
            return false;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            const char c = token[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) {
                return false;
            }
        }
        return true;
    }

    int monthOf(Token name)
    {
        static const char* const months[]
            = { "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec" };
        for (int i = 0; i < 12; ++i) {
            if (sameLetters(name, months[i])) {
                return i + 1;
            }
        }
        return 0;
    }

    bool isWeekday(Token name)
    {
        static const char* const days[] = { "mon", "tue", "wed", "thu", "fri", "sat", "sun" };
        for (const char* day : days) {
            if (sameLetters(name, day)) {
                return true;
            }
        }
        return false;
    }

    // A decimal number of one to `maxDigits` digits, nothing else.
    bool parseDigits(Token token, std::size_t maxDigits, int& value)
    {
        if (token.empty() || token.size() > maxDigits) {
            return false;
        }
        int number = 0;
        for (const char c : token) {
            if (c < '0' || c > '9') {
                return false;
            }
            number = number * 10 + (c - '0');
        }
        value = number;
        return true;
    }

    // "+0200" or "-0530" as seconds east of UTC.
    std::optional<int> zoneOffset(Token token)
    {
        int value = 0;
        if (token.size() != 5 || (token[0] != '+' && token[0] != '-') || !parseDigits(token.substr(1), 4, value)
            || value % 100 >= 60 || value / 100 > 14) {
            return std::nullopt;
        }
        const int seconds = (value / 100) * 3600 + (value % 100) * 60;
        return token[0] == '-' ? -seconds : seconds;
    }

    // "PST", "MET", "DST", "CEST": letters only.
    bool isZoneName(Token token)
    {
        return !token.empty() && token.size() <= 5 && std::all_of(token.begin(), token.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
    }

    // "2001", or "01" as old programs wrote it (1970 to 2069).
    bool isYear(Token token, int& year)
    {
        if (token.size() == 2 && parseDigits(token, 2, year)) {
            year += year < 70 ? 2000 : 1900;
            return true;
        }
        return token.size() == 4 && parseDigits(token, 4, year) && year >= 1900;
    }

    // "20:42:03" or "20:42".
    bool parseClock(Token token, int (&hms)[3])
    {
        int parts = 0;
        while (parts < 3) {
            const std::size_t colon = token.find(':');
            if (!parseDigits(token.substr(0, colon), 2, hms[parts])) {
                return false;
            }
            ++parts;
            if (colon == Token::npos) {
                return parts >= 2;
            }
            token.remove_prefix(colon + 1);
        }
        return false;
    }

    bool isBlank(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    // The first newline in [p, end) after which a blank line, or anything at all, may begin: one followed by LF,
    // by CR, or by nothing in the range. A newline followed by '>' sets `quoted` on the way. Sixteen bytes at a time
    // where the machine can; a message's lines are mostly long, and only their ends matter here.
    const char* findLineBreakNarrow(const char* p, const char* end, bool& quoted)
    {
#if defined(__SSE2__)
        const __m128i newline = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i gt = _mm_set1_epi8('>');
        for (; end - p > 16; p += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const int newlines = _mm_movemask_epi8(_mm_cmpeq_epi8(here, newline));
            if (newlines == 0) {
                continue;
            }
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
            const __m128i mayBreak = _mm_or_si128(_mm_cmpeq_epi8(next, newline), _mm_cmpeq_epi8(next, cr));
            const int quotes = newlines & _mm_movemask_epi8(_mm_cmpeq_epi8(next, gt));
            const int breaks = newlines & _mm_movemask_epi8(mayBreak);
            // Only the lines before the break count: those after it may belong to the next message.
            const int firstBreak = breaks & -breaks;
            if ((breaks == 0 ? quotes : quotes & (firstBreak - 1)) != 0) {
                quoted = true;
            }
            if (breaks != 0) {
                return p + __builtin_ctz(static_cast<unsigned>(breaks));
            }
        }
#endif
        for (; p < end; ++p) {
            if (*p != '\n') {
                continue;
            }
            if (p + 1 == end || p[1] == '\n' || p[1] == '\r') {
                return p;
            }
            if (p[1] == '>') {
                quoted = true;
            }
        }
        return nullptr;
    }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The same, thirty-two bytes at a time, on processors with AVX2; the last bytes go the narrow way.
    __attribute__((target("avx2"))) const char* findLineBreakWide(const char* p, const char* end, bool& quoted)
    {
        const __m256i newline = _mm256_set1_epi8('\n');
        const __m256i cr = _mm256_set1_epi8('\r');
        const __m256i gt = _mm256_set1_epi8('>');
        for (; end - p > 32; p += 32) {
            const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const auto newlines = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, newline)));
            if (newlines == 0) {
                continue;
            }
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
            const __m256i mayBreak = _mm256_or_si256(_mm256_cmpeq_epi8(next, newline), _mm256_cmpeq_epi8(next, cr));
            const unsigned quotes = newlines & static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(next, gt)));
            const unsigned breaks = newlines & static_cast<unsigned>(_mm256_movemask_epi8(mayBreak));
            // Only the lines before the break count: those after it may belong to the next message.
            const unsigned firstBreak = breaks & (0U - breaks);
            if ((breaks == 0 ? quotes : quotes & (firstBreak - 1)) != 0) {
                quoted = true;
            }
            if (breaks != 0) {
                return p + __builtin_ctz(breaks);
            }
        }
        return findLineBreakNarrow(p, end, quoted);
    }
#endif

    const char* findLineBreak(const char* p, const char* end, bool& quoted)
    {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        static const bool wide = __builtin_cpu_supports("avx2");
        if (wide) {
            return findLineBreakWide(p, end, quoted);
        }
#endif
        return findLineBreakNarrow(p, end, quoted);
    }

} // namespace

namespace {

    // Whether `data` begins with `lower`, letters in either case.
    bool beginsCaseless(std::string_view data, std::string_view lower)
    {
        if (data.size() < lower.size()) {
            return false;
        }
        for (std::size_t i = 0; i < lower.size(); ++i) {
            const char c = data[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) {
                return false;
            }
        }
        return true;
    }

    // The separator test on the line that begins `data`: on as much of it as a scan keeps of a separator line, so
    // that a look ahead and the scan that reaches the line decide alike.
    bool separatorLineIn(const char* data, qsizetype size)
    {
        qsizetype length = std::min(size, kMaxSeparatorKept);
        if (const void* newline = std::memchr(data, '\n', static_cast<std::size_t>(length))) {
            length = static_cast<const char*>(newline) - data + 1;
        }
        return isSeparatorLine(QByteArray::fromRawData(data, length));
    }

} // namespace

QDateTime separatorDate(const QByteArray& line)
{
    // Read once per message of a scan: the words are views into the line, not copies.
    std::vector<Token> tokens;
    tokens.reserve(16);
    const char* p = line.constData();
    const char* const end = p + line.size();
    while (p < end) {
        while (p < end && isBlank(*p)) {
            ++p;
        }
        const char* const start = p;
        while (p < end && !isBlank(*p)) {
            ++p;
        }
        if (p > start) {
            tokens.emplace_back(start, static_cast<std::size_t>(p - start));
        }
    }
    // tokens[0] is "From", then the sender (which may hold spaces, or be missing): look for the weekday after it.
    for (std::size_t k = 1; k + 4 < tokens.size(); ++k) {
        if (!isWeekday(tokens[k])) {
            continue;
        }
        const int month = monthOf(tokens[k + 1]);
        int day = 0;
        int hms[3] = { 0, 0, 0 };
        if (month == 0 || !parseDigits(tokens[k + 2], 2, day) || !parseClock(tokens[k + 3], hms)) {
            continue;
        }
        // The year follows the time, or an offset or one or two zone names in between; an offset may also follow
        // the year.
        std::size_t at = k + 4;
        int year = 0;
        std::optional<int> offset;
        if (!isYear(tokens[at], year)) {
            offset = zoneOffset(tokens[at]);
            if (!offset && !isZoneName(tokens[at])) {
                continue;
            }
            ++at;
            if (!offset && at < tokens.size() && !isYear(tokens[at], year) && isZoneName(tokens[at])) {
                ++at;
            }
        }
        if (at >= tokens.size() || !isYear(tokens[at], year)) {
            continue;
        }
        if (!offset && at + 1 < tokens.size()) {
            offset = zoneOffset(tokens[at + 1]);
        }
        const QDate date(year, month, day);
        const QTime time(hms[0], hms[1], hms[2]);
        if (!date.isValid() || !time.isValid()) {
            continue;
        }
        return QDateTime(date, time, Qt::UTC).addSecs(-offset.value_or(0));
    }
    return {};
}

bool isSeparatorLine(const QByteArray& line)
{
    return line.startsWith("From ") && separatorDate(line).isValid();
}

MboxPeek mboxPeekInto(const QByteArray& bytes)
{
    return [bytes](qint64 offset, char* into, qsizetype size) -> qsizetype {
        if (offset < 0 || offset >= bytes.size()) {
            return 0;
        }
        const auto count = static_cast<qsizetype>(std::min<qint64>(size, bytes.size() - offset));
        std::memcpy(into, bytes.constData() + offset, static_cast<std::size_t>(count));
        return count;
    };
}

MboxScanner::MboxScanner(qint64 maxLineLength, qint64 startOffset, MboxPeek peek)
    : m_maxLineLength(maxLineLength)
    , m_startOffset(startOffset)
    , m_peek(std::move(peek))
    , m_offset(startOffset)
    , m_lineStart(startOffset)
{
}

void MboxScanner::fail(qint64 offset, const QString& reason)
{
    if (!m_defect) {
        m_defect = MboxDefect { offset, reason };
    }
}

void MboxScanner::failNoSeparator()
{
    // Past the start, only a Content-Length that held when it was checked promises a separator: the bytes there
    // are no longer those the check read.
    fail(m_lineStart,
         m_lineStart == m_startOffset ? QStringLiteral("the file does not begin with a \"From \" separator line")
                                      : QStringLiteral("the file changed while it was read"));
}

void MboxScanner::flushPendingBlank()
{
    if (m_pendingBlank) {
        static const char crlf[] = "\r\n";
        const char* blank = m_pendingBlankLength == 2 ? crlf : crlf + 1;
        m_digest.add(blank, static_cast<std::size_t>(m_pendingBlankLength));
        m_pendingBlank = false;
    }
}

void MboxScanner::addContent(const char* data, std::size_t size)
{
    m_digest.add(data, size);
    if (m_keepingHead) {
        keepHeadBytes(data, size);
    }
}

void MboxScanner::keepHeadBytes(const char* data, std::size_t size)
{
    const qsizetype length = m_headsUsed - m_current.headAt + qsizetype(size);
    if (length > kMaxKeptHead || m_current.headAt + length > m_headsEnd) {
        dropHead();
        return;
    }
    std::memcpy(m_headRoom + m_headsUsed, data, size);
    m_headsUsed += qsizetype(size);
}

void MboxScanner::dropHead()
{
    if (m_current.headAt >= 0) {
        m_headsUsed = m_current.headAt;
    }
    m_current.headAt = -1;
    m_keepingHead = false;
}

void MboxScanner::closeEntry(qint64 next, qint64 end)
{
    if (!m_inEntry) {
        return;
    }
    m_current.end = std::max(end, m_current.contentStart);
    if (m_current.headerEnd > m_current.end) {
        m_current.headerEnd = 0; // the blank line before the next separator
    }
    if (m_keepingHead || m_current.headerEnd == 0) {
        dropHead(); // no header block ends inside the message
    }
    m_current.next = next;
    m_current.digest = m_digest.value();
    m_entries.push_back(std::move(m_current));
    m_current = MboxEntry {};
    m_inEntry = false;
    m_pendingBlank = false;
    m_lengthSeen = false;
    m_contentLength.reset();
    m_keepingField = false;
}

void MboxScanner::startEntry()
{
    m_kind = LineKind::Separator;
    m_inEntry = true;
    m_current.start = m_lineStart;
    m_digest = MboxDigest {};
}

// Called once the first five bytes of a line are known: they tell a separator, or a line that may be one, from a
// line of a message.
void MboxScanner::decideHead()
{
    const bool from = std::memcmp(m_head, "From ", 5) == 0;
    if (!m_inEntry) {
        // The file's first line, or the one a trusted Content-Length ends on.
        if (!from) {
            failNoSeparator();
            return;
        }
        m_separator = QByteArray(m_head, 5);
        startEntry();
        return;
    }
    if (from && m_pendingBlank && m_trust == Trust::None) {
        // A separator only if the rest of the line reads as one; until then the message may go on through it.
        m_kind = LineKind::Candidate;
        m_separator = QByteArray(m_head, 5);
        m_candidateDigest = m_digest;
        m_candidateDigest.add(m_pendingBlankLength == 2 ? "\r\n" : "\n",
                              static_cast<std::size_t>(m_pendingBlankLength));
        m_candidateDigest.add(m_head, 5);
        return;
    }
    m_kind = LineKind::Content;
    if (m_head[0] == '>') {
        m_current.quotedLines = true;
    }
    if (m_current.headerEnd == 0 && beginsCaseless({ m_head, 5 }, "conte")) {
        std::memcpy(m_field, m_head, 5);
        m_fieldLength = 5;
        m_keepingField = true;
    }
    flushPendingBlank();
    addContent(m_head, static_cast<std::size_t>(m_headLength));
}

void MboxScanner::endSeparatorLine(QDateTime delivered)
{
    m_current.contentStart = m_lineStart + m_lineLength;
    if (m_headsUsed < m_headsEnd) {
        m_current.headAt = m_headsUsed;
        m_keepingHead = true;
    }
    m_current.crlf = m_separator.endsWith("\r\n");
    m_current.delivered = std::move(delivered);
}

void MboxScanner::readContentLengthField()
{
    m_keepingField = false;
    constexpr std::string_view name = "content-length:";
    std::string_view field(m_field, static_cast<std::size_t>(std::min(m_fieldLength, kMaxFieldKept)));
    // The first such field counts, as it does for Dovecot.
    if (m_lengthSeen || !beginsCaseless(field, name)) {
        return;
    }
    m_lengthSeen = true;
    field.remove_prefix(name.size());
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) {
        field.remove_prefix(1);
    }
    while (!field.empty() && isBlank(field.back())) {
        field.remove_suffix(1);
    }
    // A line too long to have been kept whole holds no length we can read.
    if (m_fieldLength > kMaxFieldKept || field.empty() || field.size() > 15) {
        return;
    }
    qint64 value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') {
            return;
        }
        value = value * 10 + (c - '0');
    }
    m_contentLength = value;
}

void MboxScanner::checkContentLength()
{
    if (!m_contentLength || !m_peek) {
        return;
    }
    const qint64 target = m_current.headerEnd + *m_contentLength;
    // The byte before the end the length gives, and the line ends and separator line that must follow it.
    char window[1 + 2 + kMaxSeparatorKept];
    constexpr auto kWindow = qsizetype(sizeof window);
    // Mostly in the piece being fed; a read of the file otherwise.
    qsizetype n = 0;
    if (target - 1 >= m_pieceOffset && target - 1 + kWindow <= m_pieceOffset + m_pieceSize) {
        n = kWindow;
        std::memcpy(window, m_piece + (target - 1 - m_pieceOffset), std::size_t(n));
    } else {
        n = m_peek(target - 1, window, kWindow);
    }
    if (n < 1) {
        return; // past the end of the file
    }
    const char* const after = window + 1;
    const qsizetype rest = n - 1;
    const int lineEnd = rest >= 1 && after[0] == '\n' ? 1 : rest >= 2 && after[0] == '\r' && after[1] == '\n' ? 2 : 0;
    qint64 next = -1;
    if (rest == 0) {
        next = target;
    } else if (lineEnd > 0 && (rest == lineEnd || separatorLineIn(after + lineEnd, rest - lineEnd))) {
        next = target + lineEnd;
    } else if (lineEnd == 0 && window[0] == '\n' && separatorLineIn(after, rest)) {
        next = target;
    }
    if (next < 0) {
        return;
    }
    m_trust = Trust::Body;
    m_trustedEnd = target;
    m_trustedNext = next;
    flushPendingBlank(); // the blank line after the header block is the message's: the length counts from there
}

void MboxScanner::endTrustedBody()
{
    // The body ends where its length says, at the end of a line or inside one.
    flushPendingBlank();
    if (m_kind == LineKind::Undecided && m_headLength > 0) {
        addContent(m_head, static_cast<std::size_t>(m_headLength));
    }
    closeEntry(m_trustedNext, m_trustedEnd);
    m_trust = Trust::Framing;
}

void MboxScanner::startPromisedLine()
{
    m_trust = Trust::None;
    m_lineStart = m_trustedNext;
    m_lineLength = 0;
    m_headLength = 0;
    m_kind = LineKind::Undecided;
    m_pendingBlank = false;
}

void MboxScanner::endLine(bool terminated)
{
    if (m_kind == LineKind::Undecided && m_headLength > 0) {
        // A line of at most five bytes, its end included.
        const bool blank = terminated
            && ((m_headLength == 1 && m_head[0] == '\n')
                || (m_headLength == 2 && m_head[0] == '\r' && m_head[1] == '\n'));
        if (!m_inEntry) {
            failNoSeparator();
            return;
        }
        flushPendingBlank();
        if (blank) {
            m_pendingBlank = true;
            m_pendingBlankLength = m_headLength;
            if (m_current.headerEnd == 0) {
                m_current.headerEnd = m_lineStart + m_headLength;
                MboxDigest head = m_digest;
                head.add(m_head, static_cast<std::size_t>(m_headLength));
                m_current.headDigest = head.value();
                if (m_keepingHead) {
                    // The blank line ends the block; it is not in the message's digest yet.
                    keepHeadBytes(m_head, std::size_t(m_headLength));
                    m_keepingHead = false;
                }
                checkContentLength();
            }
        } else {
            addContent(m_head, static_cast<std::size_t>(m_headLength));
        }
    } else if (m_kind == LineKind::Separator) {
        endSeparatorLine(separatorDate(m_separator));
    } else if (m_kind == LineKind::Candidate) {
        QDateTime date = separatorDate(m_separator); // the line begins "From "
        if (date.isValid()) {
            closeEntry(m_lineStart, m_pendingBlank ? m_lineStart - m_pendingBlankLength : m_lineStart);
            startEntry();
            endSeparatorLine(std::move(date));
        } else {
            // A line of the message after all, and so is the blank line before it.
            m_digest = m_candidateDigest;
            m_pendingBlank = false;
        }
    } else if (m_keepingField) {
        readContentLengthField();
    }
    m_lineStart += m_lineLength;
    m_lineLength = 0;
    m_headLength = 0;
    m_kind = LineKind::Undecided;
}

qsizetype MboxScanner::takeContentLines(const char* data, qsizetype size)
{
    // Inside a message's body only a blank line can be followed by a separator: every line up to the next one that
    // may be blank is message content, taken into the digest in one piece. That line and what follows it are left
    // to the line-by-line path. So is a line that would grow past the limit: no more is taken than keeps the line it
    // is in within it, and the line-by-line path reports a longer one.
    const qsizetype room = static_cast<qsizetype>(std::min<qint64>(size, m_maxLineLength - m_lineLength));
    if (room <= 0) {
        return 0;
    }
    const char* const end = data + room;
    const char* const breakAt = findLineBreak(data, end, m_current.quotedLines);
    return takeLines(data, end, breakAt);
}

qsizetype MboxScanner::takeLines(const char* data, const char* end, const char* breakAt)
{
    const char* const taken = breakAt ? breakAt + 1 : end;
    const auto count = static_cast<qsizetype>(taken - data);
    addContent(data, static_cast<std::size_t>(count));
    if (breakAt) {
        m_lineStart += m_lineLength + count;
        m_lineLength = 0;
        m_kind = LineKind::Undecided;
        m_headLength = 0;
        return count;
    }
    const auto* lastNewline = static_cast<const char*>(::memrchr(data, '\n', static_cast<std::size_t>(count)));
    if (lastNewline) {
        m_lineStart += m_lineLength + (lastNewline + 1 - data);
        m_lineLength = end - (lastNewline + 1);
    } else {
        m_lineLength += count;
    }
    return count;
}

qsizetype MboxScanner::takeHeaderLines(const char* data, qsizetype size)
{
    // Inside the header block a line matters when it may end the block or be a Content-Length field: every line
    // before the next such one is taken in one piece, as takeContentLines does in the body.
    const qsizetype room = static_cast<qsizetype>(std::min<qint64>(size, m_maxLineLength - m_lineLength));
    if (room <= 0) {
        return 0;
    }
    const char* const end = data + room;
    const char* breakAt = nullptr;
    for (const char* p = data; p < end;) {
        const auto* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!newline) {
            break;
        }
        const char next = newline + 1 < end ? newline[1] : '\n';
        if (next == '\n' || next == '\r' || next == 'C' || next == 'c') {
            breakAt = newline;
            break;
        }
        if (next == '>') {
            m_current.quotedLines = true;
        }
        p = newline + 1;
    }
    return takeLines(data, end, breakAt);
}

void MboxScanner::feed(const char* data, qsizetype size)
{
    m_piece = data;
    m_pieceOffset = m_offset;
    m_pieceSize = size;
    qsizetype i = 0;
    while (!m_defect) {
        const qint64 at = m_offset + i;
        if (m_trust == Trust::Body && at == m_trustedEnd) {
            endTrustedBody();
            continue;
        }
        if (m_trust == Trust::Framing) {
            if (at == m_trustedNext) {
                startPromisedLine();
                continue;
            }
            if (i == size) {
                break;
            }
            // The line ends between a trusted body and the next separator belong to no message.
            i += static_cast<qsizetype>(std::min<qint64>(size - i, m_trustedNext - at));
            continue;
        }
        if (i == size) {
            break;
        }
        // Never past the end of a trusted body in one step: what follows it is read otherwise.
        const qsizetype rest
            = m_trust == Trust::Body ? static_cast<qsizetype>(std::min<qint64>(size - i, m_trustedEnd - at)) : size - i;
        if (m_kind == LineKind::Content && !m_keepingField) {
            const qsizetype taken
                = m_current.headerEnd != 0 ? takeContentLines(data + i, rest) : takeHeaderLines(data + i, rest);
            if (taken > 0) {
                i += taken;
                continue;
            }
        }
        if (m_kind == LineKind::Undecided) {
            const char c = data[i++];
            m_head[m_headLength++] = c;
            ++m_lineLength;
            if (c == '\n') {
                endLine(true);
            } else if (m_headLength == 5) {
                decideHead();
            }
            continue;
        }
        const char* from = data + i;
        const char* newline = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(rest)));
        const auto length = static_cast<qsizetype>(newline ? newline - from + 1 : rest);
        m_lineLength += length;
        if (m_lineLength > m_maxLineLength) {
            fail(m_lineStart, QStringLiteral("a line is longer than %1 bytes").arg(m_maxLineLength));
            break;
        }
        if (m_kind == LineKind::Content) {
            addContent(from, static_cast<std::size_t>(length));
            if (m_keepingField) {
                const qsizetype room = std::max(0, kMaxFieldKept - m_fieldLength);
                if (length > room) {
                    m_fieldLength = kMaxFieldKept + 1; // one past the room: a line that did not fit
                } else {
                    std::memcpy(m_field + m_fieldLength, from, static_cast<std::size_t>(length));
                    m_fieldLength += static_cast<int>(length);
                }
            }
        } else {
            if (m_kind == LineKind::Candidate) {
                m_candidateDigest.add(from, static_cast<std::size_t>(length));
            }
            if (m_separator.size() < kMaxSeparatorKept) {
                m_separator.append(from, std::min(length, kMaxSeparatorKept - m_separator.size()));
            }
        }
        i += length;
        if (newline) {
            endLine(true);
        }
    }
    m_offset += size;
    m_piece = nullptr;
    m_pieceSize = 0;
}

void MboxScanner::finish()
{
    if (m_defect) {
        return;
    }
    if (m_trust != Trust::None) {
        // Shorter than the look ahead saw it: the file changed, or a part of a scan ends inside a trusted body.
        fail(m_offset, QStringLiteral("the file changed while it was read"));
        return;
    }
    if (m_lineLength > 0) {
        // The file ends inside a line.
        endLine(false);
    }
    if (m_defect) {
        return;
    }
    closeEntry(m_offset, m_pendingBlank ? m_offset - m_pendingBlankLength : m_offset);
}

namespace {

    // Reads `fd` at any offset: the scanner's look ahead.
    MboxPeek peekFile(int fd)
    {
        return [fd](qint64 offset, char* into, qsizetype size) -> qsizetype {
            qsizetype got = 0;
            while (got < size) {
                const ssize_t n
                    = ::pread(fd, into + got, static_cast<std::size_t>(size - got), static_cast<off_t>(offset + got));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    throw StoreError(std::string("Cannot read the mbox: ") + std::strerror(errno));
                }
                if (n == 0) {
                    break;
                }
                got += n;
            }
            return got;
        };
    }

    // Scans the bytes [from, to) of `fd`, `from` being the file's start or a separator line after a blank line.
    // Stops early at a defect (the rest of a file that cannot be read as mail does not matter).
    // `heads`: the room for header blocks, and the part of it this scan may fill.
    struct HeadRoom
    {
        std::shared_ptr<MboxHeads> heads;
        qsizetype from = 0;
        qsizetype to = 0;
    };

    MboxScan scanRange(int fd, qint64 from, qint64 to, qint64 maxLineLength, bool wholeFile, const ScanPump& pump,
                       const HeadRoom& room)
    {
        MboxScanner scanner(maxLineLength, from, peekFile(fd));
        if (room.heads && room.heads->data()) {
            scanner.keepHeads(room.heads->data(), room.from, room.to);
        }
        std::vector<char> buffer(static_cast<std::size_t>(kScanChunk));
        MboxScan scan;
        qint64 at = from;
        while (!scanner.defect() && (wholeFile || at < to)) {
            const std::size_t want
                = wholeFile ? buffer.size() : static_cast<std::size_t>(std::min<qint64>(kScanChunk, to - at));
            const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw StoreError(std::string("Cannot read the mbox: ") + std::strerror(errno));
            }
            if (n == 0) {
                break;
            }
            scanner.feed(buffer.data(), n);
            at += n;
            if (pump) {
                pump();
            }
        }
        scanner.finish();
        scan.defect = scanner.defect();
        scan.entries = scanner.takeEntries();
        scan.heads = room.heads;
        scan.size = at - from;
        return scan;
    }

    // Where a part of the scan may begin at or after `from`: a separator line right after a blank line, where a
    // scan of the whole file is sure to be between two messages (if it has met no defect before, and is not inside
    // a body whose Content-Length holds: the part before tells). Zero when there is none in the next few megabytes.
    qint64 partStart(int fd, qint64 from, qint64 end)
    {
        constexpr qint64 kLook = 64 * 1024;
        constexpr qint64 kMaxLook = 4 * 1024 * 1024;
        const MboxPeek peek = peekFile(fd);
        std::vector<char> window(static_cast<std::size_t>(kLook));
        std::vector<char> line(static_cast<std::size_t>(kMaxSeparatorKept));
        for (qint64 at = from; at < end && at < from + kMaxLook; at += kLook - 8) {
            const qsizetype n = peek(at, window.data(), std::min(kLook, end - at));
            if (n < 8) {
                return 0;
            }
            const std::string_view bytes(window.data(), static_cast<std::size_t>(n));
            for (std::size_t p = bytes.find("\nFrom "); p != std::string_view::npos; p = bytes.find("\nFrom ", p + 1)) {
                const bool lfBlank = p >= 1 && bytes[p - 1] == '\n';
                const bool crlfBlank = p >= 2 && bytes[p - 1] == '\r' && bytes[p - 2] == '\n';
                const qint64 start = at + static_cast<qint64>(p) + 1;
                if ((lfBlank || crlfBlank)
                    && separatorLineIn(line.data(), peek(start, line.data(), qsizetype(line.size())))) {
                    return start;
                }
            }
        }
        return 0;
    }

} // namespace

MboxScan scanMboxFileInParts(int fd, int parts, qint64 maxLineLength, const ScanPump& pump, qsizetype headBudget)
{
    // One room for every part's header blocks, each part filling its own share: the entries' places in it hold
    // when the parts are joined.
    const HeadRoom whole { headBudget > 0 ? std::make_shared<MboxHeads>(headBudget) : nullptr, 0, headBudget };
    struct stat info = {};
    if (parts < 2 || ::fstat(fd, &info) != 0) {
        return scanRange(fd, 0, 0, maxLineLength, true, pump, whole);
    }
    const qint64 size = info.st_size;
    std::vector<qint64> starts { 0 };
    for (int i = 1; i < parts; ++i) {
        const qint64 start = partStart(fd, std::max(starts.back() + 1, size / parts * i), size);
        if (start > starts.back()) {
            starts.push_back(start);
        }
    }
    if (starts.size() < 2) {
        return scanRange(fd, 0, 0, maxLineLength, true, pump, whole);
    }
    // The last part reads on to the end of the file as it is then, like a scan of the whole file.
    std::vector<MboxScan> scans(starts.size());
    std::vector<std::exception_ptr> failures(starts.size());
    auto scanPart = [&](std::size_t i) {
        try {
            const bool last = i + 1 == starts.size();
            const qsizetype share = headBudget / qsizetype(starts.size());
            scans[i]
                = scanRange(fd, starts[i], last ? 0 : starts[i + 1], maxLineLength, last, i == 0 ? pump : ScanPump(),
                            { whole.heads, share * qsizetype(i), share * qsizetype(i + 1) });
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        threads.emplace_back([&scanPart, i] {
            adviseHugePagesForThisThread();
            scanPart(i);
        });
    }
    scanPart(0);
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    // A defect anywhere: the whole file again in one pass, which reports the first exactly as it always does
    // (malformed files are rare, and are never searched). A part that ends inside a body whose Content-Length
    // holds reads as one too: the next part began inside that body, and its messages are none.
    const bool defective = std::any_of(scans.begin(), scans.end(), [](const MboxScan& scan) { return scan.defect; });
    if (defective) {
        return scanRange(fd, 0, 0, maxLineLength, true, pump, whole);
    }
    std::size_t count = 0;
    for (const MboxScan& scan : scans) {
        count += scan.entries.size();
    }
    MboxScan joined;
    joined.entries.reserve(count);
    for (MboxScan& scan : scans) {
        std::move(scan.entries.begin(), scan.entries.end(), std::back_inserter(joined.entries));
        joined.size += scan.size;
    }
    joined.heads = whole.heads;
    return joined;
}

MboxScan scanMboxFile(int fd, qint64 maxLineLength, const ScanPump& pump, qsizetype headBudget)
{
    // Large files are scanned in parts on several cores: the scan is the one part of a search that no read-ahead
    // worker can take over, as it must end before the messages are known.
    constexpr qint64 kPartBytes = 16LL * 1024 * 1024;
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        return scanMboxFileInParts(fd, 1, maxLineLength, pump, 0);
    }
    // No more room for header blocks than the file has bytes.
    const auto budget = static_cast<qsizetype>(std::min<qint64>(headBudget, info.st_size));
    if (info.st_size < 2 * kPartBytes) {
        return scanMboxFileInParts(fd, 1, maxLineLength, pump, budget);
    }
    const auto cores = static_cast<qint64>(std::clamp(std::thread::hardware_concurrency(), 1U, 4U));
    return scanMboxFileInParts(fd, static_cast<int>(std::min(cores, info.st_size / kPartBytes)), maxLineLength, pump,
                               budget);
}

} // namespace velmora
