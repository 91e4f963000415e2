#include "platform/EqualityForm.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

using velmora::EqualityFormBuilder;
using velmora::KeyCollator;

namespace {

std::vector<char16_t> formOf(EqualityFormBuilder& builder, const QString& text)
{
    return builder.build(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

std::vector<char16_t> slowFormOf(EqualityFormBuilder& builder, const QString& text)
{
    return builder.buildWithoutFastPath(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

// Qt's own case folding and normalisation, tables independent of ICU's: simple folding, decomposed, and once more
// for marks that fold to letters.
QString qtForm(const QString& text)
{
    return text.toCaseFolded()
        .normalized(QString::NormalizationForm_D)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_D);
}

class EqualityFormAgreement : public ::testing::TestWithParam<const char*>
{
};

} // namespace

// The ASCII path must give exactly the forms ICU gives, also where ASCII meets marks, ligatures and the Turkic i;
// and outside Turkish the forms must agree with Qt's folding and decomposition.
TEST_P(EqualityFormAgreement, FastPathAgreesWithIcuOnRandomTexts)
{
    const KeyCollator collator(QString::fromUtf8(GetParam()));
    EqualityFormBuilder builder(collator);
    QRandomGenerator random(1234);
    const QStringList pieces = {
        QStringLiteral("a"),      QStringLiteral("A"),      QStringLiteral("e"),      QStringLiteral("E"),
        QStringLiteral("i"),      QStringLiteral("I"),      QStringLiteral("\u0130"), QStringLiteral("\u0131"),
        QStringLiteral("s"),      QStringLiteral("S"),      QStringLiteral("1"),      QStringLiteral(":"),
        QStringLiteral("@"),      QStringLiteral("["),      QStringLiteral("`"),      QStringLiteral("~"),
        QStringLiteral("\u0001"), QStringLiteral("\u007F"), QStringLiteral("\u00E9"), QStringLiteral("\u00C9"),
        QStringLiteral("\u0301"), QStringLiteral("\u0307"), QStringLiteral("\u00DF"), QStringLiteral("\u1E9E"),
        QStringLiteral("ss"),     QStringLiteral("\uFB01"), QStringLiteral("fi"),     QStringLiteral("FI"),
        QStringLiteral("\u00A0"), QStringLiteral("\u200B"), QStringLiteral("\u00C5"), QStringLiteral("\u212B"),
        QStringLiteral("\u030A"), QStringLiteral("\u0416"), QStringLiteral("\u0436"), QStringLiteral("\u03A3"),
        QStringLiteral("\u03C2"), QStringLiteral("\u03C3"), QStringLiteral("\u1FBC"), QStringLiteral("\u0345"),
        QStringLiteral("\u65E5"), QStringLiteral("\uFF21"), QStringLiteral("\u0E40"), QStringLiteral("\u00B2"),
        QStringLiteral("\u3042"), QStringLiteral("\u30A2"), QString::fromUtf8("😀"),   QString::fromUtf8("𐐀"),
        QString::fromUtf8("𐐨"),   QStringLiteral("\u01C5"), QStringLiteral("\u01C4"), QStringLiteral("\u212A"),
    };
    auto randomText = [&] {
        QString text;
        const int count = random.bounded(0, 7);
        for (int i = 0; i < count; ++i) {
            text += pieces[random.bounded(pieces.size())];
        }
        return text;
    };
    const bool turkish = collator.turkicCase();
    int equalPairs = 0;
    for (int i = 0; i < 20000; ++i) {
        const QString a = randomText();
        QString b;
        switch (random.bounded(5)) {
        case 0:
            b = randomText();
            break;
        case 1:
            b = a.toUpper();
            break;
        case 2:
            b = a.toLower();
            break;
        case 3:
            b = a.normalized(QString::NormalizationForm_D);
            break;
        default:
            b = a.normalized(QString::NormalizationForm_C);
            break;
        }
        const std::vector<char16_t> fa = formOf(builder, a);
        ASSERT_EQ(fa, slowFormOf(builder, a)) << qPrintable(a) << " in " << GetParam();
        const std::vector<char16_t> fb = formOf(builder, b);
        ASSERT_EQ(fb, slowFormOf(builder, b)) << qPrintable(b) << " in " << GetParam();
        if (!turkish) {
            ASSERT_EQ(fa == fb, qtForm(a) == qtForm(b)) << qPrintable(a) << " vs " << qPrintable(b);
        }
        equalPairs += fa == fb ? 1 : 0;
    }
    EXPECT_GT(equalPairs, 2000);
}

INSTANTIATE_TEST_SUITE_P(Locales, EqualityFormAgreement,
                         ::testing::Values("", "en_US", "de_DE", "da_DK", "th_TH", "ja_JP", "tr_TR", "az_AZ"));

TEST(EqualityForm, AsciiFoldsToLowerCaseAndTheTurkicIToDotless)
{
    const QString text = QStringLiteral("Hello, WORLD [I] @`{~");
    const KeyCollator english(QStringLiteral("en_US"));
    EqualityFormBuilder englishForms(english);
    const std::vector<char16_t> form = formOf(englishForms, text);
    EXPECT_EQ(QString(reinterpret_cast<const QChar*>(form.data()), qsizetype(form.size())),
              QStringLiteral("hello, world [i] @`{~"));
    const KeyCollator turkish(QStringLiteral("tr_TR"));
    EqualityFormBuilder turkishForms(turkish);
    const std::vector<char16_t> turkic = formOf(turkishForms, text);
    EXPECT_EQ(QString(reinterpret_cast<const QChar*>(turkic.data()), qsizetype(turkic.size())),
              QStringLiteral("hello, world [\u0131] @`{~"));
}
