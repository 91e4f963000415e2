// Pairs of messages that a person calls the same (copies, re-encoded copies, other letter case) or different
// (look-alike text, other attachments, differences far into the body, undecodable bytes), keyed through the file
// store with the default fields. Both readers (straight from the bytes and GMime's MIME tree) and both layouts
// (Maildir and .eml files) must give the same verdicts; messages that cannot be read whole give no key at all.
#include "detection/SearchString.h"
#include "store/file/FileMessage.h"
#include "store/file/FileStore.h"
#include "tests/support/QuotedPrintable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace velmora;
using velmora::test::quotedPrintable;

namespace {

enum class Verdict { Equal, Different, Unreadable };

// The copy taken by value is changed in place and returned, so every LF in the whole message
// becomes CRLF, including those in the body and in encoded attachment lines.
QByteArray crlf(QByteArray bytes)
{
    return bytes.replace("\n", "\r\n");
}

QByteArray message(const QByteArray& subject, const QByteArray& body,
                   const QByteArray& type = "text/plain; charset=utf-8", const QByteArray& encoding = "8bit")
{
    // Headers are joined with bare LF and one empty line starts the body; no MIME-Version header
    // is written, unlike the multipart builders below.
    return "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: " + subject + "\nContent-Type: " + type
        + "\nContent-Transfer-Encoding: " + encoding + "\n\n" + body;
}

QByteArray base64Lines(const QByteArray& data, int lineLength)
{
    // Lines are cut every `lineLength` characters, and the last one may be shorter. For example,
    // 100 base64 characters at 60 give lines of 60 and 40, each ending in LF.
    const QByteArray text = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); i += lineLength) {
        out += text.mid(i, lineLength) + "\n";
    }
    return out;
}

enum class Coding { Base64Long, Base64Short, QuotedPrintable };

QByteArray withAttachment(const QByteArray& subject, const QByteArray& text, const QByteArray& attachment,
                          Coding coding = Coding::Base64Long)
{
    // Only quoted-printable goes through the support helper. The two base64 codings differ only in
    // line length, 76 against 60, so the decoded attachment stays the same.
    const QByteArray encoded = coding == Coding::QuotedPrintable
        ? quotedPrintable(attachment)
        : base64Lines(attachment, coding == Coding::Base64Long ? 76 : 60);
    // A multipart/mixed message with a text part and an attachment part, both under the boundary
    // "outer". base64Lines ends every line with LF, so the closing boundary starts on its own
    // line.
    return "From: Ann <ann@example.org>\nSubject: " + subject
        + "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"outer\"\n\n--outer\n"
          "Content-Type: text/plain; charset=utf-8\n\n"
        + text + "\n--outer\nContent-Type: application/pdf; name=\"a.pdf\"\nContent-Disposition: attachment\n"
        + "Content-Transfer-Encoding: " + (coding == Coding::QuotedPrintable ? "quoted-printable" : "base64") + "\n\n"
        + encoded + "--outer--\n";
}

QByteArray nested(const QByteArray& text, int depth)
{
    QByteArray head = "Subject: deep\nMIME-Version: 1.0\n";
    QByteArray tail;
    // Each level opens a multipart with its own boundary b<i>. The tail is built with prepend so
    // that closings come innermost first: depth 2 gives head boundaries b0 then b1 and the tail
    // "--b1--\n--b0--\n".
    for (int i = 0; i < depth; ++i) {
        const QByteArray boundary = "b" + QByteArray::number(i);
        head += "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n";
        tail.prepend("--" + boundary + "--\n");
    }
    return head + "Content-Type: text/plain\n\n" + text + "\n" + tail;
}

QByteArray longLog(const QByteArray& last)
{
    QByteArray log;
    // Lines are added until the log reaches 130 KiB, and only then is `last` appended. The two
    // logs therefore differ only beyond 130 × 1024 bytes, past the 102,400 characters the case is
    // named for.
    for (int i = 0; log.size() < 130 * 1024; ++i) {
        log += "step " + QByteArray::number(i) + " ok\n";
    }
    return log + last + "\n";
}

// One case: the bytes of the two sides and the verdict expected from comparing their key digests.
struct PairCase
{
    const char* name;
    QByteArray a;
    QByteArray b;
    Verdict verdict;
};

std::vector<PairCase> pairCases()
{
    // The explicit length keeps the bytes after the embedded zero byte. Repeated 40 times, the 46
    // bytes give an attachment of 1,840 bytes.
    const QByteArray pdf
        = QByteArray("%PDF-1.4\n%\xE2\xE3\xCF\xD3\r\n1 0 obj << /Length 42 >>\nstream\n\x00\x01\xFF=\n", 46)
              .repeated(40);
    QByteArray otherPdf = pdf;
    // One byte near the end is changed, so the two attachments differ only deep inside otherwise
    // equal data.
    otherPdf[otherPdf.size() - 10] = 'X';
    const QByteArray body = "See the attached report.\n";
    // Messages over 1 MiB are read from the file by GMime's stream, not from memory.
    QByteArray big(1200 * 1024, Qt::Uninitialized);
    // Every byte is computed from its position, so the 1,228,800 bytes are not one repeated value.
    for (qsizetype i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 7919) % 251);
    }
    QByteArray otherBig = big;
    // A single changed byte halfway through is all that separates the two big attachments.
    otherBig[otherBig.size() / 2] = 'X';
    // Unreadable cases come last. For these, each side is built to fail reading on its own, by a
    // NUL in a header, a header block over 1 MiB, or 70 nested multiparts.
    return {
        { "letter case only", message("Lunch on FRIDAY", "SEE YOU THERE\n"),
          message("lunch on friday", "see you there\n"), Verdict::Equal },
        { "white space and ASCII punctuation", message("Re: Hello, World.", "a - b\n"),
          message("Re:Hello World", "ab\n"), Verdict::Equal },
        { "CRLF copy", withAttachment("Report", body, pdf), crlf(withAttachment("Report", body, pdf)), Verdict::Equal },
        { "attachment with other base64 lines", withAttachment("Report", body, pdf, Coding::Base64Long),
          withAttachment("Report", body, pdf, Coding::Base64Short), Verdict::Equal },
        { "attachment in quoted-printable", withAttachment("Report", body, pdf, Coding::Base64Long),
          crlf(withAttachment("Report", body, pdf, Coding::QuotedPrintable)), Verdict::Equal },
        { "Latin-1 body in quoted-printable and base64",
          message("Gruss", "J=F6rg\n", "text/plain; charset=iso-8859-1", "quoted-printable"),
          message("Gruss", "SvZyZwo=\n", "text/plain; charset=iso-8859-1", "base64"), Verdict::Equal },
        { "no header block, same text", "Just a note\nwith two lines\n", "Just a note\nwith two lines\n",
          Verdict::Equal },
        { "full width", message("Order \xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", "x\n"), message("Order ABC", "x\n"),
          Verdict::Different },
        { "hiragana and katakana", message("kana", "\xE3\x81\x8B\xE3\x81\x9F\xE3\x81\x8B\xE3\x81\xAA\n"),
          message("kana", "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A\n"), Verdict::Different },
        { "ligature", message("\xEF\xAC\x81le", "x\n"), message("file", "x\n"), Verdict::Different },
        { "punctuation Thai collation ignores", message("Meeting", "10:30 in room A;B\n"),
          message("Meeting", "1030 in room AB\n"), Verdict::Different },
        { "copy of a message over 1 MiB", withAttachment("Big", body, big),
          crlf(withAttachment("Big", body, big, Coding::Base64Short)), Verdict::Equal },
        { "other attachment over 1 MiB", withAttachment("Big", body, big), withAttachment("Big", body, otherBig),
          Verdict::Different },
        { "other attachment", withAttachment("Report", body, pdf), withAttachment("Report", body, otherPdf),
          Verdict::Different },
        { "attachment or none", withAttachment("Report", body, pdf), message("Report", body), Verdict::Different },
        { "difference after 102,400 characters", message("Build log", longLog("FAILED")),
          message("Build log", longLog("succeeded")), Verdict::Different },
        { "8-bit without charset", message("Hi", "J\xF6rg\n", "text/plain"), message("Hi", "J\xFCrg\n", "text/plain"),
          Verdict::Different },
        { "not UTF-8 though labelled so", message("Price", "\xA3 100\n"), message("Price", "\xA5 100\n"),
          Verdict::Different },
        { "unknown charset", message("Word", "\xC4\xE8\xE0\n", "text/plain; charset=x-no-such-charset"),
          message("Word", "\xC4\xE8\xE1\n", "text/plain; charset=x-no-such-charset"), Verdict::Different },
        { "no header block, other text", "Just a note\nwith two lines\n", "Just a note\nwith other lines\n",
          Verdict::Different },
        { "NUL in the subject", message(QByteArray("Order\0 #1 cancelled", 19), "x\n"),
          message(QByteArray("Order\0 #2 shipped", 17), "x\n"), Verdict::Unreadable },
        { "header block over 1 MiB", "X-Filler: " + QByteArray(1100 * 1024, 'a') + "\n" + message("one", "x\n"),
          "X-Filler: " + QByteArray(1100 * 1024, 'a') + "\n" + message("two", "x\n"), Verdict::Unreadable },
        { "nested 70 levels", nested("first text", 70), nested("second text", 70), Verdict::Unreadable },
    };
}

// `maildir` picks cur/new/tmp folders or a plain Inbox folder of .eml files; `fullParse` is handed
// to FileStore::setFullParse.
struct Layout
{
    bool maildir;
    bool fullParse;
};

class KeyPairs : public ::testing::TestWithParam<Layout>
{
};

} // namespace

TEST_P(KeyPairs, CopiesMeetAndLookAlikesDoNot)
{
    const Layout layout = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + QStringLiteral("/mail");
    const QString files = layout.maildir ? root + QStringLiteral("/cur") : root + QStringLiteral("/Inbox");
    QDir().mkpath(files);
    if (layout.maildir) {
        QDir().mkpath(root + QStringLiteral("/new"));
        QDir().mkpath(root + QStringLiteral("/tmp"));
    }
    const std::vector<PairCase> cases = pairCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const char side : { 'a', 'b' }) {
            // Case index and side are encoded in the file name so they can be recovered after the
            // store lists the files. For example, i = 3 and side b give "1600000003.M3Pb.host:2,S"
            // or "3-b.eml".
            const QString name = layout.maildir
                ? QStringLiteral("%1.M%2P%3.host:2,S").arg(1600000000 + i).arg(i).arg(side)
                : QStringLiteral("%1-%2.eml").arg(i).arg(side);
            // The QFile is destroyed at the end of each pass, which closes the file before the
            // store is opened below.
            QFile file(files + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(side == 'a' ? cases[i].a : cases[i].b);
        }
    }

    // The store is opened only after all files are written, so it sees every case.
    const auto store = FileStore::open(root);
    store->setFullParse(layout.fullParse);
    OEFolderPtr folder = store->GetFolder(store->rootId());
    if (!layout.maildir) {
        // In the .eml layout the messages sit in the root's first child folder, Inbox, not in the
        // root itself.
        folder = folder->GetFirstChild();
    }
    ASSERT_TRUE(folder);
    // A Thai collator is used on purpose: the "punctuation Thai collation ignores" case still
    // expects Different, so the digest must keep those differences.
    const KeyCollator collator(QStringLiteral("th_TH"));
    KeyDigestMaker maker(collator);
    const FieldTicks ticks; // subject and body
    // Per case, the digest of each side, or nothing when the message could not be keyed.
    std::map<std::pair<std::size_t, char>, std::optional<KeyDigest>> keys;
    // The listing order is not relied on; each message is placed by the index and side parsed from
    // its name.
    for (OEMessagePtr m = folder->GetFirstMessage(); m; m = folder->GetNextMessage()) {
        const auto* file = dynamic_cast<FileMessage*>(m.get());
        ASSERT_NE(file, nullptr);
        const QString name = QString::fromUtf8(file->location().fileName);
        // For "1600000003.M3Pb.host:2,S", the text between the first two dots is "M3Pb". Dropping
        // the M and cutting at P gives 3. For .eml, the part before the dash is the index.
        const std::size_t index = layout.maildir
            ? name.section(QLatin1Char('.'), 1, 1).mid(1).section(QLatin1Char('P'), 0, 0).toULong()
            : name.section(QLatin1Char('-'), 0, 0).toULong();
        // The side is the first character after the first P, or after the dash, so "b" in both
        // examples.
        const char side = layout.maildir ? name.section(QLatin1Char('P'), 1).at(0).toLatin1()
                                         : name.section(QLatin1Char('-'), 1).at(0).toLatin1();
        try {
            // A message that throws while being keyed is recorded as having no key, instead of
            // failing the test.
            keys[{ index, side }] = BuildKeyDigest(*m, ticks, maker);
        } catch (const std::runtime_error&) { // StoreError, or MessageError passed through
            keys[{ index, side }] = std::nullopt;
        }
    }
    // Two entries per case prove that no file went unlisted; a clash of parsed names would also
    // show here as a missing entry.
    ASSERT_EQ(keys.size(), cases.size() * 2) << "every file is listed, a file without headers too";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::optional<KeyDigest>& a = keys[{ i, 'a' }];
        const std::optional<KeyDigest>& b = keys[{ i, 'b' }];
        // A missing key on either side makes the pair Unreadable; otherwise digest equality alone
        // decides Equal or Different.
        const Verdict verdict = !a || !b ? Verdict::Unreadable : (*a == *b ? Verdict::Equal : Verdict::Different);
        EXPECT_EQ(verdict, cases[i].verdict) << cases[i].name;
        if (cases[i].verdict == Verdict::Unreadable) {
            // For Unreadable cases, one failing side is not enough: both must be without a key.
            EXPECT_FALSE(a.has_value() || b.has_value()) << cases[i].name << ": both sides are unreadable";
        }
    }
}

// The four combinations of layout and reader are named from their flags, so {false, true} runs as
// "EmlMimeTree".
INSTANTIATE_TEST_SUITE_P(ReadersAndLayouts, KeyPairs,
                         ::testing::Values(Layout { true, false }, Layout { true, true }, Layout { false, false },
                                           Layout { false, true }),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.maildir ? "Maildir" : "Eml")
                                 + (info.param.fullParse ? "MimeTree" : "Direct");
                         });
