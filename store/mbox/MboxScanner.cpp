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

    // A decimal number, a sign allowed; nothing else, and not so long that it overflows.
    bool parseNumber(Token token, int& value)
    {
        std::size_t i = !token.empty() && (token[0] == '+' || token[0] == '-') ? 1 : 0;
        if (i == token.size() || token.size() - i > 9) {
            return false;
        }
        int number = 0;
        for (; i < token.size(); ++i) {
            if (token[i] < '0' || token[i] > '9') {
                return false;
            }
            number = number * 10 + (token[i] - '0');
        }
        value = token[0] == '-' ? -number : number;
        return true;
    }

    // "+0200" or "-0530" as seconds east of UTC.
    std::optional<int> zoneOffset(Token token)
    {
        int value = 0;
        if (token.size() != 5 || (token[0] != '+' && token[0] != '-') || !parseNumber(token.substr(1), value)
            || value < 0 || value % 100 >= 60 || value / 100 > 14) {
            return std::nullopt;
        }
        const int seconds = (value / 100) * 3600 + (value % 100) * 60;
        return token[0] == '-' ? -seconds : seconds;
    }

    bool isYear(Token token, int& year)
    {
        return token.size() == 4 && parseNumber(token, year) && year >= 1900 && year <= 9999;
    }

    // "20:42:03" or "20:42".
    bool parseClock(Token token, int (&hms)[3])
    {
        int parts = 0;
        while (parts < 3) {
            const std::size_t colon = token.find(':');
            const Token part = token.substr(0, colon);
            if (part.size() > 2 || !parseNumber(part, hms[parts])) {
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
    // tokens[0] is "From", tokens[1] the sender (which may itself hold spaces): look for the weekday after it.
    for (std::size_t k = 2; k + 4 < tokens.size(); ++k) {
        if (!isWeekday(tokens[k])) {
            continue;
        }
        const int month = monthOf(tokens[k + 1]);
        int day = 0;
        int hms[3] = { 0, 0, 0 };
        if (month == 0 || !parseNumber(tokens[k + 2], day) || !parseClock(tokens[k + 3], hms)) {
            continue;
        }
        // The year follows the time, or a zone name or offset in between; an offset may also follow the year.
        std::size_t at = k + 4;
        int year = 0;
        std::optional<int> offset;
        if (at < tokens.size() && !isYear(tokens[at], year)) {
            offset = zoneOffset(tokens[at]);
            ++at;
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

MboxScanner::MboxScanner(qint64 maxLineLength, qint64 startOffset)
    : m_maxLineLength(maxLineLength)
    , m_startOffset(startOffset)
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

void MboxScanner::closeEntry(qint64 at)
{
    if (!m_inEntry) {
        return;
    }
    m_current.end = m_pendingBlank ? at - m_pendingBlankLength : at;
    m_current.end = std::max(m_current.end, m_current.contentStart);
    if (m_current.headerEnd > m_current.end) {
        m_current.headerEnd = 0; // the blank line before the next separator
    }
    if (m_keepingHead || m_current.headerEnd == 0) {
        dropHead(); // no header block ends inside the message
    }
    m_current.next = at;
    m_current.digest = m_digest.value();
    m_entries.push_back(std::move(m_current));
    m_current = MboxEntry {};
    m_inEntry = false;
    m_pendingBlank = false;
}

// Called once the first five bytes of a line are known: they tell a separator from a line of a message.
void MboxScanner::decideHead()
{
    const bool separator = std::memcmp(m_head, "From ", 5) == 0 && (m_lineStart == m_startOffset || m_pendingBlank);
    if (separator) {
        closeEntry(m_lineStart);
        m_kind = LineKind::Separator;
        m_inEntry = true;
        m_current.start = m_lineStart;
        m_digest = MboxDigest {};
        m_separator = QByteArray(m_head, 5);
        return;
    }
    if (!m_inEntry) {
        fail(m_lineStart, QStringLiteral("the file does not begin with a \"From \" separator line"));
        return;
    }
    m_kind = LineKind::Content;
    if (m_head[0] == '>') {
        m_current.quotedLines = true;
    }
    flushPendingBlank();
    addContent(m_head, static_cast<std::size_t>(m_headLength));
}

void MboxScanner::endLine(bool terminated)
{
    if (m_kind == LineKind::Undecided && m_headLength > 0) {
        // A line of at most five bytes, its end included.
        const bool blank = terminated
            && ((m_headLength == 1 && m_head[0] == '\n')
                || (m_headLength == 2 && m_head[0] == '\r' && m_head[1] == '\n'));
        if (!m_inEntry) {
            fail(m_lineStart, QStringLiteral("the file does not begin with a \"From \" separator line"));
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
            }
        } else {
            addContent(m_head, static_cast<std::size_t>(m_headLength));
        }
    } else if (m_kind == LineKind::Separator) {
        m_current.contentStart = m_lineStart + m_lineLength;
        if (m_headsUsed < m_headsEnd) {
            m_current.headAt = m_headsUsed;
            m_keepingHead = true;
        }
        m_current.crlf = m_separator.endsWith("\r\n");
        m_current.delivered = separatorDate(m_separator);
    }
    m_lineStart += m_lineLength;
    m_lineLength = 0;
    m_headLength = 0;
    m_kind = LineKind::Undecided;
}

qsizetype MboxScanner::takeContentLines(const char* data, qsizetype size)
{
    // Inside a message only a blank line can be followed by a separator: every line up to the next one that may be
    // blank is message content, taken into the digest in one piece. That line and what follows it are left to the
    // line-by-line path. So is a line that would grow past the limit: no more is taken than keeps the line it is in
    // within it, and the line-by-line path reports a longer one.
    const qsizetype room = static_cast<qsizetype>(std::min<qint64>(size, m_maxLineLength - m_lineLength));
    if (room <= 0) {
        return 0;
    }
    const char* const end = data + room;
    const char* const breakAt = findLineBreak(data, end, m_current.quotedLines);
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

void MboxScanner::feed(const char* data, qsizetype size)
{
    // A piece without a NUL byte (all but broken files) takes message lines in bulk; one with a NUL goes line by
    // line, which reports it where it is met.
    const bool clean = std::memchr(data, '\0', static_cast<std::size_t>(size)) == nullptr;
    qsizetype i = 0;
    while (i < size && !m_defect) {
        if (clean && m_kind == LineKind::Content) {
            const qsizetype taken = takeContentLines(data + i, size - i);
            if (taken > 0) {
                i += taken;
                continue;
            }
        }
        if (m_kind == LineKind::Undecided) {
            const char c = data[i++];
            if (c == '\0') {
                fail(m_offset + i - 1, QStringLiteral("the file holds binary data (a NUL byte)"));
                break;
            }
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
        const auto rest = static_cast<std::size_t>(size - i);
        const char* newline = static_cast<const char*>(std::memchr(from, '\n', rest));
        const auto length = static_cast<qsizetype>(newline ? newline - from + 1 : static_cast<qsizetype>(rest));
        if (std::memchr(from, '\0', static_cast<std::size_t>(length)) != nullptr) {
            fail(m_offset + i, QStringLiteral("the file holds binary data (a NUL byte)"));
            break;
        }
        m_lineLength += length;
        if (m_lineLength > m_maxLineLength) {
            fail(m_lineStart, QStringLiteral("a line is longer than %1 bytes").arg(m_maxLineLength));
            break;
        }
        if (m_kind == LineKind::Content) {
            addContent(from, static_cast<std::size_t>(length));
        } else if (m_separator.size() < kMaxSeparatorKept) {
            m_separator.append(from, std::min(length, kMaxSeparatorKept - m_separator.size()));
        }
        i += length;
        if (newline) {
            endLine(true);
        }
    }
    m_offset += size;
}

void MboxScanner::finish()
{
    if (m_defect) {
        return;
    }
    if (m_lineLength > 0) {
        // The file ends inside a line.
        endLine(false);
    }
    if (m_defect) {
        return;
    }
    closeEntry(m_offset);
}

namespace {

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
        MboxScanner scanner(maxLineLength, from);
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

    // Where a part of the scan may begin at or after `from`: a line beginning "From " right after a blank line,
    // where a scan of the whole file is sure to be between two messages (if it has met no defect before). Zero
    // when there is none in the next few megabytes.
    qint64 partStart(int fd, qint64 from, qint64 end)
    {
        constexpr qint64 kLook = 64 * 1024;
        constexpr qint64 kMaxLook = 4 * 1024 * 1024;
        std::vector<char> window(static_cast<std::size_t>(kLook));
        for (qint64 at = from; at < end && at < from + kMaxLook; at += kLook - 8) {
            const auto want = static_cast<std::size_t>(std::min(kLook, end - at));
            ssize_t n = 0;
            do {
                n = ::pread(fd, window.data(), want, static_cast<off_t>(at));
            } while (n < 0 && errno == EINTR);
            if (n < 8) {
                return 0;
            }
            const std::string_view bytes(window.data(), static_cast<std::size_t>(n));
            for (std::size_t p = bytes.find("\nFrom "); p != std::string_view::npos; p = bytes.find("\nFrom ", p + 1)) {
                const bool lfBlank = p >= 1 && bytes[p - 1] == '\n';
                const bool crlfBlank = p >= 2 && bytes[p - 1] == '\r' && bytes[p - 2] == '\n';
                if (lfBlank || crlfBlank) {
                    return at + static_cast<qint64>(p) + 1;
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
    // (malformed files are rare, and are never searched).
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
