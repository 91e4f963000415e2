/*
 * Builds the compared form of a key in the builder's own buffer, which each call clears and
 * returns. build splits the text into alternating runs of ASCII and non-ASCII units: ASCII runs
 * are lowered by table-free arithmetic, the others are copied onto the end of the buffer and case
 * folded and decomposed in place through ICU, with a scratch buffer that fold and decompose share.
 * buildWithoutFastPath sends the whole text through the ICU path.
 */
#include "EqualityForm.h"

#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <cstring>
#include <stdexcept>

namespace velmora {
namespace {

    // How many units from the start of text are ASCII, four at a time.
    qsizetype asciiPrefix(const char16_t* text, qsizetype length)
    {
        // Reads four units as one 64-bit word; the mask sets bits 7 to 15 of each unit, so the
        // word is all ASCII only when none of them is set. memcpy avoids an unaligned or
        // type-punned read.
        qsizetype i = 0;
        for (; i + 4 <= length; i += 4) {
            std::uint64_t units = 0;
            std::memcpy(&units, text + i, sizeof units);
            if ((units & 0xFF80FF80FF80FF80ULL) != 0) {
                break;
            }
        }
        // Finishes the unit by unit tail, and finds the exact end inside a word that held a
        // non-ASCII unit.
        while (i < length && text[i] < 0x80) {
            ++i;
        }
        return i;
    }

    qsizetype otherPrefix(const char16_t* text, qsizetype length)
    {
        // The run stops at the next ASCII unit, the only place where the header allows the text to
        // be cut.
        qsizetype i = 0;
        while (i < length && text[i] >= 0x80) {
            ++i;
        }
        return i;
    }

} // namespace

EqualityFormBuilder::EqualityFormBuilder(const KeyCollator& collator)
    : m_collator(collator)
{
}

const std::vector<char16_t>& EqualityFormBuilder::build(const char16_t* text, qsizetype length)
{
    m_form.clear();
    // ASCII maps one unit to one, so this is exact for ASCII text; decomposition may still grow
    // the buffer.
    m_form.reserve(static_cast<std::size_t>(length));
    qsizetype i = 0;
    // Each pass advances: when the ASCII run is empty the next unit is at least 0x80, so the other
    // run is not.
    while (i < length) {
        const qsizetype ascii = asciiPrefix(text + i, length - i);
        appendAscii(text + i, ascii);
        i += ascii;
        const qsizetype other = otherPrefix(text + i, length - i);
        if (other > 0) {
            appendOther(text + i, other);
            i += other;
        }
    }
    return m_form;
}

const std::vector<char16_t>& EqualityFormBuilder::buildWithoutFastPath(const char16_t* text, qsizetype length)
{
    m_form.clear();
    appendOther(text, length);
    return m_form;
}

void EqualityFormBuilder::appendAscii(const char16_t* text, qsizetype length)
{
    const std::size_t start = m_form.size();
    m_form.resize(start + static_cast<std::size_t>(length));
    char16_t* out = m_form.data() + start;
    // Under Turkic rules "I" lowers to the dotless "ı" (U+0131), matching the folding ICU applies
    // with the special i excluded.
    if (m_collator.turkicCase()) {
        for (qsizetype k = 0; k < length; ++k) {
            const char16_t unit = text[k];
            out[k] = unit == u'I' ? char16_t { 0x0131 } : (unit >= u'A' && unit <= u'Z' ? unit + 32 : unit);
        }
        return;
    }
    for (qsizetype k = 0; k < length; ++k) {
        const char16_t unit = text[k];
        // The subtraction wraps as unsigned, so only 'A' to 'Z' give less than 26: 'Z' gives 25
        // and becomes 'z', '@' wraps to 0xFFFF and stays.
        out[k] = static_cast<char16_t>(unit + (static_cast<char16_t>(unit - u'A') < 26 ? 32 : 0));
    }
}

void EqualityFormBuilder::appendOther(const char16_t* text, qsizetype length)
{
    // Folded first, so that the Turkic "İ" becomes "i" before decomposition would split off its dot; then
    // decomposed; then folded and decomposed once more for the few marks that fold to letters (U+0345).
    const std::size_t start = m_form.size();
    // The stretch is copied to the end of the form and worked on from `start`, leaving the forms
    // of earlier stretches untouched.
    m_form.insert(m_form.end(), text, text + length);
    foldFrom(start);
    decomposeFrom(start);
    if (foldFrom(start)) {
        decomposeFrom(start);
    }
}

bool EqualityFormBuilder::foldFrom(std::size_t start)
{
    const std::uint32_t options = m_collator.turkicCase() ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    m_scratch.clear();
    bool changed = false;
    const auto length = static_cast<std::int32_t>(m_form.size() - start);
    const char16_t* in = m_form.data() + start;
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // Reads one code point, a surrogate pair as one; an unpaired surrogate passes through as
        // itself.
        U16_NEXT(in, i, length, c);
        const UChar32 folded = u_foldCase(c, options);
        changed = changed || folded != c;
        if (U_IS_BMP(folded)) {
            m_scratch.push_back(static_cast<char16_t>(folded));
        } else {
            m_scratch.push_back(U16_LEAD(folded));
            m_scratch.push_back(U16_TRAIL(folded));
        }
    }
    // The form is rewritten only when a code point changed, so unchanged text costs no copy.
    if (changed) {
        m_form.resize(start);
        m_form.insert(m_form.end(), m_scratch.begin(), m_scratch.end());
    }
    return changed;
}

void EqualityFormBuilder::decomposeFrom(std::size_t start)
{
    const UNormalizer2* nfd = m_collator.decomposition();
    const auto length = static_cast<std::int32_t>(m_form.size() - start);
    const UChar* in = reinterpret_cast<const UChar*>(m_form.data() + start);
    UErrorCode status = U_ZERO_ERROR;
    // Most text is decomposed already: then nothing is copied.
    if (unorm2_spanQuickCheckYes(nfd, in, length, &status) == length && U_SUCCESS(status)) {
        return;
    }
    status = U_ZERO_ERROR;
    // A first guess of three units per unit; on overflow ICU reports the exact length and the call
    // is repeated.
    m_scratch.resize(static_cast<std::size_t>(length) * 3 + 16);
    std::int32_t written = unorm2_normalize(nfd, in, length, reinterpret_cast<UChar*>(m_scratch.data()),
                                            static_cast<std::int32_t>(m_scratch.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        m_scratch.resize(static_cast<std::size_t>(written));
        status = U_ZERO_ERROR;
        written = unorm2_normalize(nfd, in, length, reinterpret_cast<UChar*>(m_scratch.data()),
                                   static_cast<std::int32_t>(m_scratch.size()), &status);
    }
    if (U_FAILURE(status)) {
        // Failure leaves no form to compare, so it is thrown rather than returned.
        throw std::runtime_error("Cannot decompose a key's text");
    }
    m_form.resize(start);
    m_form.insert(m_form.end(), m_scratch.begin(), m_scratch.begin() + written);
}

} // namespace velmora
