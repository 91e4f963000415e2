/*
 * Compares two messages field by field, the way the duplicate search keys them, and gathers what a
 * view needs to show why they were grouped or not. compareMessages reads both sides' headers and
 * attachment digests and pairs their parts. It then judges each ticked field by a key built from
 * that field alone, builds both whole keys, writes a summary from those results and diffs the
 * shown text. Every read goes through attempt, so a failure becomes a note or an Unreadable
 * verdict rather than an exception.
 */
#include "MessageComparison.h"

#include "detection/KeyDigest.h"
#include "detection/SearchString.h"

#include <QStringList>

#include <exception>
#include <functional>

namespace velmora {
namespace {

    // Size of each part's digest inside an attachment digest; partsOf cuts an unnamed digest into
    // pieces of this size.
    constexpr qsizetype kDigestBytes = 32;
    // Longest text an explanation quotes before cutting it with an ellipsis.
    constexpr qsizetype kQuotedLength = 60;

    // Only called with std::current_exception from inside a catch, so the pointer is never null.
    // Exceptions not derived from std::exception get a fixed text.
    QString reasonOf(const std::exception_ptr& failure)
    {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("unknown failure");
        }
    }

    // Runs `read`; on failure gives nothing and the reason in `reason`.
    template <typename T> std::optional<T> attempt(const std::function<T()>& read, QString& reason)
    {
        // Every exception type is caught. reason is written only on failure, so after a success it
        // may still hold an earlier reason.
        try {
            return read();
        } catch (...) {
            reason = reasonOf(std::current_exception());
            return std::nullopt;
        }
    }

    // A tick set with one field alone, so a key and digest can be built for that field by itself.
    FieldTicks only(SearchField field)
    {
        FieldTicks::Values values {};
        values[static_cast<int>(field)] = true;
        return FieldTicks(values);
    }

    // What the key of one field is made of, read from one message.
    struct FieldKey
    {
        QString raw; // the field as the store gives it (the body up to the key's limit)
        QString key; // BuildKey of that field alone
        KeyDigest textDigest; // the key's text alone
        KeyDigest digest; // the key as the search digests it (with the body: its other parts too)
        QByteArray parts; // the body's attachment digest
    };

    std::optional<FieldKey> readFieldKey(IOEMessage& message, SearchField field, KeyDigestMaker& maker, QString& reason)
    {
        return attempt<FieldKey>(
            [&] {
                FieldKey k;
                const FieldTicks ticks = only(field);
                // If any of these reads throws, the whole FieldKey is dropped and the field's
                // verdict becomes Unreadable.
                k.key = BuildKey(message, ticks);
                k.raw = BuildSearchString(message, ticks);
                k.digest = BuildKeyDigest(message, ticks, maker);
                // The key text is digested apart from the full digest, so for the body a change in
                // text can be told from a change in attachments.
                k.textDigest = maker.digest(k.key);
                // Only the body's key takes in the attachment digest; for other fields parts stays
                // empty.
                if (field == SearchField::Body) {
                    k.parts = message.GetAttachmentDigest();
                }
                return k;
            },
            reason);
    }

    QString quoted(const QString& text)
    {
        // simplified() trims the text and collapses runs of white space. For example, a
        // 75-character result becomes its first 60 characters plus an ellipsis, inside curly
        // quotes.
        QString shown = text.simplified();
        if (shown.size() > kQuotedLength) {
            shown = shown.left(kQuotedLength) + QChar(0x2026);
        }
        return QChar(0x201C) + shown + QChar(0x201D);
    }

    // The parts behind an attachment digest, named from the header reading when its parts add up to the very
    // digest the key holds, else by their place.
    std::vector<MessagePart> partsOf(const QByteArray& digest, const std::vector<MessagePart>& named)
    {
        // The header reading's names are used only if their digests, joined in order, give back
        // the key's digest byte for byte. An empty list never qualifies.
        QByteArray joined;
        for (const MessagePart& part : named) {
            joined += part.digest;
        }
        if (!named.empty() && joined == digest) {
            return named;
        }
        std::vector<MessagePart> parts;
        // Otherwise the digest is cut into 32-byte pieces named "part 1", "part 2" and so on, with
        // size -1. A short tail is left out: 70 bytes give two parts.
        for (qsizetype at = 0; at + kDigestBytes <= digest.size(); at += kDigestBytes) {
            MessagePart part;
            part.name = QStringLiteral("part %1").arg(parts.size() + 1);
            part.size = -1;
            part.digest = digest.mid(at, kDigestBytes);
            parts.push_back(std::move(part));
        }
        return parts;
    }

    QString nameList(const QStringList& names)
    {
        return names.join(QStringLiteral(", "));
    }

    // Which of the body's other parts make two attachment digests differ.
    QString partsDifference(const std::vector<MessagePart>& a, const std::vector<MessagePart>& b)
    {
        QStringList differing;
        QStringList onlyFirst;
        QStringList onlySecond;
        // Parts are paired by position up to the shorter list. The rest of the longer list counts
        // as only in that message: with 3 parts against 2, the third is "only the first message
        // has".
        const std::size_t common = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < common; ++i) {
            if (a[i].digest != b[i].digest) {
                // Paired parts with different names are shown as "a / b".
                differing << (a[i].name == b[i].name ? a[i].name : a[i].name + QStringLiteral(" / ") + b[i].name);
            }
        }
        for (std::size_t i = common; i < a.size(); ++i) {
            onlyFirst << a[i].name;
        }
        for (std::size_t i = common; i < b.size(); ++i) {
            onlySecond << b[i].name;
        }
        QStringList out;
        if (!differing.isEmpty()) {
            out << (differing.size() == 1 ? QStringLiteral("the attachment %1 differs")
                                          : QStringLiteral("the attachments %1 differ"))
                       .arg(nameList(differing));
        }
        if (!onlyFirst.isEmpty()) {
            out << QStringLiteral("only the first message has %1").arg(nameList(onlyFirst));
        }
        if (!onlySecond.isEmpty()) {
            out << QStringLiteral("only the second message has %1").arg(nameList(onlySecond));
        }
        return out.join(QStringLiteral("; "));
    }

    // Why two fields whose keys are equal still read differently.
    QString sameKeyNote(const FieldKey& a, const FieldKey& b)
    {
        // Called only when the field digests are equal. The checks run from the closest match to
        // the loosest, and the first that holds names the difference.
        if (a.raw == b.raw) {
            return QStringLiteral("equal");
        }
        if (a.key == b.key) {
            return QStringLiteral("equal (differs only in spaces and punctuation, which the key leaves out)");
        }
        if (a.key.toCaseFolded() == b.key.toCaseFolded()) {
            return a.raw.toCaseFolded() == b.raw.toCaseFolded()
                ? QStringLiteral("equal (differs only in case)")
                : QStringLiteral("equal (differs only in case, spaces and punctuation)");
        }
        return QStringLiteral("equal (differs only in case or in how accented letters are composed)");
    }

    QString differentNote(SearchField field, const FieldKey& a, const FieldKey& b,
                          const std::vector<MessagePart>& partsA, const std::vector<MessagePart>& partsB)
    {
        switch (field) {
        // Size and body have their own wording; every other field falls through to the quoted
        // comparison below.
        case SearchField::Size:
            return QStringLiteral("different: %1 and %2 bytes").arg(a.raw, b.raw);
        case SearchField::Body: {
            QStringList why;
            // Text and attachments are judged apart. An empty partsDifference is reported as a
            // change of attachment order.
            if (!(a.textDigest == b.textDigest)) {
                why << QStringLiteral("the text differs");
            }
            if (a.parts != b.parts) {
                const QString parts = partsDifference(partsA, partsB);
                why << (parts.isEmpty() ? QStringLiteral("the attachments are in another order") : parts);
            }
            return QStringLiteral("different: ") + why.join(QStringLiteral("; "));
        }
        default:
            break;
        }
        const QString values = quoted(a.raw) + QStringLiteral(" and ") + quoted(b.raw);
        // Keys that match after NFKC normalization and case folding differ only in compatibility
        // forms.
        if (a.key.normalized(QString::NormalizationForm_KC).toCaseFolded()
            == b.key.normalized(QString::NormalizationForm_KC).toCaseFolded()) {
            return QStringLiteral("different (in character width or other compatibility forms, which the key does "
                                  "not ignore): ")
                + values;
        }
        if (quoted(a.raw) == quoted(b.raw)) {
            // The texts read alike once white space is evened out: say where to look.
            return QStringLiteral("different (in white space the key keeps, such as a no-break space, or in "
                                  "invisible characters): ")
                + values;
        }
        return QStringLiteral("different: ") + values;
    }

    QString dateText(const QDateTime& date, const QLocale& locale)
    {
        // A missing or invalid date shows as empty, so two such dates compare equal.
        return date.isValid() ? locale.toString(date, QLocale::ShortFormat) : QString();
    }

    void compareHeaders(IOEMessage& first, IOEMessage& second, const QLocale& locale, MessageComparison& result,
                        std::vector<MessagePart>& namedA, std::vector<MessagePart>& namedB)
    {
        QString reason;
        // A side whose headers cannot be read is noted and compared as an empty MessageHeaders, so
        // the rows still fill in.
        const std::optional<MessageHeaders> a = attempt<MessageHeaders>([&] { return first.GetHeaders(); }, reason);
        if (!a) {
            result.notes << QStringLiteral("The first message's headers cannot be read: ") + reason;
        }
        const std::optional<MessageHeaders> b = attempt<MessageHeaders>([&] { return second.GetHeaders(); }, reason);
        if (!b) {
            result.notes << QStringLiteral("The second message's headers cannot be read: ") + reason;
        }
        const MessageHeaders none;
        const MessageHeaders& ha = a ? *a : none;
        const MessageHeaders& hb = b ? *b : none;
        const std::pair<const char*, std::function<QString(const MessageHeaders&)>> rows[] = {
            { "From", [](const MessageHeaders& h) { return h.from; } },
            { "To", [](const MessageHeaders& h) { return h.to; } },
            { "Cc", [](const MessageHeaders& h) { return h.cc; } },
            { "Date", [&locale](const MessageHeaders& h) { return dateText(h.date, locale); } },
            { "Subject", [](const MessageHeaders& h) { return h.subject; } },
        };
        for (const auto& [label, value] : rows) {
            ComparedHeader row;
            row.label = QString::fromLatin1(label);
            row.first = value(ha);
            row.second = value(hb);
            row.differs = row.first != row.second;
            result.headers.push_back(std::move(row));
        }
        // The caller uses these key parts in partsOf to name the attachment parts.
        namedA = ha.keyParts;
        namedB = hb.keyParts;
    }

    std::optional<QString> shownText(IOEMessage& message, bool& shortened, QString& reason)
    {
        return attempt<QString>(
            [&] {
                // One character past the limit is asked for, so a text longer than the limit can
                // be told from one exactly at it: 200,001 characters are cut and flagged.
                QString text = message.GetBody(MessageComparison::kShownTextLimit + 1);
                if (text.size() > MessageComparison::kShownTextLimit) {
                    text.truncate(MessageComparison::kShownTextLimit);
                    // Both sides share the flag and only ever set it, so it is true if either side
                    // was cut.
                    shortened = true;
                }
                return text;
            },
            reason);
    }

    std::optional<QByteArray> attachmentDigestOf(IOEMessage& message)
    {
        QString ignored;
        // The reason is dropped. An unreadable attachment digest is treated as empty, which
        // usually gives that side no part rows.
        return attempt<QByteArray>([&] { return message.GetAttachmentDigest(); }, ignored);
    }

    QString summaryOf(const MessageComparison& result, const FieldTicks& ticks, std::optional<bool> sameFolder)
    {
        bool anyTicked = false;
        for (int i = 0; i < FieldTicks::kCount; ++i) {
            anyTicked = anyTicked || ticks.isChecked(i);
        }
        // keysEqual is empty when either whole key could not be built.
        if (!result.keysEqual) {
            return QStringLiteral("The search cannot build a key for both messages: a message that cannot be read "
                                  "is skipped, never grouped.");
        }
        QStringList differing;
        for (const FieldComparison& field : result.fields) {
            if (field.verdict != FieldComparison::Verdict::Equal) {
                differing << searchFieldName(field.field);
            }
        }
        // differing takes in Unreadable fields as well as Different ones.
        if (!*result.keysEqual) {
            return QStringLiteral("The keys differ (%1): the search keeps these messages apart.")
                .arg(nameList(differing));
        }
        QString summary = !anyTicked
            ? QStringLiteral("No field is chosen, so every key is empty and equal to every other.")
            : QStringLiteral("The keys are equal.");
        // Fields can differ one by one while the joined keys match. For example, subjects "ab"/"a"
        // with bodies "c"/"bc" both join to "abc".
        if (!differing.isEmpty()) {
            summary += QStringLiteral(" %1 alone differs, but the key joins the fields without separators, and "
                                      "joined they are the same.")
                           .arg(nameList(differing));
        }
        // An unknown folder relation is worded like the same folder.
        if (sameFolder == false) {
            summary += QStringLiteral(" The messages are in different folders, and the search groups messages only "
                                      "within one folder.");
        } else {
            summary += QStringLiteral(" The search puts these messages in one group.");
        }
        return summary;
    }

} // namespace

QString searchFieldName(SearchField field)
{
    switch (field) {
    case SearchField::Subject:
        return QStringLiteral("Subject");
    case SearchField::Body:
        return QStringLiteral("Body");
    case SearchField::DisplayTo:
        return QStringLiteral("Display To");
    case SearchField::DisplayFrom:
        return QStringLiteral("Display From");
    case SearchField::Size:
        return QStringLiteral("Size");
    }
    // Reached only for a value outside the listed enumerators.
    return QString();
}

MessageComparison compareMessages(IOEMessage& first, IOEMessage& second, const FieldTicks& ticks,
                                  const KeyCollator& collator, std::optional<bool> sameFolder, const QLocale& locale)
{
    MessageComparison result;
    std::vector<MessagePart> namedA;
    std::vector<MessagePart> namedB;
    compareHeaders(first, second, locale, result, namedA, namedB);

    const std::optional<QByteArray> digestA = attachmentDigestOf(first);
    const std::optional<QByteArray> digestB = attachmentDigestOf(second);
    // Part rows run to the longer list; the side with no part there is left empty.
    const std::vector<MessagePart> partsA = partsOf(digestA.value_or(QByteArray()), namedA);
    const std::vector<MessagePart> partsB = partsOf(digestB.value_or(QByteArray()), namedB);
    for (std::size_t i = 0; i < std::max(partsA.size(), partsB.size()); ++i) {
        ComparedPart row;
        if (i < partsA.size()) {
            row.first = partsA[i];
        }
        if (i < partsB.size()) {
            row.second = partsB[i];
        }
        result.parts.push_back(std::move(row));
    }

    // One maker, under the caller's collator, serves every field and both whole keys.
    KeyDigestMaker maker(collator);
    for (int i = 0; i < FieldTicks::kCount; ++i) {
        if (!ticks.isChecked(i)) {
            continue;
        }
        const auto field = static_cast<SearchField>(i);
        FieldComparison verdict;
        verdict.field = field;
        QString reasonA;
        QString reasonB;
        const std::optional<FieldKey> a = readFieldKey(first, field, maker, reasonA);
        const std::optional<FieldKey> b = readFieldKey(second, field, maker, reasonB);
        if (!a || !b) {
            verdict.verdict = FieldComparison::Verdict::Unreadable;
            QStringList why;
            if (!a) {
                why << QStringLiteral("the first message: ") + reasonA;
            }
            if (!b) {
                why << QStringLiteral("the second message: ") + reasonB;
            }
            verdict.explanation = QStringLiteral("cannot be read in ") + why.join(QStringLiteral("; in "));
        } else if (a->digest == b->digest) {
            verdict.verdict = FieldComparison::Verdict::Equal;
            verdict.explanation = sameKeyNote(*a, *b);
            // "attachments included" replaces only the plain "equal", so notes about case or
            // spacing are kept.
            if (field == SearchField::Body && !a->parts.isEmpty() && verdict.explanation == QStringLiteral("equal")) {
                verdict.explanation = QStringLiteral("equal, attachments included");
            }
        } else {
            verdict.verdict = FieldComparison::Verdict::Different;
            verdict.explanation = differentNote(field, *a, *b, partsA, partsB);
        }
        result.fields.push_back(std::move(verdict));
    }

    QString ignored;
    // Whole-key failures add no note; keysEqual stays empty and the summary says so.
    const std::optional<KeyDigest> keyA
        = attempt<KeyDigest>([&] { return BuildKeyDigest(first, ticks, maker); }, ignored);
    const std::optional<KeyDigest> keyB
        = attempt<KeyDigest>([&] { return BuildKeyDigest(second, ticks, maker); }, ignored);
    if (keyA && keyB) {
        result.keysEqual = *keyA == *keyB;
    }
    result.summary = summaryOf(result, ticks, sameFolder);

    QString reason;
    const std::optional<QString> textA = shownText(first, result.textShortened, reason);
    if (!textA) {
        result.notes << QStringLiteral("The first message's text cannot be read: ") + reason;
    }
    const std::optional<QString> textB = shownText(second, result.textShortened, reason);
    if (!textB) {
        result.notes << QStringLiteral("The second message's text cannot be read: ") + reason;
    }
    // A side whose text cannot be read is diffed as empty text.
    result.text = diffWords(textA.value_or(QString()), textB.value_or(QString()));
    return result;
}

} // namespace velmora
