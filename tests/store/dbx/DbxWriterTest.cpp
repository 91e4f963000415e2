#include "DbxTestSupport.h"

#include "message/MessageFileReader.h"

using namespace velmora;
using namespace velmora::dbx;
using namespace velmora::dbx::test;

namespace {

std::vector<TestMessage> generated(int count)
{
    std::vector<TestMessage> messages;
    for (int i = 0; i < count; ++i) {
        // Texts of every length around the block size, and some of many blocks.
        const QByteArray body = QByteArray("line ").repeated(1 + (i * 37) % 300) + QByteArray::number(i);
        messages.push_back({ mail("Message " + QByteArray::number(i), body), at(1 + i % 28, i % 24) });
    }
    return messages;
}

} // namespace

// The writer is proved by a reader that shares no code with it: undbx extracts exactly what was written, for one
// node of tree and for trees of several levels.
TEST(DbxWriter, UndbxExtractsExactlyTheWrittenMessages)
{
    for (const int count : { 0, 1, 3, 51, 52, 200, 2700 }) {
        SCOPED_TRACE(count);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Inbox.dbx"));
        const std::vector<TestMessage> messages = generated(count);
        writeMessages(path, messages);
        EXPECT_EQ(undbxMessages(path), sortedTexts(messages));
    }
}

// Our own reader finds the records in the order written, with their fields and texts; a large file's records are
// read in two halves, and a broken record in either is reported as that record's problem alone.
TEST(DbxWriter, ReaderFindsRecordsInOrderWithTheirTexts)
{
    for (const int count : { 140, 5000 }) {
        SCOPED_TRACE(count);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Inbox.dbx"));
        const std::vector<TestMessage> messages = generated(count);
        writeMessages(path, messages);
        const std::vector<std::size_t> broken = { 3, std::size_t(count) - 2 };
        {
            // Each of these records no longer carries its own offset as its marker.
            const std::vector<MessageRecord> intact = DbxFile(QFile::encodeName(path)).records(0);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            for (const std::size_t i : broken) {
                ASSERT_TRUE(file.seek(intact[i].offset));
                ASSERT_EQ(file.write("\xff\xff\xff\xff", 4), 4);
            }
        }
        const DbxFile file(QFile::encodeName(path));
        const std::vector<MessageRecord> records = file.records(0);
        ASSERT_EQ(records.size(), messages.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (std::find(broken.begin(), broken.end(), i) != broken.end()) {
                EXPECT_FALSE(records[i].info) << i;
                EXPECT_TRUE(records[i].problem.contains(QStringLiteral("not where its marker says"))) << i;
                continue;
            }
            ASSERT_TRUE(records[i].info) << records[i].problem.toStdString();
            EXPECT_EQ(records[i].info->number(kMessageIndex), i + 1);
            const std::uint32_t text = *records[i].info->number(kMessageText);
            EXPECT_EQ(file.text(text), messages[i].text);
            EXPECT_EQ(file.textSize(text), messages[i].text.size());
            EXPECT_EQ(fromFileTime(*records[i].info->number64(kMessageReceived)), messages[i].received);
        }
        EXPECT_EQ(file.header(kTreeCount), messages.size());
    }
}

TEST(DbxWriter, RecordsSurviveParsingAndWritingByteForByte)
{
    IndexedInfo record = DbxWriter::messageRecord(7, mail("Hi", "there"), at(3));
    record.setNumber(0x1a, 0x12345678); // a number too large for the index
    record.setText(0x1b, "00000008");
    const QByteArray bytes = record.serialize(0x4000);
    const std::optional<IndexedInfo> back = IndexedInfo::parse(
        bytes.constData() + kInfoHeaderSize, readLe32(bytes.constData() + 4), std::uint8_t(bytes[10]));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serialize(0x4000), bytes);
    EXPECT_EQ(back->number(0x1a), 0x12345678U);
    EXPECT_EQ(back->text(kMessageSubject), "Hi");
}

// The header fields of a message can be read from its header block alone, which may span several blocks of the
// chain; where the block does not end within the text's first bytes the whole text is read.
TEST(DbxWriter, HeaderBlocksAcrossTheChainEndWhereTheReaderEndsThem)
{
    const QByteArray longHeader = "X-Filler: " + QByteArray("x").repeated(600) + "\r\n";
    struct Case
    {
        const char* name;
        QByteArray text;
        qsizetype headerEnd; // -1: no block of its own
    };
    const QByteArray plain = mail("Plain", "body");
    const QByteArray spanning = longHeader.repeated(4) + mail("Spanning", "body");
    const QByteArray hugeHeader = longHeader.repeated(120) + mail("Huge", "body");
    const Case cases[] = {
        { "one block", plain, plain.indexOf("\r\n\r\n") + 4 },
        { "several blocks", spanning, spanning.indexOf("\r\n\r\n") + 4 },
        { "no body", "Subject: only\r\n", 15 },
        { "beyond 64 KiB", hugeHeader, -1 },
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Inbox.dbx"));
    std::vector<TestMessage> messages;
    for (const Case& c : cases) {
        messages.push_back({ c.text, at(1) });
    }
    writeMessages(path, messages);
    const DbxFile file(QFile::encodeName(path));
    const std::vector<MessageRecord> records = file.records(0);
    ASSERT_EQ(records.size(), std::size(cases));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(records[i].info);
        const std::optional<QByteArray> head = file.headerBlock(*records[i].info->number(kMessageText));
        if (cases[i].headerEnd < 0) {
            EXPECT_FALSE(head);
            continue;
        }
        ASSERT_TRUE(head);
        EXPECT_EQ(*head, cases[i].text.left(cases[i].headerEnd));
        FieldNeeds needs;
        needs.headers = true;
        EXPECT_EQ(readMessageBytes(*head, needs).subject, readMessageBytes(cases[i].text, needs).subject);
    }
}
