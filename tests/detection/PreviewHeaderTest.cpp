/*
 * Checks the HTML header block drawn above a message preview. Field values must be HTML-escaped
 * and empty fields dropped. withPreviewHeader must put the block right after the opening body tag,
 * or at the very start when there is none, and leave the rest of the HTML as it was. Attachment
 * sizes must be written in bytes, KB or MB. Every call passes the C locale so the expected number
 * formats do not depend on the machine.
 */
#include "detection/PreviewHeader.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(PreviewHeader, ShowsTheFieldsEscapedAndTheAttachmentsWithSizes)
{
    MessageHeaders headers;
    headers.from = QStringLiteral("Ann <ann@example.org>");
    headers.to = QStringLiteral("Bob <bob@example.org>");
    headers.subject = QStringLiteral("Q3 & Q4");
    // 3 * 1024 bytes is expected as "3 KB". 12 bytes is under 1024, so it stays in bytes.
    // Attachments are joined with "; " in the order given.
    headers.attachments = { { QStringLiteral("report.pdf"), 3 * 1024 }, { QStringLiteral("a.txt"), 12 } };
    const QString block = previewHeaderBlock(headers, QLocale::c());
    EXPECT_TRUE(block.contains(QStringLiteral("<b>From:</b></td><td>Ann &lt;ann@example.org&gt;")));
    EXPECT_TRUE(block.contains(QStringLiteral("Q3 &amp; Q4")));
    EXPECT_TRUE(block.contains(QStringLiteral("report.pdf (3 KB); a.txt (12 bytes)")));
    // No Cc and no date: those rows are left out.
    EXPECT_FALSE(block.contains(QStringLiteral("Cc:")));
    EXPECT_FALSE(block.contains(QStringLiteral("Date:")));
    // Headers with every field empty must give an empty string, not an empty table.
    EXPECT_EQ(previewHeaderBlock(MessageHeaders {}, QLocale::c()), QString());
}

TEST(PreviewHeader, GoesAtTheStartOfTheBody)
{
    MessageHeaders headers;
    headers.subject = QStringLiteral("Hello");
    // The upper-case BODY tag with an attribute shows that the insertion point is found whatever
    // the tag's case and attributes.
    const struct
    {
        const char* html;
        const char* before; // what comes right before the block
    } cases[] = { { "<html><BODY class=\"x\"><p>text</p></BODY></html>", "<html><BODY class=\"x\">" },
                  { "<p>text</p>", "" } };
    for (const auto& c : cases) {
        const QString html = QString::fromLatin1(c.html);
        const QString result = withPreviewHeader(html, headers, QLocale::c());
        const QString block = previewHeaderBlock(headers, QLocale::c());
        const qsizetype at = result.indexOf(block);
        ASSERT_GE(at, 0) << c.html;
        EXPECT_EQ(result.left(at), QString::fromLatin1(c.before)) << c.html;
        // Removing the block must give back the input exactly, so the insertion adds nothing else
        // to the HTML.
        EXPECT_EQ(QString(result).remove(block), html);
    }
}

TEST(PreviewHeader, AttachmentSizes)
{
    // The cases sit at the unit edges. 1023 stays in bytes and 1024 becomes 1 KB. 1536 is 1.5 KB,
    // rounded to 2 KB. 1024 * 1024 + 400 * 1024 is about 1.39 MB, written with one decimal as 1.4
    // MB.
    const struct
    {
        qint64 bytes;
        const char* text;
    } cases[] = { { 0, "0 bytes" },
                  { 1023, "1023 bytes" },
                  { 1024, "1 KB" },
                  { 1536, "2 KB" },
                  { 1024 * 1024 + 400 * 1024, "1.4 MB" } };
    for (const auto& c : cases) {
        EXPECT_EQ(attachmentSizeText(c.bytes, QLocale::c()), QString::fromLatin1(c.text)) << c.bytes;
    }
}
