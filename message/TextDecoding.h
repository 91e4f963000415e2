#pragma once

#include "MessageFileReader.h"
#include "MessageLayout.h"

#include <gmime/gmime.h>

namespace velmora::reading {

// A text part to decode: a part of GMime's tree, or one located straight in the message bytes.
struct PartSource
{
    GMimePart* part = nullptr;
    const TextPartLocation* located = nullptr;

    explicit operator bool() const { return part != nullptr || located != nullptr; }
    // Used by the readers in TextDecoding.cpp alone, where it is defined.
    template <typename Sink> bool decode(Sink&& sink) const;
};

struct TextParts
{
    PartSource plain;
    PartSource html;
};

// The first plain and HTML text parts of GMime's message that are not attachments.
TextParts findTextParts(GMimeMessage* message);
// Reads the body and the HTML `needs` asks for from `parts` into `result`.
void readContent(const TextParts& parts, const FieldNeeds& needs, ParsedMessage& result);

} // namespace velmora::reading
