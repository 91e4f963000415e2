/*
 * Checks that KeyCollator's equality and comparison follow a hand-written table of string pairs in
 * each of ten locale names, including an empty name and "C". One collator is built per locale.
 * Every "*" pair, plus the pairs tagged with that locale, is then checked in both orders and
 * through compare, so equal and compare have to agree. A second test checks that a clone keeps the
 * Turkish casing rules and the locale name.
 */
#include "platform/KeyCollator.h"

#include <gtest/gtest.h>

#include <cstring>

using velmora::KeyCollator;

namespace {

// One expectation: whether a and b count as equal under the pair's locale. The text in why is
// printed on failure, so a broken row names the language rule at stake.
struct Pair
{
    const char* locale; // "*": every locale of the list below
    const char* a;
    const char* b;
    bool equal;
    const char* why;
};

// Pairs marked "*" run under each of these names, so those rows have to hold in Turkish, Thai,
// Japanese and the others alike.
const char* const kLocales[] = { "", "C", "en_US", "tr_TR", "th_TH", "ja_JP", "da_DK", "de_DE", "el_GR", "sv_SE" };

// Written by hand: what a person calls the same text in another case, and what only looks alike.
const Pair kPairs[] = {
    { "*", "HELLO", "hello", true, "ASCII case" },
    { "*", "ÄRGER", "ärger", true, "accented capitals" },
    { "*", "Привет", "ПРИВЕТ", true, "Cyrillic case" },
    { "*", "ΣΊΣΥΦΟΣ", "σίσυφος", true, "Greek final sigma folds with the capital" },
    { "*", "σίσυφοσ", "σίσυφος", true, "final and medial sigma" },
    { "*", "STRAẞE", "straße", true, "capital sharp s" },
    { "*", "Straße", "STRASSE", false, "ß is not a case form of ss: Maße and Masse are different words" },
    { "*", "Maße", "Masse", false, "different words" },
    { "*", "e\u0301", "\u00E9", true, "composed and decomposed accent" },
    { "*", "E\u0301", "\u00E9", true, "decomposed capital" },
    { "*", "Order ＡＢＣ", "Order ABC", false, "full width" },
    { "*", "ｏｒｄｅｒ", "ORDER", false, "full width, case apart" },
    { "*", "かたかな", "カタカナ", false, "hiragana and katakana" },
    { "*", "ｶﾀｶﾅ", "カタカナ", false, "half width katakana" },
    { "*", "ﬁle", "file", false, "ligature" },
    { "*", "ﬁle", "FILE", false, "ligature in another case" },
    { "*", "x²", "x2", false, "superscript" },
    { "*", "①", "1", false, "circled digit" },
    { "*", "resume", "résumé", false, "accents" },
    { "*", "cote", "côte", false, "accent" },
    { "*", "10:30 in room A;B", "1030 in room AB", false, "punctuation" },
    { "*", "a-b", "ab", false, "hyphen (cleaning drops it, the comparison does not)" },
    { "*", "a\u00A0b", "ab", false, "no-break space" },
    { "*", "a\u200Bb", "ab", false, "zero width space" },
    { "*", "a\u00ADb", "ab", false, "soft hyphen" },
    { "*", "aa", "å", false, "Danish aa" },
    { "*", "ae", "æ", false, "ae" },
    { "*", "ö", "oe", false, "German umlaut spelled out" },
    { "*", "", "", true, "empty" },
    { "th_TH", "ราคา 100 บาท", "ราคา100บาท", false, "Thai with and without spaces" },
    { "th_TH", "ก:ข", "กข", false, "Thai ignores punctuation in its collation; a key does not" },
    { "ja_JP", "ニュース", "ﾆｭｰｽ", false, "width in Japanese" },
    { "ja_JP", "ばば", "はは", false, "voicing marks" },
    { "da_DK", "Åse", "åSE", true, "Danish case" },
    { "da_DK", "Aase", "Åse", false, "aa and å in Danish" },
    { "tr_TR", "İSTANBUL", "istanbul", true, "Turkish dotted capital I" },
    { "tr_TR", "IRMAK", "ırmak", true, "Turkish dotless i" },
    { "tr_TR", "ISTANBUL", "istanbul", false, "I is not the capital of i in Turkish" },
    { "tr_TR", "ırmak", "irmak", false, "dotless and dotted i" },
    { "en_US", "ISTANBUL", "istanbul", true, "I is the capital of i in English" },
    { "en_US", "IRMAK", "ırmak", false, "dotless i is a letter of its own in English" },
    { "el_GR", "ΟΔΟΣ", "οδός", false, "tonos counts" },
    { "el_GR", "ΟΔΌΣ", "οδός", true, "Greek with tonos" },
};

} // namespace

TEST(KeyCollator, HandWrittenPairsInSeveralLocales)
{
    for (const char* locale : kLocales) {
        const KeyCollator collator(QString::fromUtf8(locale));
        for (const Pair& pair : kPairs) {
            // A "*" row always runs. A tagged row runs only when its tag matches the current name
            // exactly; for example, the tr_TR rows run once, in the tr_TR pass.
            if (std::strcmp(pair.locale, "*") != 0 && std::strcmp(pair.locale, locale) != 0) {
                continue;
            }
            const QString a = QString::fromUtf8(pair.a);
            const QString b = QString::fromUtf8(pair.b);
            EXPECT_EQ(collator.equal(a, b), pair.equal)
                << pair.a << " vs " << pair.b << " in '" << locale << "': " << pair.why;
            // The reversed order catches an equal that is not symmetric. For example, under tr_TR,
            // "IRMAK" against "ırmak" must fold the same way from either side.
            EXPECT_EQ(collator.equal(b, a), pair.equal) << pair.b << " vs " << pair.a << " in '" << locale << "'";
            // compare must give 0 exactly when equal is true, so sorting and equality never
            // disagree on a pair.
            EXPECT_EQ(collator.compare(a, b) == 0, pair.equal);
        }
        // Undecodable bytes are kept as lone surrogates of their own; they must stay apart too.
        EXPECT_FALSE(collator.equal(QString(QChar(0xDC80)), QString(QChar(0xDC81))));
        // A lone surrogate also has to stay apart from a real character, here é.
        EXPECT_FALSE(collator.equal(QString(QChar(0xDCE9)), QStringLiteral("\u00E9")));
    }
}

TEST(KeyCollator, CloneKeepsTheRules)
{
    const KeyCollator turkish(QStringLiteral("tr_TR"));
    const auto copy = turkish.clone();
    // Under tr_TR, IRMAK pairs with the dotless ırmak. The copy still doing so shows the clone
    // carries that locale's case rules rather than a default folding.
    EXPECT_TRUE(copy->equal(QStringLiteral("IRMAK"), QString::fromUtf8("ırmak")));
    EXPECT_EQ(copy->localeName(), turkish.localeName());
}
