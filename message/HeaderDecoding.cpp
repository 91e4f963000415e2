#include "HeaderDecoding.h"

#include "EncodedWords.h"
#include "GMimeInit.h"
#include "GMimeParsing.h"
#include "GObjectPtr.h"

#include <QStringList>

#include <algorithm>

namespace velmora::reading {

namespace {

    QString fromUtf8(const char* text)
    {
        return text ? QString::fromUtf8(text).trimmed() : QString();
    }

    void appendDisplayNames(InternetAddressList* list, QStringList& names, int depth)
    {
        if (!list || depth > 2) {
            return;
        }
        const int count = internet_address_list_length(list);
        for (int i = 0; i < count; ++i) {
            InternetAddress* address = internet_address_list_get_address(list, i);
            if (INTERNET_ADDRESS_IS_GROUP(address)) {
                InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
                if (members && internet_address_list_length(members) > 0) {
                    appendDisplayNames(members, names, depth + 1);
                    continue;
                }
            }
            QString name = fromUtf8(internet_address_get_name(address));
            if (name.isEmpty() && INTERNET_ADDRESS_IS_MAILBOX(address)) {
                name = fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
            }
            if (!name.isEmpty()) {
                names.append(name);
            }
        }
    }

    QByteArray unfold(const char* raw)
    {
        char* unfolded = g_mime_utils_header_unfold(raw);
        QByteArray value(unfolded);
        g_free(unfolded);
        return value;
    }

    // The first header `name` as it stands in the file, unfolded; null when there is none.
    QByteArray unfoldedHeader(GMimeMessage* message, const char* name)
    {
        GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
        GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, name) : nullptr;
        const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
        return raw == nullptr ? QByteArray() : unfold(raw);
    }

    // Subjects with encoded words are decoded from the file's own text with runs of encoded words joined, so
    // that text after a padded base64 word is not lost (GMime stops there).
    QString decodeSubjectWords(const QByteArray& unfolded)
    {
        char* decoded = g_mime_utils_header_decode_text(nullptr, mergeEncodedWords(unfolded).constData());
        QString text = fromUtf8(decoded);
        g_free(decoded);
        qsizetype start = 0;
        while (start < text.size() && (text[start] == QLatin1Char(' ') || text[start] == QLatin1Char('\t'))) {
            ++start;
        }
        return text.mid(start);
    }

    QByteArray bytesOf(std::string_view text)
    {
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    }

    // The subject from the field's raw value, read the way GMime's message reads it.
    QString subjectFromRaw(const std::optional<std::string_view>& raw)
    {
        if (!raw) {
            return {};
        }
        const QByteArray unfolded = unfold(bytesOf(*raw).constData());
        if (unfolded.contains("=?")) {
            return decodeSubjectWords(unfolded);
        }
        // GMime gives plain ASCII back byte for byte; most subjects are, and every message's subject is read.
        if (std::all_of(unfolded.cbegin(), unfolded.cend(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            return QString::fromLatin1(unfolded).trimmed();
        }
        char* decoded = g_mime_utils_header_decode_text(messageParserOptions(), unfolded.constData());
        QString text = fromUtf8(decoded);
        g_free(decoded);
        return text;
    }

    QString displayNames(InternetAddressList* list)
    {
        QStringList names;
        appendDisplayNames(list, names, 0);
        return names.join(QStringLiteral("; "));
    }

    std::optional<QByteArray> rawCopy(const std::optional<std::string_view>& raw)
    {
        return raw ? std::optional<QByteArray>(bytesOf(*raw)) : std::nullopt;
    }

} // namespace

QString decodedSubject(GMimeMessage* message)
{
    const QByteArray raw = unfoldedHeader(message, "Subject");
    if (!raw.contains("=?")) {
        return fromUtf8(g_mime_message_get_subject(message));
    }
    return decodeSubjectWords(raw);
}

// Display names of an address header, parsed again from the file's text when encoded words need joining.
QString decodedDisplayNames(GMimeMessage* message, const char* name, InternetAddressList* parsed)
{
    const QByteArray raw = unfoldedHeader(message, name);
    const QByteArray merged = mergeEncodedWords(raw);
    if (merged == raw) {
        return displayNames(parsed);
    }
    const GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, merged.constData()));
    return displayNames(list.get());
}

// The display names of an address field from its raw value, read the way GMime's message reads them.
QString displayNamesFromRaw(const std::optional<std::string_view>& raw)
{
    if (!raw) {
        return {};
    }
    const QByteArray bytes = bytesOf(*raw);
    const QByteArray unfolded = unfold(bytes.constData());
    const QByteArray merged = mergeEncodedWords(unfolded);
    if (merged != unfolded) {
        const GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, merged.constData()));
        return displayNames(list.get());
    }
    const GObjectPtr<InternetAddressList> list(internet_address_list_parse(messageParserOptions(), bytes.constData()));
    if (list || bytes.trimmed().isEmpty()) {
        return displayNames(list.get());
    }
    // GMime's list parser gives nothing at all for a field with a fault it cannot pass (an unclosed comment, say),
    // where the message keeps the addresses read before the fault. Such fields are rare: read them as a header
    // block of their own, so that the names are the message's.
    QByteArray block = "From:" + bytes;
    if (!block.endsWith('\n')) {
        block.append('\n');
    }
    const GObjectPtr<GMimeMessage> message = parseHeaderBlock(block);
    return message ? displayNames(g_mime_message_get_from(message.get())) : QString();
}

std::optional<std::string_view> viewOf(const std::optional<QByteArray>& raw)
{
    return raw ? std::optional<std::string_view>(std::string_view(raw->constData(), raw->size())) : std::nullopt;
}

void readHeaderFields(const TopHeaderFields& fields, bool deferNames, ParsedMessage& result)
{
    result.hasHeaders = true;
    result.subject = subjectFromRaw(fields.subject);
    if (deferNames) {
        // Address lists are the dearest part of a header block to parse (GMime builds an object per
        // address), and only the To and From fields need them.
        result.namesPending = true;
        result.pendingTo = rawCopy(fields.to);
        result.pendingFrom = rawCopy(fields.from);
        return;
    }
    result.displayTo = displayNamesFromRaw(fields.to);
    result.displayFrom = displayNamesFromRaw(fields.from);
}

} // namespace velmora::reading
