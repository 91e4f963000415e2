/*
 * Checks readMessageFile and readInlinePart against fixtures under VELMORA_TEST_DATA and against
 * files written into temporary folders. The tests cover decoding headers and bodies to Unicode and
 * reading only what the FieldNeeds asks for. They also cover cutting bodies at a limit in UTF-16
 * code units, hostile input that must either read or throw MessageError, refusing anything that is
 * not a regular file, and equal results from concurrent readers. writeFile and simpleMessage come
 * from the file store test support.
 */
#include "tests/store/FileStoreTestSupport.h"

#include "message/MessageFileReader.h"

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

QString fixture(const char* relative)
{
    // `relative` is taken as UTF-8 and joined to the test data root.
    return QStringLiteral(VELMORA_TEST_DATA "/") + QString::fromUtf8(relative);
}

// One expected decoding per fixture: the plain body must match in full, while the HTML need only
// contain the given piece.
struct FieldCase
{
    const char* file;
    const char* subject;
    const char* to;
    const char* from;
    const char* body; // the whole decoded body
    const char* htmlContains;
};

class MessageFields : public ::testing::TestWithParam<FieldCase>
{
};

// Reads with everything requested. Each fixture must be read whole, and its size must equal the
// size on disk.
TEST_P(MessageFields, AreDecodedToUnicode)
{
    const FieldCase& c = GetParam();
    const ParsedMessage m = readMessageFile(fixture(c.file), FieldNeeds::everything());
    EXPECT_EQ(m.subject, QString::fromUtf8(c.subject));
    EXPECT_EQ(m.displayTo, QString::fromUtf8(c.to));
    EXPECT_EQ(m.displayFrom, QString::fromUtf8(c.from));
    EXPECT_EQ(m.body, QString::fromUtf8(c.body));
    EXPECT_TRUE(m.bodyComplete);
    EXPECT_TRUE(m.htmlBody.contains(QString::fromUtf8(c.htmlContains))) << m.htmlBody.toStdString();
    EXPECT_EQ(m.fileSize, QFileInfo(fixture(c.file)).size());
}

// "Grü\xC3\x9F" and "e" are separate literals because 'e' is a hex digit, and "\x9Fe" would be
// read as a single escape. For the HTML-only fixture, the plain body is text produced from the
// HTML and includes a no-break space (C2 A0). Plain-text messages get their body wrapped in <pre>
// as HTML.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MessageFields,
    ::testing::Values(FieldCase { "messages/plain-utf8.eml",
                                  "Grü\xC3\x9F"
                                  "e aus Köln and more",
                                  "Anna Berg; bob@example.org; Smith, Carol", "Jürgen Müller",
                                  "Grüße, Anna!\nZweite Zeile €.\n", "<pre>Grüße, Anna!\nZweite Zeile €.\n</pre>" },
                      FieldCase { "messages/latin1-qp.eml", "Café crème", "undisclosed-recipients", "René Dupré",
                                  "Un café crème, s'il vous plaît € 2.\n",
                                  "<pre>Un café crème, s'il vous plaît € 2.\n</pre>" },
                      FieldCase { "messages/html-only.eml", "Newsletter", "reader@example.org", "news@example.org",
                                  "\n\nHello & welcome\xC2\xA0€A\n\n\nPrice: € 5\n\n", "<div>Price: € 5</div>" },
                      FieldCase { "messages/alternative-inline-image.eml", "Picture", "Bob", "Ann", "See the picture.",
                                  "<img src=\"cid:dot@example.org\">" },
                      FieldCase { "messages/attachment-only-text.eml", "Report attached", "b@example.org",
                                  "a@example.org", "The report is attached.", "<pre>The report is attached.</pre>" }));

TEST(MessageFileReader, HeadersOnlyLeavesTheBodyUnread)
{
    // Only the first flag, which asks for headers, is set; the body must stay unread while the
    // names are still decoded.
    const ParsedMessage m = readMessageFile(fixture("messages/plain-utf8.eml"), FieldNeeds { true, false, false });
    EXPECT_TRUE(m.hasHeaders);
    EXPECT_FALSE(m.hasBody);
    EXPECT_TRUE(m.body.isEmpty());
    EXPECT_EQ(m.displayFrom, QStringLiteral("Jürgen Müller"));
}

TEST(MessageFileReader, InlinePartIsFoundByContentId)
{
    const auto part
        = readInlinePart(fixture("messages/alternative-inline-image.eml"), QStringLiteral("dot@example.org"));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->mimeType, QByteArray("image/png"));
    // The data is returned decoded, so it starts with the PNG signature rather than
    // transfer-encoded text.
    EXPECT_TRUE(part->data.startsWith("\x89PNG"));
    EXPECT_FALSE(readInlinePart(fixture("messages/alternative-inline-image.eml"), QStringLiteral("other@x")));
}

// "abc" is 3 code units and 𝄞 takes units 3 and 4. A limit of 4 would split the surrogate pair, so
// the cut falls back to "abc"; a limit of 5 keeps it whole. CR LF becomes LF in the body, and a
// limit of 0 gives a null string.
TEST(MessageFileReader, BodyIsCutAtTheLimitInCodeUnits)
{
    QTemporaryDir dir;
    // "𝄞" is two UTF-16 code units: a cut through it leaves no half character.
    const QString path = writeFile(dir.path(), QStringLiteral("m.eml"),
                                   simpleMessage("Limit",
                                                 QByteArray("abc\xF0\x9D\x84\x9E"
                                                            "def\r\nghi\n")));
    const auto body = [&](int limit) { return readMessageFile(path, FieldNeeds::keyFields(limit)); };
    EXPECT_EQ(body(3).body, QStringLiteral("abc"));
    EXPECT_FALSE(body(3).bodyComplete);
    EXPECT_EQ(body(4).body, QStringLiteral("abc"));
    EXPECT_EQ(body(5).body, QString::fromUtf8("abc\xF0\x9D\x84\x9E"));
    EXPECT_EQ(body(100).body,
              QString::fromUtf8("abc\xF0\x9D\x84\x9E"
                                "def\nghi\n"));
    EXPECT_TRUE(body(100).bodyComplete);
    EXPECT_EQ(body(0).body, QString());
}

// One file is UTF-8 with LF line ends; the other is ISO-8859-1, base64 and CR LF. Both must give
// the same body, so charset, transfer encoding and line ends are all normalised.
TEST(MessageFileReader, SameTextWithOtherEncodingOrLineEndsReadsTheSame)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir.path(), QStringLiteral("a.eml"),
                                "Subject: S\nContent-Type: text/plain; charset=utf-8\n\nZ\xC3\xBCrich\nline\n");
    const QString b = writeFile(dir.path(), QStringLiteral("b.eml"),
                                "Subject: S\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\nWvxyaWNoDQpsaW5lDQo=\r\n");
    EXPECT_EQ(readMessageFile(a, FieldNeeds::keyFields()).body, readMessageFile(b, FieldNeeds::keyFields()).body);
}

// Broken input from tests/data/hostile: each file either reads with replacement characters where bytes are
// bad, or fails with MessageError (an empty file and random bytes are no message). Nothing else may happen.
struct HostileCase
{
    const char* file;
    bool readable;
    const char* bodyContains;
};

class HostileFixture : public ::testing::TestWithParam<HostileCase>
{
};

// Unreadable input must throw MessageError specifically. Readable input must keep the expected
// text, with U+FFFD (EF BF BD) where bytes were bad.
TEST_P(HostileFixture, ReadsOrFailsCleanly)
{
    const HostileCase& c = GetParam();
    const QString path = fixture(c.file);
    if (!c.readable) {
        EXPECT_THROW(readMessageFile(path, FieldNeeds::everything()), MessageError);
        return;
    }
    const ParsedMessage m = readMessageFile(path, FieldNeeds::everything());
    EXPECT_TRUE(m.body.contains(QString::fromUtf8(c.bodyContains))) << m.body.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HostileFixture,
    ::testing::Values(HostileCase { "hostile/empty.eml", false, "" },
                      HostileCase { "hostile/random-bytes.eml", false, "" },
                      HostileCase { "hostile/no-body.eml", true, "" },
                      HostileCase { "hostile/broken-base64.eml", true, "Hello " },
                      HostileCase { "hostile/broken-qp.eml", true, "Softbreak" },
                      HostileCase { "hostile/unknown-charset.eml", true, "Plain ASCII and \xEF\xBF\xBD" },
                      HostileCase { "hostile/invalid-utf8.eml", true, "Before \xEF\xBF\xBD( after" }));

TEST(MessageFileReader, HugeMessageDecodesOnlyUpToTheLimit)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/huge.eml");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Subject: Huge\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n");
        // 57 bytes encode to exactly 76 base64 characters, so each line is 77 bytes and a block of
        // 1000 lines is 77,000 bytes. Blocks are added until the file reaches 50 MiB.
        const QByteArray line = QByteArray(57, 'x').toBase64() + '\n';
        QByteArray block;
        for (int i = 0; i < 1000; ++i) {
            block += line;
        }
        while (file.size() < 50LL * 1024 * 1024) {
            file.write(block);
        }
    }
    const ParsedMessage m = readMessageFile(path, FieldNeeds::everything());
    EXPECT_EQ(m.subject, QStringLiteral("Huge"));
    // Only kDefaultBodyLimit code units are decoded out of about 38 MB of payload, and the body is
    // marked incomplete.
    EXPECT_EQ(m.body.size(), kDefaultBodyLimit);
    EXPECT_FALSE(m.bodyComplete);
    EXPECT_EQ(m.htmlBody.size(), kMaxHtmlBodyLength + 11); // "<pre></pre>" around the cut text
    EXPECT_GT(m.fileSize, 50LL * 1024 * 1024 - 1);
}

TEST(MessageFileReader, StructuralAbuseEndsWithAClearOutcome)
{
    QTemporaryDir dir;
    // Headers that never end: the subject is read, there is no body.
    QByteArray endless = "Subject: Endless\n";
    // About 4 MiB of header lines with no blank line, far beyond what a header block may hold.
    while (endless.size() < 4 * 1024 * 1024) {
        endless += "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n";
    }
    const QString endlessPath = writeFile(dir.path(), QStringLiteral("endless.eml"), endless);
    const ParsedMessage headers = readMessageFile(endlessPath, FieldNeeds::everything());
    EXPECT_EQ(headers.subject, QStringLiteral("Endless"));
    EXPECT_TRUE(headers.body.isEmpty());

    // Multiparts nested thousands deep: no stack overflow; the text below the depth limit is not looked for.
    QByteArray nested = "Subject: Deep\n";
    const int depth = 2000;
    // Each level declares a multipart with boundary b<i> and opens its first part with "--b<i>",
    // whose headers declare the next level. After 2000 levels comes a text part, then the closing
    // delimiters from the innermost outwards.
    for (int i = 0; i < depth; ++i) {
        nested += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\n\n--b"
            + QByteArray::number(i) + "\n";
    }
    nested += "Content-Type: text/plain\n\nDeep text\n";
    for (int i = depth - 1; i >= 0; --i) {
        nested += "--b" + QByteArray::number(i) + "--\n";
    }
    const QString nestedPath = writeFile(dir.path(), QStringLiteral("nested.eml"), nested);
    const ParsedMessage deep = readMessageFile(nestedPath, FieldNeeds::everything());
    EXPECT_EQ(deep.subject, QStringLiteral("Deep"));
    EXPECT_FALSE(deep.body.contains(QStringLiteral("Deep text")));
}

// A FIFO, a directory, a symlink to a valid message and a missing path must each throw
// MessageError. For the FIFO this means failing instead of waiting for a writer, and the symlink
// shows that links are refused even when their target is a message.
TEST(MessageFileReader, WhatIsNoRegularFileFailsWithoutBlocking)
{
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.path() + "/fifo.eml");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_THROW(readMessageFile(fifo, FieldNeeds::everything()), MessageError);

    QDir().mkpath(dir.path() + "/dir.eml");
    EXPECT_THROW(readMessageFile(dir.path() + "/dir.eml", FieldNeeds::everything()), MessageError);

    const QString target = writeFile(dir.path(), QStringLiteral("target.eml"), simpleMessage("t"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(dir.path() + "/link.eml").constData()),
              0);
    EXPECT_THROW(readMessageFile(dir.path() + "/link.eml", FieldNeeds::everything()), MessageError);
    EXPECT_THROW(readMessageFile(dir.path() + "/missing.eml", FieldNeeds::everything()), MessageError);
}

// Four asynchronous workers each read four fixtures 20 times while the main thread does the same.
// Every worker's list must equal the main thread's, so concurrent reads give the same fields.
TEST(MessageFileReader, WorkerThreadsReadTheSameFieldsAsOneThread)
{
    const std::vector<QString> files
        = { fixture("messages/plain-utf8.eml"), fixture("messages/latin1-qp.eml"), fixture("messages/html-only.eml"),
            fixture("messages/alternative-inline-image.eml") };
    auto readAllFiles = [&files] {
        QStringList out;
        for (int round = 0; round < 20; ++round) {
            for (const QString& file : files) {
                const ParsedMessage m = readMessageFile(file, FieldNeeds::everything());
                out << m.subject + m.displayTo + m.displayFrom + m.body + m.htmlBody;
            }
        }
        return out;
    };
    std::vector<std::future<QStringList>> workers;
    for (int i = 0; i < 4; ++i) {
        workers.push_back(std::async(std::launch::async, readAllFiles));
    }
    const QStringList expected = readAllFiles();
    for (auto& worker : workers) {
        EXPECT_EQ(worker.get(), expected);
    }
}

} // namespace
