/*
 * Reads one message file several times and reports the first disagreement between the readings, or
 * an empty string when they all agree. For each of six field-need cases it reads the file directly
 * and again with a forced full MIME-tree parse. When those agree it also reads the same bytes from
 * memory and compares that result with the direct reading. Display names are resolved on the
 * direct and memory results before comparing. A reading that throws MessageError counts as a
 * refusal, and two refusals count as agreement.
 */
#include "ReadingDifference.h"

#include "message/MessageFileReader.h"

#include <QString>

#include <functional>
#include <optional>

namespace velmora::fuzz {
namespace {

    struct Reading
    {
        std::optional<ParsedMessage> message;
        std::string error;
    };

    // Only MessageError is caught; any other exception leaves this function and the caller.
    Reading attempt(const std::function<ParsedMessage()>& read)
    {
        Reading reading;
        try {
            reading.message = read();
        } catch (const MessageError& e) {
            reading.error = e.what();
        }
        return reading;
    }

    // Shows at most 200 units with CR and LF escaped, so the report stays on one line. A "..."
    // after the closing quote marks a cut.
    std::string shown(const QString& text)
    {
        constexpr qsizetype kShown = 200;
        QString cut = text.left(kShown);
        cut.replace(u'\n', QStringLiteral("\\n")).replace(u'\r', QStringLiteral("\\r"));
        return '"' + cut.toStdString() + (text.size() > kShown ? "\"..." : "\"");
    }

    std::string shown(const QByteArray& bytes)
    {
        // Hex of the first 32 bytes, which is 64 hex digits.
        return bytes.toHex().left(64).toStdString();
    }

    std::string shown(bool value)
    {
        return value ? "true" : "false";
    }

    // Every field both readings were asked for, by name; the first that differs.
    std::string fieldDifference(const ParsedMessage& a, const ParsedMessage& b)
    {
        std::string difference;
        // The generic lambda picks the matching shown overload for each field's type. It records
        // only the first difference, so later fields never overwrite it.
        const auto compare = [&difference](const char* name, const auto& x, const auto& y) {
            if (difference.empty() && x != y) {
                difference = std::string(name) + ": " + shown(x) + " against " + shown(y);
            }
        };
        compare("hasHeaders", a.hasHeaders, b.hasHeaders);
        compare("subject", a.subject, b.subject);
        compare("displayTo", a.displayTo, b.displayTo);
        compare("displayFrom", a.displayFrom, b.displayFrom);
        compare("namesPending", a.namesPending, b.namesPending);
        compare("hasBody", a.hasBody, b.hasBody);
        compare("body", a.body, b.body);
        compare("bodyComplete", a.bodyComplete, b.bodyComplete);
        compare("attachmentDigest", a.attachmentDigest, b.attachmentDigest);
        compare("hasHtml", a.hasHtml, b.hasHtml);
        compare("htmlBody", a.htmlBody, b.htmlBody);
        return difference;
    }

    std::string compareReadings(const char* what, const char* firstName, const Reading& first, const char* secondName,
                                const Reading& second)
    {
        const std::string prefix = std::string(what) + ", " + firstName + " against " + secondName + ": ";
        // Exactly one reading refused. The report names the one that refused and its error, e.g.
        // "key fields, direct against MIME tree: MIME tree refused it (...)".
        if (first.message.has_value() != second.message.has_value()) {
            return prefix + (first.message ? secondName : firstName) + " refused it ("
                + (first.message ? second.error : first.error) + ")";
        }
        // Both readings refused, which counts as agreement; their error texts are not compared.
        if (!first.message) {
            return {};
        }
        const std::string fields = fieldDifference(*first.message, *second.message);
        return fields.empty() ? std::string() : prefix + fields;
    }

    struct NeedsCase
    {
        const char* name;
        FieldNeeds needs;
    };

} // namespace

std::string readingDifference(const QByteArray& path, const QByteArray& bytes)
{
    FieldNeeds namesLater = FieldNeeds::keyFields();
    // Same needs as the key fields, but with names left to resolveDisplayNames.
    namesLater.deferNames = true;
    const NeedsCase cases[] = {
        { "every field", FieldNeeds::everything() },
        { "key fields", FieldNeeds::keyFields() },
        { "key fields cut at 7", FieldNeeds::keyFields(7) },
        { "header block alone", FieldNeeds { true, false, false } },
        { "HTML alone", FieldNeeds { false, false, true } },
        { "key fields with names decoded late", namesLater },
    };
    for (const NeedsCase& c : cases) {
        // The tree reading asks for the same fields with a full parse forced and deferred names
        // off, so its names come back already resolved.
        FieldNeeds full = c.needs;
        full.fullParse = true;
        full.deferNames = false;
        Reading direct = attempt([&] { return readMessageFile(path, c.needs); });
        if (direct.message) {
            resolveDisplayNames(*direct.message);
        }
        const Reading tree = attempt([&] { return readMessageFile(path, full); });
        // A full parse that reports reading directly means both readings took the direct path, so
        // comparing them would show nothing.
        if (tree.message && tree.message->readDirectly) {
            return std::string(c.name) + ": the full parse read the bytes directly";
        }
        std::string difference = compareReadings(c.name, "direct", direct, "MIME tree", tree);
        // The memory reading runs only when the file readings agree, so each case reports at most
        // one difference.
        if (difference.empty()) {
            // The same bytes held in memory, as an mbox, .dbx or IMAP store hands them over.
            const Reading memory = attempt([&] { return readMessageBytes(bytes, c.needs); });
            // Names are resolved on a copy, as for the direct reading, so both sides of the
            // comparison are in the same state.
            Reading resolved = memory;
            if (resolved.message) {
                resolveDisplayNames(*resolved.message);
            }
            difference = compareReadings(c.name, "file", direct, "memory", resolved);
        }
        // The first case with a difference ends the check; later cases are not read.
        if (!difference.empty()) {
            return difference;
        }
    }
    return {};
}

} // namespace velmora::fuzz
