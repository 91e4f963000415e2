#pragma once

#include <QString>

#include <memory>
#include <vector>

struct UNormalizer2;

namespace velmora {

// Key equality: two keys are equal exactly when they differ in letter case alone. Each key is brought to one
// form, its simple case folding (per code point, with the Turkic dotted and dotless i under Turkish and Azeri)
// in canonical decomposition, and two keys are equal when their forms are equal code unit for code unit.
// Nothing else is ignored: width, kana, ligatures, superscripts, accents, punctuation and invisible characters
// all count in every locale, and the locale decides only what a case pair is. Simple folding keeps "ß" apart
// from "ss" ("Maße" and "Masse" are different words), so "Straße" and "STRASSE" are different keys while
// "Straße" and "STRAẞE" are equal; "ﬁ" does not fold to "fi".
class KeyCollator
{
public:
    // `locale` empty: the user's locale from the environment.
    explicit KeyCollator(const QString& locale = {});
    KeyCollator(const KeyCollator&) = delete;
    KeyCollator& operator=(const KeyCollator&) = delete;

    bool equal(const QString& a, const QString& b) const;
    // An order consistent with equal(): the forms' code unit order.
    int compare(const QString& a, const QString& b) const;
    // A collator with the same rules for another thread.
    std::unique_ptr<KeyCollator> clone() const;
    QString localeName() const { return m_localeName; }

    // Whether the dotted and dotless i pair as in Turkish: "I" with "ı", "İ" with "i".
    bool turkicCase() const { return m_turkic; }
    const UNormalizer2* decomposition() const { return m_nfd; }

private:
    QString m_localeName;
    bool m_turkic = false;
    const UNormalizer2* m_nfd = nullptr;
};

} // namespace velmora
