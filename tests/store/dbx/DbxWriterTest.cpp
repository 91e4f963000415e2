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

// A view of a record's body finds the numbers parsing finds, and refuses the bodies parsing refuses.
TEST(DbxWriter, RecordViewsReadWhatParsingReads)
{
    const auto body = [](std::vector<std::uint32_t> entries, const QByteArray& data) {
        QByteArray bytes;
        for (const std::uint32_t entry : entries) {
            bytes += le32(entry);
        }
        return std::make_pair(bytes + data, int(entries.size()));
    };
    const auto direct = [](int id, std::uint32_t value) { return std::uint32_t(id) | 0x80U | value << 8; };
    const auto at = [](int id, std::uint32_t start) { return std::uint32_t(id) | start << 8; };
    const QByteArray written = DbxWriter::messageRecord(7, mail("Hi", "there"), test::at(3)).serialize(0x4000);
    const QByteArray bytes("\x01\x02\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xf0\xf1"
                           "abcdefg",
                           25);
    const std::vector<std::pair<const char*, std::pair<QByteArray, int>>> cases = {
        { "written", { written.mid(kInfoHeaderSize), std::uint8_t(written[10]) } },
        // Data in another order than the index: a two-byte number, an eight-byte time, a seven-byte one.
        { "out of order",
          body({ at(kMessageText, 10), direct(kMessageIndex, 0x123456), at(kMessageReceived, 2), at(kMessageSubject, 0),
                 at(kMessageSent, 18) },
               bytes) },
        { "a field ending at the end", body({ at(kMessageText, 0) }, QByteArray("\x05", 1)) },
        { "no fields", body({}, QByteArray()) },
        { "one id twice", body({ direct(kMessageText, 1), direct(kMessageText, 2) }, QByteArray()) },
        { "data past the end", body({ at(kMessageText, 5) }, QByteArray("abcd")) },
        { "index past the end", { QByteArray(6, '\0'), 2 } },
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        const auto& [raw, count] = input;
        const std::optional<IndexedInfo> parsed = IndexedInfo::parse(raw.constData(), std::uint32_t(raw.size()), count);
        const std::optional<IndexedInfo::View> view
            = IndexedInfo::View::of(raw.constData(), std::uint32_t(raw.size()), count);
        ASSERT_EQ(view.has_value(), parsed.has_value());
        if (!parsed) {
            continue;
        }
        for (int id = 0; id < 128; ++id) {
            EXPECT_EQ(view->number(id), parsed->number(id)) << id;
            EXPECT_EQ(view->number64(id), parsed->number64(id)) << id;
        }
        EXPECT_EQ(IndexedInfo::of(*view).fields(), parsed->fields());
    }
    // What the view reads of the out-of-order body, so that agreeing on nothing could not pass.
    const auto [raw, count] = cases[1].second;
    const std::optional<IndexedInfo::View> view
        = IndexedInfo::View::of(raw.constData(), std::uint32_t(raw.size()), count);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->number(kMessageIndex), 0x123456U);
    EXPECT_EQ(view->number(kMessageText), 0xccbbaa99U);
    EXPECT_EQ(view->number(kMessageSubject), 0x0201U);
    EXPECT_EQ(view->number64(kMessageReceived), 0x8877665544332211ULL);
    EXPECT_EQ(view->number(kMessageSent), 0x64636261U);
    EXPECT_EQ(view->number64(kMessageSent), std::nullopt);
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
