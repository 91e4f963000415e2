// Two messages compared the way the search compares them: pairs read through the file store, with the verdict and
// the reason each chosen field gives, and the word diff of their texts.
#include "detection/MessageComparison.h"
#include "detection/ComparisonHtml.h"
#include "detection/SearchString.h"
#include "store/file/FileMessage.h"
#include "store/file/FileStore.h"
#include "tests/support/QuotedPrintable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::quotedPrintable;

namespace {

using Verdict = FieldComparison::Verdict;

// Builds a plain-text UTF-8 message whose only varying parts are the subject, the body and any
// extra header lines. Each extra header line must end in a newline, because it is spliced in just
// before Content-Type.
QByteArray message(const QByteArray& subject, const QByteArray& body, const QByteArray& extraHeaders = {})
{
    return "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: " + subject + "\n" + extraHeaders
        + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + body;
}

// One PDF attachment for withAttachments. The same content can be sent base64-encoded or
// quoted-printable, so two messages can carry equal bytes in different encodings.
struct Attachment
{
    QByteArray name;
    QByteArray content;
    bool quotedPrintable = false;
};

// Builds a multipart/mixed message with one text part followed by one application/pdf part per
// attachment, all under the boundary "outer". The closing "--outer--" is added only after the last
// attachment.
QByteArray withAttachments(const QByteArray& subject, const QByteArray& text, const std::vector<Attachment>& files)
{
    QByteArray out = "From: Ann <ann@example.org>\nSubject: " + subject
        + "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"outer\"\n\n--outer\n"
          "Content-Type: text/plain; charset=utf-8\n\n"
        + text + "\n";
    for (const Attachment& file : files) {
        out += "--outer\nContent-Type: application/pdf; name=\"" + file.name
            + "\"\nContent-Disposition: attachment; filename=\"" + file.name
            + "\"\nContent-Transfer-Encoding: " + (file.quotedPrintable ? "quoted-printable" : "base64") + "\n\n"
            + (file.quotedPrintable ? quotedPrintable(file.content) : file.content.toBase64() + "\n");
    }
    return out + "--outer--\n";
}

// The PDF-like content holds a NUL byte, a 0xFF byte and '=' in every repeat. Quoted-printable has
// to escape all three, so its encoded text is far from the base64 text of the same bytes.
const QByteArray kPdf = QByteArray("%PDF-1.4\n\x00\x01\xFF=\nstream\n", 22).repeated(30);

// Returns a copy of kPdf with one byte near the end set to 'X'. The size stays the same, so only a
// check of the content can tell the two apart.
QByteArray otherPdf()
{
    QByteArray other = kPdf;
    other[other.size() - 5] = 'X';
    return other;
}

// Two message files in one folder of a file store, read back as the search reads them.
struct Pair
{
    QTemporaryDir dir;
    std::shared_ptr<FileStore> store;
    OEMessagePtr first;
    OEMessagePtr second;

    // Writes a as a.eml and b as b.eml into mail/Inbox, opens mail as a file store, and picks the
    // two messages back out of it.
    Pair(const QByteArray& a, const QByteArray& b)
    {
        const QString folder = dir.path() + QStringLiteral("/mail/Inbox");
        QDir().mkpath(folder);
        for (const auto& [name, bytes] : { std::pair { "a.eml", a }, std::pair { "b.eml", b } }) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                ADD_FAILURE() << "cannot write " << name;
            }
        }
        store = FileStore::open(dir.path() + QStringLiteral("/mail"));
        // The store is opened at mail and Inbox is its only folder, so the root's first child is
        // that folder.
        const OEFolderPtr inbox = store->GetFolder(store->rootId())->GetFirstChild();
        for (OEMessagePtr m = inbox->GetFirstMessage(); m; m = inbox->GetNextMessage()) {
            // The message order in the folder is not relied on. Each message is sorted into first
            // or second by its file name.
            const auto* file = dynamic_cast<FileMessage*>(m.get());
            (file->location().fileName == "a.eml" ? first : second) = m;
        }
        // A constructor cannot return early, so this only records the failure; the tests ASSERT on
        // first and second before using them.
        EXPECT_TRUE(first && second);
    }
};

// Builds ticks with exactly the listed fields chosen. An empty list gives ticks with no field
// chosen, as the summary test needs.
FieldTicks ticksOf(std::initializer_list<SearchField> fields)
{
    // Value-initialised, so every field starts unchosen.
    FieldTicks::Values values {};
    for (const SearchField field : fields) {
        values[static_cast<int>(field)] = true;
    }
    return FieldTicks(values);
}

struct Expected
{
    SearchField field;
    Verdict verdict;
    // Matched by contains against the field's explanation, not by equality.
    const char* because; // a piece of the explanation
};

struct ComparisonCase
{
    const char* name;
    QByteArray a;
    QByteArray b;
    FieldTicks ticks;
    std::vector<Expected> fields;
    // Empty when a message cannot be read at all, as in the unreadable header block case.
    std::optional<bool> keysEqual;
};

std::vector<ComparisonCase> comparisonCases()
{
    // The default ticks include at least Subject and Body: several cases expect verdicts for both
    // while the test demands exactly one verdict per chosen field.
    const FieldTicks defaults;
    const std::vector<Attachment> report { { "report.pdf", kPdf } };
    // Two cases show how the key differs from each field's verdict. In "fields run together",
    // Subject "ab" with body "c" and Subject "a" with body "bc" each differ field by field, yet
    // keysEqual is true, because the key joins the fields without separators. In "unreadable
    // header block", the explicit length 12 keeps the NUL byte inside the subject.
    return {
        { "identical",
          message("Lunch", "See you there\n"),
          message("Lunch", "See you there\n"),
          defaults,
          { { SearchField::Subject, Verdict::Equal, "equal" }, { SearchField::Body, Verdict::Equal, "equal" } },
          true },
        { "case only",
          message("Quarterly Report", "numbers\n"),
          message("QUARTERLY report", "numbers\n"),
          defaults,
          { { SearchField::Subject, Verdict::Equal, "differs only in case)" } },
          true },
        { "punctuation and spaces",
          message("Re: Hello, World.", "x\n"),
          message("Re:Hello World", "x\n"),
          defaults,
          { { SearchField::Subject, Verdict::Equal, "only in spaces and punctuation" } },
          true },
        { "case and punctuation",
          message("Re: hello, world", "x\n"),
          message("RE:HELLOWORLD", "x\n"),
          defaults,
          { { SearchField::Subject, Verdict::Equal, "only in case, spaces and punctuation" } },
          true },
        { "composed and decomposed accents",
          message("Caf\xC3\xA9", "x\n"),
          message("Cafe\xCC\x81", "x\n"),
          defaults,
          { { SearchField::Subject, Verdict::Equal, "accented letters" } },
          true },
        { "full-width letters",
          message("Report", "x\n"),
          message("\xEF\xBC\xB2\xEF\xBD\x85\xEF\xBD\x90\xEF\xBD\x8F\xEF\xBD\x92\xEF\xBD\x94", "x\n"),
          defaults,
          { { SearchField::Subject, Verdict::Different, "character width" },
            { SearchField::Body, Verdict::Equal, "equal" } },
          false },
        { "no-break space",
          message("Hello World", "x\n"),
          message("Hello\xC2\xA0World", "x\n"),
          defaults,
          { { SearchField::Subject, Verdict::Different, "no-break space" } },
          false },
        { "other text",
          message("Meeting", "at ten\n"),
          message("Meeting", "at eleven\n"),
          defaults,
          { { SearchField::Subject, Verdict::Equal, "equal" },
            { SearchField::Body, Verdict::Different, "the text differs" } },
          false },
        { "another attachment",
          withAttachments("Report", "Attached.", report),
          withAttachments("Report", "Attached.", { { "report.pdf", otherPdf() } }),
          defaults,
          { { SearchField::Body, Verdict::Different, "different: the attachment report.pdf differs" } },
          false },
        { "re-encoded attachment",
          withAttachments("Report", "Attached.", report),
          withAttachments("Report", "Attached.", { { "report.pdf", kPdf, true } }),
          defaults,
          { { SearchField::Body, Verdict::Equal, "equal, attachments included" } },
          true },
        { "an attachment more",
          withAttachments("Report", "Attached.", report),
          withAttachments("Report", "Attached.", { { "report.pdf", kPdf }, { "extra.pdf", otherPdf() } }),
          defaults,
          { { SearchField::Body, Verdict::Different, "only the second message has extra.pdf" } },
          false },
        { "other size",
          message("Lunch", "x\n"),
          message("Lunch", "x\n", "X-Mailer: another program\n"),
          ticksOf({ SearchField::Subject, SearchField::Size }),
          { { SearchField::Subject, Verdict::Equal, "equal" }, { SearchField::Size, Verdict::Different, "bytes" } },
          false },
        { "other sender ignored unless chosen",
          message("Lunch", "x\n"),
          QByteArray(message("Lunch", "x\n")).replace("Ann <ann", "Carl <carl"),
          ticksOf({ SearchField::Subject, SearchField::DisplayFrom }),
          { { SearchField::Subject, Verdict::Equal, "equal" },
            { SearchField::DisplayFrom, Verdict::Different,
              "\xE2\x80\x9C"
              "Ann\xE2\x80\x9D and \xE2\x80\x9C"
              "Carl" } },
          false },
        { "fields run together",
          message("ab", "c"),
          message("a", "bc"),
          defaults,
          { { SearchField::Subject, Verdict::Different, "different" },
            { SearchField::Body, Verdict::Different, "text" } },
          true },
        { "unreadable header block",
          message(QByteArray("Lunch\0 today", 12), "x\n"),
          message("Lunch", "x\n"),
          defaults,
          { { SearchField::Subject, Verdict::Unreadable, "cannot be read in the first message: " } },
          std::nullopt },
    };
}

} // namespace

TEST(MessageComparison, EachChosenFieldSaysWhatTheKeySaw)
{
    const KeyCollator collator(QStringLiteral("en_US"));
    for (const ComparisonCase& c : comparisonCases()) {
        SCOPED_TRACE(c.name);
        Pair pair(c.a, c.b);
        ASSERT_TRUE(pair.first && pair.second);
        // Gives one FieldComparison per chosen field, each with a verdict and an explanation, plus
        // whether the whole keys are equal.
        const MessageComparison result = compareMessages(*pair.first, *pair.second, c.ticks, collator);
        EXPECT_EQ(result.keysEqual, c.keysEqual);
        std::size_t chosen = 0;
        // Counts the chosen fields by index over all FieldTicks::kCount fields, to match against
        // the number of verdicts returned.
        for (int i = 0; i < FieldTicks::kCount; ++i) {
            chosen += c.ticks.isChecked(i) ? 1 : 0;
        }
        ASSERT_EQ(result.fields.size(), chosen) << "one verdict per chosen field";
        for (const Expected& expected : c.fields) {
            // Verdicts are looked up by field, so their order in result.fields is not tested.
            const auto found = std::find_if(result.fields.begin(), result.fields.end(),
                                            [&](const FieldComparison& f) { return f.field == expected.field; });
            ASSERT_NE(found, result.fields.end());
            EXPECT_EQ(found->verdict, expected.verdict) << found->explanation.toStdString();
            EXPECT_TRUE(found->explanation.contains(QString::fromUtf8(expected.because)))
                << found->explanation.toStdString();
        }

        // The verdicts are the search's own: a field is equal exactly when keys of that field alone are equal.
        KeyDigestMaker maker(collator);
        for (const FieldComparison& field : result.fields) {
            // An unreadable field is skipped, because it gives no key to compare.
            if (field.verdict == Verdict::Unreadable) {
                continue;
            }
            // For each field, builds ticks with only that field chosen. Equal digests of both
            // messages must then agree with an Equal verdict.
            FieldTicks::Values alone {};
            alone[static_cast<int>(field.field)] = true;
            const bool equal = BuildKeyDigest(*pair.first, FieldTicks(alone), maker)
                == BuildKeyDigest(*pair.second, FieldTicks(alone), maker);
            EXPECT_EQ(field.verdict == Verdict::Equal, equal) << searchFieldName(field.field).toStdString();
        }
    }
}

TEST(MessageComparison, SummaryAnswersWhyGroupedAndWhyNot)
{
    const KeyCollator collator(QStringLiteral("en_US"));
    {
        // This is the "fields run together" pair. The summary has to explain that the joined keys
        // match and put both messages in one group.
        Pair pair(message("ab", "c"), message("a", "bc"));
        const MessageComparison result = compareMessages(*pair.first, *pair.second, FieldTicks(), collator);
        EXPECT_TRUE(result.summary.contains(QStringLiteral("without separators"))) << result.summary.toStdString();
        EXPECT_TRUE(result.summary.contains(QStringLiteral("one group")));
    }
    {
        Pair pair(message("Lunch", "x\n"), message("Lunch", "x\n"));
        // Called with the extra false argument on two identical messages. The summary then names
        // different folders and no longer says the messages share a group.
        const MessageComparison other = compareMessages(*pair.first, *pair.second, FieldTicks(), collator, false);
        EXPECT_TRUE(other.summary.contains(QStringLiteral("different folders"))) << other.summary.toStdString();
        EXPECT_FALSE(other.summary.contains(QStringLiteral("one group")));
        // With no field chosen, both keys are empty and so equal, and no field verdicts come back.
        const MessageComparison none = compareMessages(*pair.first, *pair.second, ticksOf({}), collator);
        EXPECT_TRUE(none.fields.empty());
        EXPECT_EQ(none.keysEqual, true);
        EXPECT_TRUE(none.summary.contains(QStringLiteral("No field is chosen")));
    }
    {
        Pair pair(message("Lunch", "at ten\n"), message("Dinner", "at ten\n"));
        const MessageComparison result = compareMessages(*pair.first, *pair.second, FieldTicks(), collator);
        // Only Subject differs, so it is the one field named in the summary.
        EXPECT_EQ(result.summary, QStringLiteral("The keys differ (Subject): the search keeps these messages apart."));
    }
}

TEST(MessageComparison, ShowsHeadersPartsAndTextSideBySide)
{
    const KeyCollator collator(QStringLiteral("en_US"));
    Pair pair(withAttachments("Q3 <draft>", "Numbers for the third quarter.", { { "report.pdf", kPdf } }),
              withAttachments("Q3 <final>", "Numbers for the fourth quarter.", { { "report.pdf", otherPdf() } }));
    const MessageComparison result = compareMessages(*pair.first, *pair.second, FieldTicks(), collator);

    // Only the Subject header differs between the two messages, since the sender and the MIME
    // headers are built alike.
    ASSERT_EQ(result.headers.size(), 5U);
    EXPECT_EQ(result.headers[0].label, QStringLiteral("From"));
    EXPECT_FALSE(result.headers[0].differs);
    EXPECT_EQ(result.headers[4].label, QStringLiteral("Subject"));
    EXPECT_TRUE(result.headers[4].differs);

    // One part each, named and sized from the message, with the digests the key holds.
    ASSERT_EQ(result.parts.size(), 1U);
    ASSERT_TRUE(result.parts[0].first && result.parts[0].second);
    EXPECT_EQ(result.parts[0].first->name, QStringLiteral("report.pdf"));
    EXPECT_EQ(result.parts[0].first->size, kPdf.size());
    EXPECT_FALSE(result.parts[0].equal());
    // Adding an empty QByteArray turns the part digest into a QByteArray. With a single
    // attachment, it must equal the first message's attachment digest that the key uses.
    EXPECT_EQ(result.parts[0].first->digest + QByteArray(), pair.first->GetAttachmentDigest());

    // The word diff keeps the shared words, with their spaces, in Same segments. Only the words
    // that differ become one Removed and one Added segment.
    const std::vector<DiffSegment> expected {
        { DiffSegment::Kind::Same, QStringLiteral("Numbers for the ") },
        { DiffSegment::Kind::Removed, QStringLiteral("third") },
        { DiffSegment::Kind::Added, QStringLiteral("fourth") },
        { DiffSegment::Kind::Same, QStringLiteral(" quarter.") },
    };
    EXPECT_EQ(result.text.segments, expected);

    const QString html = comparisonHtml(result, QStringLiteral("a & b"), QStringLiteral("c"), QLocale::c());
    EXPECT_TRUE(html.contains(QStringLiteral("Q3 &lt;draft&gt;")));
    EXPECT_FALSE(html.contains(QStringLiteral("<draft>")));
    EXPECT_TRUE(html.contains(QStringLiteral("a &amp; b")));
    EXPECT_TRUE(html.contains(QStringLiteral("the attachment report.pdf differs")));
    EXPECT_TRUE(html.contains(QStringLiteral(">third</span>")));
    EXPECT_TRUE(html.contains(QStringLiteral(">fourth</span>")));
}

TEST(TextDiff, BothSidesComeBackWholeAndTheChangeIsMarked)
{
    const struct
    {
        const char* a;
        const char* b;
        // Counts the segments whose kind is not Same, with the full limit of 4,000,000 cells. For
        // example, "one two three four" against "one three four five" gives one Removed and one
        // Added, so 2.
        std::size_t changedSegments; // Removed and Added ones
    } cases[] = {
        { "the quick brown fox", "the quick red fox", 2 },
        { "", "", 0 },
        { "", "new text", 1 },
        { "old text", "", 1 },
        { "one two three four", "one three four five", 2 },
        { "same\n\nlines  here", "same\n\nlines  here", 0 },
        { "caf\xC3\xA9 ol\xC3\xA9", "caf\xC3\xA9 ole", 2 },
    };
    for (const auto& c : cases) {
        const QString a = QString::fromUtf8(c.a);
        const QString b = QString::fromUtf8(c.b);
        // Each pair runs with an ample limit and with a limit of 1 cell. Even a cut diff must
        // rebuild both texts exactly.
        for (const qint64 maxCells : { qint64 { 4'000'000 }, qint64 { 1 } }) {
            const TextDiff diff = diffWords(a, b, maxCells);
            QString first;
            QString second;
            std::size_t changed = 0;
            for (const DiffSegment& s : diff.segments) {
                // Side a is every segment that is not Added, and side b every segment that is not
                // Removed. Empty inputs give no segments, and both sides rebuild as empty.
                first += s.kind != DiffSegment::Kind::Added ? s.text : QString();
                second += s.kind != DiffSegment::Kind::Removed ? s.text : QString();
                changed += s.kind != DiffSegment::Kind::Same ? 1 : 0;
                EXPECT_FALSE(s.text.isEmpty());
            }
            EXPECT_EQ(first, a) << c.a;
            EXPECT_EQ(second, b) << c.b;
            // The exact segment count and the absence of a cut are only expected when the limit
            // leaves room to match word by word.
            if (maxCells > 1) {
                EXPECT_EQ(changed, c.changedSegments) << c.a << " / " << c.b;
                EXPECT_FALSE(diff.cut);
            }
        }
    }
}

// A long text that differs throughout is not matched word by word past the limit, and says so.
TEST(TextDiff, CutsTheMatchingOfAHugeMiddleAndSaysSo)
{
    QString a;
    QString b;
    // The two middles share no word, 5000 tokens each ("a0 ", "b0 ", ...), so matching word by
    // word would need far more cells than the 1,000,000 allowed.
    for (int i = 0; i < 5000; ++i) {
        a += QStringLiteral("a%1 ").arg(i);
        b += QStringLiteral("b%1 ").arg(i);
    }
    const TextDiff diff = diffWords(QStringLiteral("Start ") + a + QStringLiteral("end"),
                                    QStringLiteral("Start ") + b + QStringLiteral("end"), 1'000'000);
    EXPECT_TRUE(diff.cut);
    // The shared "Start " and " end" stay Same, and the whole middle becomes one Removed and one
    // Added segment. The trailing space of a goes into " end", which is why segment 1 equals
    // a.trimmed().
    ASSERT_EQ(diff.segments.size(), 4U);
    EXPECT_EQ(diff.segments[0].text, QStringLiteral("Start "));
    EXPECT_EQ(diff.segments[1].kind, DiffSegment::Kind::Removed);
    EXPECT_EQ(diff.segments[1].text, a.trimmed());
    EXPECT_EQ(diff.segments[2].kind, DiffSegment::Kind::Added);
    EXPECT_EQ(diff.segments[3].text, QStringLiteral(" end"));
}
