// Messages of a common shape are read straight from their bytes; everything else goes through GMime's MIME tree.
// Both readings must give the same fields for every message, or two copies of one message, read the two ways,
// would stop being duplicates (or two different messages could start being ones).
#include "message/MessageFileReader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// readMessageFile throws MessageError when it cannot read a file; mapping that to nullopt lets the
// two readings be compared on whether they failed, as well as on their fields.
std::optional<ParsedMessage> readOrNothing(const QString& path, FieldNeeds needs)
{
    try {
        return readMessageFile(path, needs);
    } catch (const MessageError&) {
        return std::nullopt;
    }
}

// Reads `path` both ways with `needs` and reports every field that differs. Returns whether the direct reading
// was taken.
bool expectSameReading(const QString& path, FieldNeeds needs)
{
    // The copy keeps every other request equal, so fullParse is the only difference between the
    // two readings.
    FieldNeeds full = needs;
    full.fullParse = true;
    const std::optional<ParsedMessage> direct = readOrNothing(path, needs);
    const std::optional<ParsedMessage> tree = readOrNothing(path, full);
    // Both readings must fail or both succeed; if either failed, the function returns false, as if
    // the direct reading had not been taken.
    EXPECT_EQ(direct.has_value(), tree.has_value()) << path.toStdString();
    if (!direct || !tree) {
        return false;
    }
    // Confirms the forced reading really went through the tree; otherwise the field checks would
    // compare one reading with itself.
    EXPECT_FALSE(tree->readDirectly);
    const std::string where = path.toStdString();
    EXPECT_EQ(direct->subject, tree->subject) << where;
    EXPECT_EQ(direct->displayTo, tree->displayTo) << where;
    EXPECT_EQ(direct->displayFrom, tree->displayFrom) << where;
    EXPECT_EQ(direct->body, tree->body) << where;
    EXPECT_EQ(direct->bodyComplete, tree->bodyComplete) << where;
    EXPECT_EQ(direct->htmlBody, tree->htmlBody) << where;
    EXPECT_EQ(direct->attachmentDigest, tree->attachmentDigest) << where;
    // Names left raw for later give the same names once asked for.
    FieldNeeds deferred = needs;
    deferred.deferNames = true;
    std::optional<ParsedMessage> late = readOrNothing(path, deferred);
    EXPECT_TRUE(late.has_value()) << where;
    if (late) {
        resolveDisplayNames(*late);
        EXPECT_EQ(late->displayTo, tree->displayTo) << where;
        EXPECT_EQ(late->displayFrom, tree->displayFrom) << where;
        EXPECT_FALSE(late->namesPending) << where;
    }
    // The return value comes from the reading made with the caller's own needs, so the caller can
    // check which path a shape took.
    return direct->readDirectly;
}

// Each test gets its own temporary directory, removed with the fixture, and write numbers files
// m1.eml, m2.eml and so on, so no case overwrites another.
class DirectReading : public ::testing::Test
{
protected:
    QString write(const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("m%1.eml").arg(++m_count));
        QFile file(path);
        // A failed open is recorded, but the path is still returned; reading that path then fails
        // both ways, and the readings agree.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
    int m_count = 0;
};

// One message shape: a name for SCOPED_TRACE, NUL-terminated message bytes, and which path the
// reading with FieldNeeds::everything() must take.
struct Case
{
    const char* name;
    const char* bytes;
    bool direct; // whether the shape allows the direct reading
};

// Entries marked true fix the shapes that must be read directly; entries marked false must fall
// back to the tree yet still agree with it. The bytes are C strings, so no entry can hold a NUL;
// that shape is tested after the loop.
const Case kCases[] = {
    { "folded fields", "Subject:  Hello\n\tworld  \nTo: Ann <a@x>,\n Bob <b@x>\nFrom: c@x\n\nbody\n\n", true },
    { "plain subject with tabs, runs of spaces and control characters",
      "Subject: \t\x0b a  b\x01\tc\x7f ?= =x \x0c \t\nFrom: c@x\n\nbody\n", true },
    { "encoded words",
      "Subject: =?utf-8?B?0JLRgdGC0YDQtQ==?= =?utf-8?B?0YfQsA==?= x\nFrom: =?iso-8859-1?Q?J=F6rg?= <j@x>\n\nb\n",
      true },
    { "address group", "To: team: Ann <a@x>, b@x;, \"Doe, J\" <d@x>\n\nb\n", true },
    // GMime's list parser drops a whole field at a fault the message's reading passes, keeping what came before.
    { "unclosed comment in addresses", "From:=>(\nTo: Ann <a@x>, Bob (unclosed <b@x>\n\nb\n", true },
    { "no content type, no final newline", "Subject: s\n\nbody without end", true },
    { "html only", "Content-Type: TEXT/HTML; charset=\"utf-8\"\n\n<p>Hi&amp;<b>there</b></p>\n", true },
    { "latin1 quoted-printable",
      "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
      "Gr=FC=DFe, soft=\n break=\n",
      true },
    { "base64", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n0J/RgNC4\nwqA=\n",
      true },
    { "multipart with preface and epilogue",
      "Content-Type: multipart/mixed; boundary=\"b\"\n\npre\n--b\n\none\n--b \t\nContent-Type: "
      "text/html\n\n<i>two</i>\n\n"
      "--b--\nepi\n",
      true },
    { "boundary-like content lines",
      "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--bX\n--b--x\nmore\n--b--\n", true },
    { "empty parts", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\n--b\n\n\n--b--\n", true },
    { "nested alternative and attachment",
      "Content-Type: multipart/mixed;\n boundary=\"outer\"\n\n--outer\nContent-Type: multipart/alternative; "
      "boundary=inner\n\n"
      "--inner\nContent-Type: text/plain; charset=us-ascii\n\nplain text\n--inner\nContent-Type: "
      "text/html\n\n<p>html</p>\n"
      "--inner--\nafter inner\n--outer\nContent-Type: text/plain; name=a.txt\nContent-Disposition: attachment; "
      "filename=a.txt\n\nattached\n--outer--\n",
      true },
    { "text attachment before the body",
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\nContent-Disposition: "
      "ATTACHMENT\n\nnot "
      "the body\n--b\nContent-Type: text/plain\n\nthe body\n--b--\n",
      true },
    { "top-level attachment", "Content-Type: text/plain\nContent-Disposition: attachment; filename=x\n\nfile\n", true },
    { "other leaf types", "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n", true },
    { "CRLF line ends",
      "Subject: a\r\n b\r\nTo: A <a@x>\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n"
      "one\r\n\r\n--b \r\n\r\n\r\n--b--\r\n",
      true },
    // Before a CRLF boundary line two bytes go, even after a bare LF; before one at the end without any, one.
    { "mixed line ends", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\r\n--b\n\ntwo\n--b--\r\n", true },
    { "end boundary without line end", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b--",
      true },
    { "CRLF top-level body", "Subject: x\r\n\r\nbody\r\nline\r\n", true },
    // Shapes left to the full parser; both readings must still agree.
    { "part shorter than the line end", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n\n--b--\r\n",
      false },
    { "bare CR", "Subject: x\r\r\nTo: y\r\n\r\nb\r\n", false },
    { "missing end boundary", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n", false },
    { "header line that is no field", "Subject: x\nbad line\nTo: y\n\nbody\n", false },
    { "part header that is no field", "Content-Type: multipart/mixed; boundary=b\n\n--b\nno header\n\none\n--b--\n",
      false },
    { "8-bit fields",
      "Subject: Gr\xc3\xbc\xc3\x9f\x65 \xf0\x9f\x99\x82\nFrom: J\xc3\xb6rg <j@x>\nTo: \"M\xc3\xbcller, A\" "
      "<a@x>\n\nb\n",
      true },
    { "8-bit latin1 fields", "Subject: Gr\xfc\xdf\x65\nFrom: J\xf6rg <j@x>\n\nb\n", true },
    { "encoded file name",
      "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nbody\n--b\nContent-Type: application/pdf; "
      "name=\"=?UTF-8?Q?Pr=C3=A4sentation.pdf?=\"\n\nxx\n--b--\n",
      true },
    { "encoded charset", "Content-Type: text/plain; charset=\"=?x?Q?y?=\"\n\nb\n", false },
    { "RFC 2231 charset", "Content-Type: text/plain; charset*=utf-8''x\n\nb\n", false },
    { "repeated subject", "Subject: a\nSubject: b\n\nb\n", false },
    { "repeated content type", "Content-Type: text/html\nContent-Type: text/plain\n\nb\n", false },
    { "attached message",
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\nSubject: inner\n\ninner "
      "body\n--b\n\nouter\n--b--\n",
      false },
    { "outer boundary inside inner part",
      "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/alternative; "
      "boundary=i\n\n--i\n\nx\n--o\n"
      "\ny\n--o--\n",
      false },
    { "comment in content type", "Content-Type: text/plain (plain); charset=utf-8\n\nb\n", false },
    { "uuencode", "Content-Transfer-Encoding: x-uuencode\n\nbegin 644 a\n#86)C\n`\nend\n", false },
    { "mbox From line", "From a@b Mon Jan  1 00:00:00 2024\nSubject: x\n\nb\n", false },
    { "no blank line", "Subject: only headers\n", false },
};

} // namespace

TEST_F(DirectReading, AgreesWithTheMimeTreeOnEveryShape)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString path = write(QByteArray(c.bytes));
        // Only this reading checks the path taken; the two narrower requests below compare fields
        // only, and their return values are not checked.
        EXPECT_EQ(expectSameReading(path, FieldNeeds::everything()), c.direct);
        // Header block alone, as the search reads it when the body is not compared.
        expectSameReading(path, FieldNeeds { true, false, false });
        // A body limit that cuts inside the text.
        expectSameReading(path, FieldNeeds::keyFields(3));
    }
    // sizeof nul - 1 keeps the embedded NUL and drops only the terminator, giving a 16-byte file.
    // A message with a NUL in its body must not be read directly.
    const char nul[] = "Subject: x\n\nb\0c\n";
    EXPECT_FALSE(expectSameReading(write(QByteArray(nul, sizeof nul - 1)), FieldNeeds::everything()));
}

TEST_F(DirectReading, ReadsTheSameAsTheMimeTreeOverEveryStoredMessage)
{
    // The files come from the test data folder, the shipped examples, and a store generated below
    // into the fixture's directory.
    QStringList roots { QStringLiteral(VELMORA_TEST_DATA), QStringLiteral(VELMORA_SOURCE_DIR "/examples") };
    const QString generator = QStringLiteral(VELMORA_SOURCE_DIR "/tools/gen-store.py");
    ASSERT_TRUE(QFileInfo::exists(generator)) << "the store generator is missing: " << generator.toStdString();
    {
        const QString store = m_dir.filePath(QStringLiteral("generated"));
        QProcess process;
        // The store holds 1500 messages, about 5% near misses and 10% with CRLF line ends; seed 11
        // makes it the same on every run, and the wait allows up to two minutes.
        process.start(QStringLiteral(VELMORA_PYTHON),
                      { generator, QStringLiteral("--quiet"), QStringLiteral("--out"), store,
                        QStringLiteral("--messages"), QStringLiteral("1500"), QStringLiteral("--near-miss-fraction"),
                        QStringLiteral("0.05"), QStringLiteral("--crlf-fraction"), QStringLiteral("0.1"),
                        QStringLiteral("--seed"), QStringLiteral("11") });
        ASSERT_TRUE(process.waitForFinished(120000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        roots << store;
    }
    int files = 0;
    int direct = 0;
    for (const QString& root : roots) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Files larger than 2 MiB (2,097,152 bytes) are skipped and not counted.
            if (QFileInfo(path).size() > 2 * 1024 * 1024) {
                continue;
            }
            ++files;
            // Each file is compared with both the full request and the header-only request, but
            // only the full request counts towards the direct total.
            direct += expectSameReading(path, FieldNeeds::everything()) ? 1 : 0;
            expectSameReading(path, FieldNeeds { true, false, false });
        }
    }
    // The file floor makes a walk that found few files fail rather than pass trivially. The share
    // check below uses integer division: 1600 files need more than 1440 read directly.
    ASSERT_GT(files, 1000);
    // The direct reading must carry the bulk of ordinary mail, or it buys nothing.
    EXPECT_GT(direct, files * 9 / 10) << direct << " of " << files;
}
