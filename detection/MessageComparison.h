#pragma once

#include "detection/FieldTicks.h"
#include "detection/TextDiff.h"
#include "platform/KeyCollator.h"
#include "store/IOEMessage.h"

#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

// One chosen field of the key, compared the way the search compares it.
struct FieldComparison
{
    enum class Verdict { Equal, Different, Unreadable };

    SearchField field = SearchField::Subject;
    Verdict verdict = Verdict::Equal;
    // What the key saw: "equal (differs only in case)", "different: the attachment report.pdf differs".
    QString explanation;
};

// A header line of both messages.
struct ComparedHeader
{
    QString label; // "From", "To", "Cc", "Date", "Subject"
    QString first;
    QString second;
    bool differs = false;
};

// A part behind the key's attachment digest, in the key's order: row i holds part i of each message.
struct ComparedPart
{
    std::optional<MessagePart> first;
    std::optional<MessagePart> second;
    bool equal() const { return first && second && first->digest == second->digest; }
};

struct MessageComparison
{
    // Why they were grouped or why not.
    QString summary;
    // Whether the search gives both messages one key from the chosen fields; nothing when either cannot be read.
    std::optional<bool> keysEqual;
    std::vector<FieldComparison> fields; // the chosen fields, in list order
    std::vector<ComparedHeader> headers;
    std::vector<ComparedPart> parts;
    TextDiff text;
    // The shown text of a side was cut at kShownTextLimit characters; the diff covers what is shown.
    bool textShortened = false;
    // What could not be read for the view (headers, text), with the reason; the verdicts say their own.
    QStringList notes;

    static constexpr int kShownTextLimit = 200'000;
};

// Compares two messages with the fields `ticks` chooses, through the very key builder and digests the search
// uses: each field's verdict is the verdict of a key built from that field alone, and keysEqual that of the
// whole key. `sameFolder` false adds that the search groups messages only within one folder. Never throws: what
// cannot be read is reported as such.
MessageComparison compareMessages(IOEMessage& first, IOEMessage& second, const FieldTicks& ticks,
                                  const KeyCollator& collator, std::optional<bool> sameFolder = std::nullopt,
                                  const QLocale& locale = QLocale());

// The field's name as the field list shows it, without the default marker: "Subject", "Display To".
QString searchFieldName(SearchField field);

} // namespace velmora
