#pragma once

#include "MboxDigest.h"
#include "MboxHeads.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// No real message has a line this long; a file that does is not read as mail.
constexpr qint64 kMaxMboxLineLength = 64LL * 1024 * 1024;

// Where one message of an mbox file lies.
struct MboxEntry
{
    qint64 start = 0; // the separator line ("From ...")
    qint64 contentStart = 0; // the message itself, right after the separator line
    qint64 end = 0; // the end of the message; the blank line before the next separator is not part of it
    qint64 next = 0; // where the next separator (or the end of the file) is
    std::uint64_t digest = 0; // of the bytes [contentStart, end), as they are in the file
    QDateTime delivered; // the separator line's date; invalid when it has none
    bool crlf = false; // the separator line ends in CR LF
    // A line of the message begins with '>': only then may a ">From " quoting need undoing when it is read.
    bool quotedLines = false;
    // Where the message's header block ends, after its first blank line; 0 when it has none before its end.
    qint64 headerEnd = 0;
    std::uint64_t headDigest = 0; // of the bytes [contentStart, headerEnd), when headerEnd is not 0
    // Where the scan kept a copy of those bytes in its MboxScan::heads; -1 when it kept none.
    qint64 headAt = -1;

    qint64 size() const { return end - contentStart; }
    bool sameBytes(const MboxEntry& other) const
    {
        return start == other.start && contentStart == other.contentStart && end == other.end && digest == other.digest;
    }
};

// Why a file cannot be read as an mbox, and where.
struct MboxDefect
{
    qint64 offset = 0;
    QString reason;
};

// Reads up to `size` bytes of the file at `offset` into `into`; returns how many it read, fewer only at the end of
// the file. Throws StoreError when reading fails.
using MboxPeek = std::function<qsizetype(qint64 offset, char* into, qsizetype size)>;
// Peeks into bytes held in memory, for a scanner fed those same bytes.
MboxPeek mboxPeekInto(const QByteArray& bytes);

// Splits an mbox into messages as its bytes stream past, in pieces of any size, holding nothing but the line it is in.
// A message starts at the line that opens the file, which must begin "From ", and at every later line that follows a
// blank line and reads as a separator: "From ", a sender, and a date as mail programs write it (separatorDate). A "From
// " line without such a date ("From the desk of ...") is a line of the message. A message whose header block has a
// Content-Length field (the first counts) is taken to be that long when the length ends exactly on a separator line
// (after one line end, when there is one) or on the end of the file: then nothing inside its body is a separator, as
// the writers of such files (Dovecot) quote no "From " line. A length that ends anywhere else is a lie, and the message
// ends at a separator line as above. Finding out takes a look ahead through `peek`; without one no Content-Length is
// trusted. Lines may end in LF or CR LF. A NUL byte is a byte of its message like any other. A file that does not begin
// with a separator or holds a line longer than `maxLineLength` is defective: the scan stops there.
class MboxScanner
{
public:
    // `startOffset`: where in the file the first byte fed lies; a scan that starts there (not at the file's start)
    // must start at a separator line that follows a blank line. `peek` reads the same file, at offsets counted from
    // its start.
    explicit MboxScanner(qint64 maxLineLength = kMaxMboxLineLength, qint64 startOffset = 0, MboxPeek peek = {});

    // Keeps a copy of each message's header block (up to kMaxKeptHead bytes) in `room`, from `from` up to `to`
    // while they fit: a reader that needs the header fields then finds them without reading the file again.
    void keepHeads(char* room, qsizetype from, qsizetype to)
    {
        m_headRoom = room;
        m_headsUsed = from;
        m_headsEnd = to;
    }

    void feed(const char* data, qsizetype size);
    // The end of the file: closes the last message.
    void finish();

    const std::optional<MboxDefect>& defect() const { return m_defect; }
    const std::vector<MboxEntry>& entries() const { return m_entries; }
    std::vector<MboxEntry> takeEntries() { return std::move(m_entries); }

private:
    enum class LineKind { Undecided, Separator, Candidate, Content };
    // Where the scan is with a message whose Content-Length holds: inside its body, or on the line ends after it.
    enum class Trust { None, Body, Framing };

    void fail(qint64 offset, const QString& reason);
    // A line that should be a separator and is not: the start of the file, or the end of a trusted body.
    void failNoSeparator();
    void decideHead();
    void endLine(bool terminated);
    void startEntry();
    void endSeparatorLine(QDateTime delivered);
    void closeEntry(qint64 next, qint64 end);
    void flushPendingBlank();
    // Once the header block has ended: whether its Content-Length lands where it must.
    void checkContentLength();
    void endTrustedBody();
    // The separator line the Content-Length promised, after the line ends that follow a trusted body.
    void startPromisedLine();
    void readContentLengthField();
    // Takes the content lines at the start of `data` in one piece; returns how many bytes it took.
    qsizetype takeContentLines(const char* data, qsizetype size);
    // The same for the lines of a header block.
    // Takes the bytes [data, end) up to and with the line break `breakAt` (all of them when it is null), which the
    // caller found to be the first that matters.
    qsizetype takeLines(const char* data, const char* end, const char* breakAt);
    qsizetype takeHeaderLines(const char* data, qsizetype size);
    // Bytes of the message: into its digest, and into the copy of its header block while that is being kept.
    void addContent(const char* data, std::size_t size);
    // Adds to the copy of the header block being kept; drops it when it grows too long or past the room.
    void keepHeadBytes(const char* data, std::size_t size);
    void dropHead();

    static constexpr int kMaxFieldKept = 64; // enough of a header line for a Content-Length field

    qint64 m_maxLineLength;
    qint64 m_startOffset;
    MboxPeek m_peek;
    qint64 m_offset; // of the next byte fed
    // The piece being fed, where a look ahead finds most of what it needs.
    const char* m_piece = nullptr;
    qint64 m_pieceOffset = 0;
    qsizetype m_pieceSize = 0;
    qint64 m_lineStart;
    qint64 m_lineLength = 0;
    char m_head[5] = {};
    int m_headLength = 0;
    LineKind m_kind = LineKind::Undecided;
    bool m_pendingBlank = false; // the previous line was blank and is not yet known to be part of a message
    int m_pendingBlankLength = 0;
    QByteArray m_separator; // the first bytes of a separator line, or of a line that may be one
    MboxDigest m_candidateDigest; // the message's digest should the line that may be a separator not be one
    bool m_inEntry = false;
    MboxEntry m_current;
    MboxDigest m_digest;
    // The message's first Content-Length field: whether it has one, and its value when it reads as one.
    bool m_lengthSeen = false;
    std::optional<qint64> m_contentLength;
    char m_field[kMaxFieldKept] = {}; // the first bytes of a header line that may be a Content-Length field
    int m_fieldLength = 0;
    bool m_keepingField = false;
    Trust m_trust = Trust::None;
    qint64 m_trustedEnd = 0; // the end of the trusted body
    qint64 m_trustedNext = -1; // the separator line (or the end of the file) after it
    std::vector<MboxEntry> m_entries;
    std::optional<MboxDefect> m_defect;
    char* m_headRoom = nullptr;
    qsizetype m_headsUsed = 0;
    qsizetype m_headsEnd = 0;
    bool m_keepingHead = false;
};

// A header block longer than this is not kept by a scan (real ones are a few kilobytes).
constexpr qsizetype kMaxKeptHead = 64 * 1024;

// The date of a separator line ("From sender Thu Nov 29 20:42:03 2001"), UTC when it names no offset; invalid when
// the line carries no such date. The forms mail programs write and read are taken: the seconds may be missing, an
// offset ("+0200") or one or two zone names ("PST", "MET DST") may stand between the time and the year, an offset
// or a zone name may follow the year, and so may anything else.
QDateTime separatorDate(const QByteArray& line);
// Whether `line` (its first bytes will do) opens a message: "From " and a date separatorDate reads.
bool isSeparatorLine(const QByteArray& line);

struct MboxScan
{
    std::vector<MboxEntry> entries;
    std::optional<MboxDefect> defect;
    qint64 size = 0; // bytes read
    std::shared_ptr<MboxHeads> heads; // the header blocks kept, at their entries' headAt; may be null
};

// Called on the scanning thread after every megabyte it scans, so that a window stays responsive through a
// mailbox of gigabytes.
using ScanPump = std::function<void()>;

// Scans the file `fd` from its start to its end with one pass of reads; a large file in parts on several threads.
// Throws StoreError when reading fails.
// `headBudget`: how many bytes of header blocks the scan may keep (MboxScanner::keepHeads).
MboxScan scanMboxFile(int fd, qint64 maxLineLength = kMaxMboxLineLength, const ScanPump& pump = {},
                      qsizetype headBudget = 0);
// The same scan in up to `parts` parts, one thread each, split where a separator line follows a blank line: the
// same entries, defect and size as one pass (a file with a defect, or a part that begins inside the body of a
// message whose Content-Length holds, is scanned again in one pass). `pump` is called
// for the part the calling thread scans.
MboxScan scanMboxFileInParts(int fd, int parts, qint64 maxLineLength = kMaxMboxLineLength, const ScanPump& pump = {},
                             qsizetype headBudget = 0);

} // namespace velmora
