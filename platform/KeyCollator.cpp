/*
 * Holds the rules for comparing keys: whether Turkic case pairs apply, chosen from the locale's
 * language, and ICU's canonical decomposition data. compare builds each key's form with its own
 * builder and orders the forms unit by unit; equal is compare giving zero.
 */
#include "KeyCollator.h"

#include "platform/EqualityForm.h"

#include <unicode/uloc.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <stdexcept>

namespace velmora {

KeyCollator::KeyCollator(const QString& locale)
{
    QByteArray name = locale.toUtf8();
    if (name.isEmpty()) {
        // An empty locale takes ICU's default, and the resolved name is stored, so clone keeps the
        // same rules even if the default changes later.
        name = uloc_getDefault();
    }
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(name.constData(), language, sizeof language, &status);
    const QByteArray lang = U_SUCCESS(status) ? QByteArray(language) : QByteArray();
    // A language ICU cannot read leaves `lang` empty, giving the ordinary i pairing.
    m_turkic = lang == "tr" || lang == "az";
    m_localeName = QString::fromUtf8(name);
    status = U_ZERO_ERROR;
    // The instance belongs to ICU and is never freed here.
    m_nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status) || m_nfd == nullptr) {
        throw std::runtime_error("Cannot load the Unicode normalisation data");
    }
}

std::unique_ptr<KeyCollator> KeyCollator::clone() const
{
    return std::make_unique<KeyCollator>(m_localeName);
}

bool KeyCollator::equal(const QString& a, const QString& b) const
{
    return compare(a, b) == 0;
}

int KeyCollator::compare(const QString& a, const QString& b) const
{
    // Two builders, because a form stays valid only until that builder's next build; both are made
    // anew on each call.
    EqualityFormBuilder first(*this);
    EqualityFormBuilder second(*this);
    const std::vector<char16_t>& fa = first.build(reinterpret_cast<const char16_t*>(a.utf16()), a.size());
    const std::vector<char16_t>& fb = second.build(reinterpret_cast<const char16_t*>(b.utf16()), b.size());
    const auto order = std::lexicographical_compare_three_way(fa.begin(), fa.end(), fb.begin(), fb.end());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace velmora
