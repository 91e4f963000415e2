// Messages held in memory (by a store that keeps many in one file or fetches them) go through the same readers as
// message files: the same bytes must give the same fields, or a copy in a file and a copy in memory would stop
// being duplicates.
#include "message/MessageFileReader.h"
#include "message/MessageSource.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Reads the file with the given needs and turns a MessageError into an empty result with its text
// in `error`, so a failure on either side can be compared instead of ending the test; any other
// exception still propagates.
std::optional<ParsedMessage> fromFile(const QString& path, const FieldNeeds& needs, std::string& error)
{
    try {
        return readMessageFile(path, needs);
    } catch (const MessageError& e) {
        error = e.what();
        return std::nullopt;
    }
}

// The in-memory twin of fromFile: the same catch and the same empty result, so both sides report
// failure in the same form.
std::optional<ParsedMessage> fromBytes(const QByteArray& bytes, const FieldNeeds& needs, std::string& error)
{
    try {
        return readMessageBytes(bytes, needs);
    } catch (const MessageError& e) {
        error = e.what();
        return std::nullopt;
    }
}

// Both readings must succeed or both fail; on success every field must match, except the size and
// modification time, which only a file has.
void expectSameFields(const QString& path, const QByteArray& bytes, const FieldNeeds& needs)
{
    std::string fileError;
    std::string bytesError;
    const std::optional<ParsedMessage> file = fromFile(path, needs, fileError);
    const std::optional<ParsedMessage> memory = fromBytes(bytes, needs, bytesError);
    ASSERT_EQ(file.has_value(), memory.has_value()) << fileError << " / " << bytesError;
    // A failed file read must report the in-memory message followed by anything else, such as the
    // path. The in-memory message must not contain ": /", which is how an absolute path after a
    // colon would appear.
    if (!file) {
        // The same failure; only a file has a path to name.
        EXPECT_FALSE(bytesError.empty());
        EXPECT_TRUE(fileError.starts_with(bytesError)) << fileError << " / " << bytesError;
        EXPECT_EQ(bytesError.find(": /"), std::string::npos) << bytesError;
        return;
    }
    EXPECT_EQ(memory->hasHeaders, file->hasHeaders);
    EXPECT_EQ(memory->subject, file->subject);
    EXPECT_EQ(memory->displayTo, file->displayTo);
    EXPECT_EQ(memory->displayFrom, file->displayFrom);
    EXPECT_EQ(memory->namesPending, file->namesPending);
    EXPECT_EQ(memory->pendingTo, file->pendingTo);
    EXPECT_EQ(memory->pendingFrom, file->pendingFrom);
    EXPECT_EQ(memory->hasBody, file->hasBody);
    EXPECT_EQ(memory->body, file->body);
    EXPECT_EQ(memory->bodyLimit, file->bodyLimit);
    EXPECT_EQ(memory->bodyComplete, file->bodyComplete);
    EXPECT_EQ(memory->attachmentDigest, file->attachmentDigest);
    EXPECT_EQ(memory->hasHtml, file->hasHtml);
    EXPECT_EQ(memory->htmlBody, file->htmlBody);
    EXPECT_EQ(memory->readDirectly, file->readDirectly);
    // In memory the size is the byte count given, and there is no modification time, so `modified`
    // stays invalid.
    EXPECT_EQ(memory->fileSize, bytes.size());
    EXPECT_FALSE(memory->modified.isValid());
}

// EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT; a failed
// open is still recorded and gives empty bytes.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

TEST(MessageBytes, GiveTheFieldsOfTheSameBytesInAFile)
{
    // Messages beyond the size read in one piece take the stream path; a header block that never ends within the
    // header limit is cut.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray head = "From: Ann <ann@example.org>\nTo: =?utf-8?q?B=C3=B6b?= <bob@example.org>\nSubject: Big\n";
    QFile large(dir.filePath(QStringLiteral("large.eml")));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // A body of 2 MiB of 'x' makes this message larger than what is read in one piece.
    large.write(head + "Content-Type: text/plain; charset=utf-8\n\n" + QByteArray(2 * 1024 * 1024, 'x') + "\n");
    large.close();
    QFile endless(dir.filePath(QStringLiteral("endless.eml")));
    ASSERT_TRUE(endless.open(QIODevice::WriteOnly));
    endless.write(head);
    // Each filler line is 10 + 40 + 1 = 51 bytes, so 40000 of them give about 2 MB of headers
    // before the blank line.
    for (int i = 0; i < 40000; ++i) {
        endless.write("X-Filler: " + QByteArray(40, 'f') + "\n");
    }
    endless.write("\nbody\n");
    endless.close();

    QStringList paths = { large.fileName(), endless.fileName() };
    for (const char* folder : { "messages", "hostile", "fuzz-seeds" }) {
        QDirIterator it(QStringLiteral(VELMORA_TEST_DATA "/") + QLatin1String(folder), QDir::Files);
        while (it.hasNext()) {
            paths.append(it.next());
        }
    }
    // The two generated files alone would not pass this, so it fails when the fixture folders were
    // not found.
    ASSERT_GT(paths.size(), 12) << "the test data folders are missing";

    FieldNeeds headers;
    headers.headers = true;
    FieldNeeds deferred = FieldNeeds::keyFields();
    deferred.deferNames = true;
    FieldNeeds full = FieldNeeds::everything(40);
    full.fullParse = true;
    FieldNeeds htmlOnly;
    htmlOnly.html = true;
    // One entry for each kind of request, from nothing at all to a full parse with a short body,
    // so each reading path is compared.
    const std::pair<const char*, FieldNeeds> needsCases[] = {
        { "nothing", FieldNeeds {} },
        { "headers", headers },
        { "key fields", FieldNeeds::keyFields() },
        { "key fields, names deferred", deferred },
        { "everything", FieldNeeds::everything() },
        { "everything, short body, full parse", full },
        { "html", htmlOnly },
    };
    // Every file is read with every needs case, and SCOPED_TRACE names both in any failure.
    for (const QString& path : paths) {
        const QByteArray bytes = readAll(path);
        for (const auto& [name, needs] : needsCases) {
            SCOPED_TRACE(path.toStdString() + " reading " + name);
            expectSameFields(path, bytes, needs);
        }
    }
}

TEST(MessageBytes, InlinePartsComeFromBytesAsFromTheFile)
{
    const QString path = QStringLiteral(VELMORA_TEST_DATA "/messages/alternative-inline-image.eml");
    const QByteArray bytes = readAll(path);
    const std::optional<InlinePart> file = readInlinePart(path, QStringLiteral("dot@example.org"));
    const std::optional<InlinePart> memory = readInlinePartFromBytes(bytes, QStringLiteral("dot@example.org"));
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(memory.has_value());
    EXPECT_EQ(memory->mimeType, file->mimeType);
    EXPECT_EQ(memory->data, file->data);
    EXPECT_FALSE(memory->data.isEmpty());
    // An unknown content id and empty bytes both give no part, not an exception.
    EXPECT_FALSE(readInlinePartFromBytes(bytes, QStringLiteral("other@x")));
    EXPECT_FALSE(readInlinePartFromBytes(QByteArray(), QStringLiteral("dot@example.org")));
}

} // namespace

// The header block is found in memory without reading chunks: it must end where the chunked read of a file ends
// it, breaks split across chunks and blocks at and past the size limit included.
TEST(MessageBytes, HeaderBlocksEndWhereAFileReadInChunksEndsThem)
{
    using reading::kMaxHeaderBytes;
    using reading::kReadChunk;
    // Each field is 10 + 60 + 1 = 71 bytes long.
    const QByteArray field = "X-Filler: " + QByteArray(60, 'f') + "\n";
    // Builds exactly `length` bytes that end in LF. Whole fields go in while they fit, then an 'x'
    // run and a line break fill the rest. For padded(100): one field (71 bytes, since 142 > 100),
    // then 100 − 71 − 1 = 28 'x' and "\n". The byte appended next decides whether a blank line
    // follows.
    auto padded = [&](qsizetype length) {
        QByteArray head;
        while (head.size() + field.size() <= length) {
            head += field;
        }
        return head + QByteArray(length - head.size() - 1, 'x') + "\n";
    };
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        { "empty", "" },
        { "a line break alone", "\n" },
        { "CR LF alone", "\r\n" },
        { "LF block", "Subject: a\n\nbody\n" },
        { "CR LF block", "Subject: a\r\nTo: b\r\n\r\nbody\r\n" },
        { "no blank line", "Subject: a\nTo: b\n" },
        { "a lone CR is no blank line", "Subject: a\n\r\rTo: b\n\nbody" },
        { "LF LF across chunks", padded(kReadChunk) + "\nbody" },
        { "LF CR LF across chunks", padded(kReadChunk) + "\r\nbody" },
        { "LF CR | LF across chunks", padded(kReadChunk - 1) + "\r\nbody" },
        { "blank line at the limit", padded(kMaxHeaderBytes - 1) + "\nbody" },
        { "exactly the limit, no blank", padded(kMaxHeaderBytes) },
        { "past the limit", padded(kMaxHeaderBytes + 100) + "\nbody" },
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("m.eml"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        file.close();
        // The same bytes are read once through a file source and once from memory; the results
        // must agree on content, on `ended` and on `wholeFile`.
        const reading::HeaderBlock read = reading::readHeaderBlock(reading::MessageFile(QFile::encodeName(path)));
        const reading::HeaderBlock inMemory = reading::readHeaderBlock(reading::MessageBytes(c.bytes));
        EXPECT_EQ(inMemory.bytes, read.bytes);
        EXPECT_EQ(inMemory.ended, read.ended);
        EXPECT_EQ(inMemory.wholeFile, read.wholeFile);
        // Even past the limit, a file read never keeps more than kMaxHeaderBytes.
        EXPECT_LE(read.bytes.size(), kMaxHeaderBytes);
    }
}
