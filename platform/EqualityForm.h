#pragma once

#include "platform/KeyCollator.h"

#include <vector>

namespace velmora {

// Builds the form of a key that KeyCollator compares: its simple case folding in canonical decomposition. Runs
// of ASCII take a fast path (ASCII is its own decomposition, and folds to ASCII but for the Turkic "I"); the
// stretches between them go through ICU. Cutting a text around an ASCII character changes neither its folding
// (per code point) nor its decomposition (ASCII characters are starters that never combine), so the form of a
// text is the forms of its stretches one after another. One builder serves one thread.
class EqualityFormBuilder
{
public:
    explicit EqualityFormBuilder(const KeyCollator& collator);
    EqualityFormBuilder(const EqualityFormBuilder&) = delete;
    EqualityFormBuilder& operator=(const EqualityFormBuilder&) = delete;

    // The form of `text`; valid until the next call.
    const std::vector<char16_t>& build(const char16_t* text, qsizetype length);
    // The same without the ASCII path, to check that path against ICU.
    const std::vector<char16_t>& buildWithoutFastPath(const char16_t* text, qsizetype length);

private:
    void appendAscii(const char16_t* text, qsizetype length);
    void appendOther(const char16_t* text, qsizetype length);
    // Folds the units from `start` on in place; true when any changed.
    bool foldFrom(std::size_t start);
    void decomposeFrom(std::size_t start);

    const KeyCollator& m_collator;
    std::vector<char16_t> m_form;
    std::vector<char16_t> m_scratch;
};

} // namespace velmora
