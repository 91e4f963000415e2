#include "store/ModifiedUtf7.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(ModifiedUtf7, DecodesAndEncodesMailboxNames)
{
    struct Case
    {
        const char* encoded;
        const char16_t* decoded;
    };
    const Case cases[] = {
        { "INBOX", u"INBOX" },
        { "Entw&APw-rfe", u"Entwürfe" },
        { "Q&-A", u"Q&A" },
        { "&ZeVnLIqe-", u"日本語" },
        { "&2D3eAQ-", u"\U0001F601" }, // a pair of surrogates in one run
        { "Gr&APwA3w-e &- Co", u"Grüße & Co" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        const std::optional<QString> decoded = decodeModifiedUtf7(c.encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, QString::fromUtf16(c.decoded));
        EXPECT_EQ(encodeModifiedUtf7(QString::fromUtf16(c.decoded)), QByteArray(c.encoded));
    }
}

TEST(ModifiedUtf7, RefusesWhatIsNotModifiedUtf7)
{
    for (const char* name : { "Open&APw", "&APw/-", "&Zm9v-", "&2D0-", "&APx-", "Caf\xC3\xA9", "a\tb" }) {
        EXPECT_FALSE(decodeModifiedUtf7(name)) << name;
    }
}
