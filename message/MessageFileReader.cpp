/*
 * Reads mail messages from files or in-memory bytes into ParsedMessage, inline parts or preview
 * headers. readMessage first tries a direct reading of the bytes, then handles files without a
 * header block, and only then parses with GMime. In that last step it reuses any GMime message the
 * direct attempt built. Only the fields FieldNeeds asks for are read: missingFields works out what
 * a cached ParsedMessage still lacks, mergeFields folds a new reading into it, and
 * resolveDisplayNames completes names that a header reading deferred. Each entry that parses calls
 * ensureGMimeInitialised first.
 */
#include "MessageFileReader.h"

#include "AttachmentDigest.h"
#include "GMimeInit.h"
#include "GMimeParsing.h"
#include "GObjectPtr.h"
#include "HeaderDecoding.h"
#include "MessageLayout.h"
#include "MessageSource.h"
#include "TextDecoding.h"

#include <gmime/gmime.h>

#include <QFile>
#include <QTimeZone>

#include <sys/stat.h>

namespace velmora {
namespace {

    using namespace reading;

    // The limit is checked against the part's raw stream before decoding: 16 MiB, or 16,777,216
    // bytes.
    constexpr qint64 kMaxInlinePartBytes = 16 * 1024 * 1024;

    // A key must not be built from what a parser made of a header block it could not read whole: GMime ends a
    // header at a NUL byte, and cuts a block beyond our limit.
    void requireReadableHeaders(const MessageSource& source, const QByteArray& path)
    {
        const HeaderBlock block = readHeaderBlock(source);
        const std::string where = path.isEmpty() ? std::string() : ": " + path.toStdString();
        // A block that neither ended nor covers the whole file is refused; a file that ends inside
        // its headers passes.
        if (!block.ended && !block.wholeFile) {
            // The size is reported in whole KiB through integer division.
            throw MessageError("The header block is longer than " + std::to_string(kMaxHeaderBytes / 1024) + " KiB"
                               + where);
        }
        if (block.bytes.contains('\0')) {
            throw MessageError("The header block holds a NUL byte" + where);
        }
    }

    // Reads the fields straight from the bytes when the message has the shape that allows it; false leaves
    // `result` as it was and `source` unread for the full parser.
    bool readDirectly(const MessageSource& source, const FieldNeeds& needs, ParsedMessage& result,
                      GObjectPtr<GMimeMessage>& parsed)
    {
        // fullParse always sends the message to GMime.
        if (needs.fullParse) {
            return false;
        }
        // For a header-only reading, fields are located only in a block that ended. Otherwise the
        // block is parsed here, and `parsed` carries the message back so that readMessage does not
        // parse it again.
        if (!needs.body && !needs.html) {
            const HeaderBlock block = readHeaderBlock(source);
            const std::optional<TopHeaderFields> fields = block.ended
                ? locateTopHeaderFields({ block.bytes.constData(), static_cast<std::size_t>(block.bytes.size()) })
                : std::nullopt;
            if (!fields) {
                parsed = parseHeaderBlock(block.bytes);
                return false;
            }
            readHeaderFields(*fields, needs.deferNames, result);
            return true;
        }
        // Sources above the whole-read limit go to the full parser without being read into memory.
        if (source.size() > kReadWholeLimit) {
            return false;
        }
        const std::string_view bytes = source.wholeBytes();
        const std::optional<MessageLayout> layout = locateMessageLayout(bytes);
        if (!layout) {
            // The whole-bytes parse is handed back in `parsed` for readMessage to reuse.
            parsed = parseBytes(bytes);
            return false;
        }
        if (needs.headers) {
            readHeaderFields(layout->headers, needs.deferNames, result);
        }
        TextParts parts;
        if (layout->plain.found) {
            // These are pointers into `layout`, so readContent must run while `layout` is still in
            // scope.
            parts.plain.located = &layout->plain;
        }
        if (layout->html.found) {
            parts.html.located = &layout->html;
        }
        readContent(parts, needs, result);
        if (needs.body) {
            result.attachmentDigest = attachmentDigest(*layout);
        }
        return true;
    }

    // Whether the file's first line is something other than a header field: then the file is a message with no
    // header block at all, all body, as other mail programs read it. An mbox "From " line and a blank first line
    // (an empty header block) are left to GMime.
    bool lacksHeaderBlock(const MessageSource& source)
    {
        // Only the first 1024 bytes are examined, so a name that runs to their end counts as no
        // header field.
        char head[1024];
        const qint64 n = source.readAt(head, sizeof head, 0);
        if (n <= 0) {
            return false;
        }
        const std::string_view line(head, static_cast<std::size_t>(n));
        // n > 0, so line[0] exists.
        if (line[0] == '\n' || line.starts_with("\r\n") || line.starts_with("From ")) {
            return false;
        }
        std::size_t i = 0;
        while (i < line.size() && static_cast<unsigned char>(line[i]) > 32 && static_cast<unsigned char>(line[i]) < 127
               && line[i] != ':') {
            ++i;
        }
        const std::size_t nameEnd = i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        // "Subject: x" and "Subject : x" are header fields and give false. "Hello world" stops at
        // 'w', and ": x" has an empty name; both give true.
        return nameEnd == 0 || i == line.size() || line[i] != ':';
    }

    // A file without header block: empty header fields, and the whole file as a plain-text body.
    void readHeaderless(const MessageSource& source, const FieldNeeds& needs, ParsedMessage& result)
    {
        // The header fields stay empty, yet they are marked as read so that they are not asked for
        // again.
        if (needs.headers) {
            result.hasHeaders = true;
        }
        TextPartLocation whole;
        whole.found = true;
        whole.content = source.wholeBytes();
        TextParts parts;
        parts.plain.located = &whole;
        readContent(parts, needs, result);
    }

    // `path` names the message in errors; empty for bytes that have no file.
    ParsedMessage readMessage(const MessageSource& source, const QByteArray& path, const FieldNeeds& needs)
    {
        ensureGMimeInitialised();
        ParsedMessage result;
        result.fileSize = source.size();
        result.modified = source.modified();
        // Sources with stat data also record device, inode and nanosecond mtime. For example, 1 s
        // and 5 ns give 1000000005.
        if (const struct stat* info = source.fileInfo()) {
            result.device = info->st_dev;
            result.inode = info->st_ino;
            result.modifiedNs = qint64(info->st_mtim.tv_sec) * 1000000000 + info->st_mtim.tv_nsec;
        }
        // With nothing requested, only the size and modification time are filled in.
        if (!needs.headers && !needs.body && !needs.html) {
            return result;
        }
        GObjectPtr<GMimeMessage> message;
        // Even when this returns false, `message` may already hold a parsed message.
        if (readDirectly(source, needs, result, message)) {
            result.readDirectly = true;
            return result;
        }
        // This check comes after readDirectly, so a direct reading of the layout takes precedence.
        if (lacksHeaderBlock(source)) {
            readHeaderless(source, needs, result);
            return result;
        }
        // An HTML-only reading skips the header check, since no header fields or key come of it.
        if (needs.headers || needs.body) {
            requireReadableHeaders(source, path);
        }
        if (!message) {
            message = parseFor(source, needs.body || needs.html);
        }
        if (!message) {
            throw MessageError(path.isEmpty() ? std::string("Not a mail message")
                                              : "Not a mail message: " + path.toStdString());
        }
        // On the GMime path, names are decoded at once and never deferred.
        if (needs.headers) {
            result.hasHeaders = true;
            result.subject = decodedSubject(message.get());
            result.displayTo = decodedDisplayNames(message.get(), "To", g_mime_message_get_to(message.get()));
            result.displayFrom = decodedDisplayNames(message.get(), "From", g_mime_message_get_from(message.get()));
        }
        if (needs.body || needs.html) {
            const TextParts parts = findTextParts(message.get());
            readContent(parts, needs, result);
            if (needs.body) {
                result.attachmentDigest = attachmentDigest(message.get(), parts.plain.part, parts.html.part);
            }
        }
        return result;
    }

    std::optional<InlinePart> inlinePartOf(const MessageSource& source, const QString& contentId)
    {
        ensureGMimeInitialised();
        const GObjectPtr<GMimeMessage> message = parseFor(source, true);
        // The parse happens before the empty-id check, so an unreadable message and an empty id
        // both give nullopt.
        if (!message || contentId.isEmpty()) {
            return std::nullopt;
        }
        const QByteArray wanted = contentId.toUtf8();
        GMimePart* found = nullptr;
        // Only GMimePart leaves are searched, with the depth limit not strict, so parts below 64
        // nested multiparts are never found. The visitor returns false after the first match,
        // which stops the walk.
        walkParts(g_mime_message_get_mime_part(message.get()), [&](GMimePart* part) {
            const char* id = g_mime_object_get_content_id(GMIME_OBJECT(part));
            // The match is an exact byte comparison with the UTF-8 form of `contentId`.
            if (id && wanted == id) {
                found = part;
            }
            return found == nullptr;
        });
        if (!found) {
            return std::nullopt;
        }
        GMimeDataWrapper* content = g_mime_part_get_content(found);
        GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
        if (!raw || g_mime_stream_length(raw) > kMaxInlinePartBytes) {
            return std::nullopt;
        }
        GObjectPtr<GMimeStream> decoded(g_mime_stream_mem_new());
        // Writing through the data wrapper decodes the content transfer encoding into the memory
        // stream.
        if (g_mime_data_wrapper_write_to_stream(content, decoded.get()) < 0) {
            return std::nullopt;
        }
        // The array belongs to `decoded`, so its bytes are copied into the QByteArray before the
        // stream is released.
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.get()));
        InlinePart part;
        part.data = QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
        gchar* mimeType = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(GMIME_OBJECT(found)));
        part.mimeType = QByteArray(mimeType ? mimeType : "application/octet-stream");
        g_free(mimeType);
        return part;
    }

} // namespace

ParsedMessage readMessageFile(const QString& path, const FieldNeeds& needs)
{
    // encodeName converts the path to the file system's 8-bit form.
    return readMessageFile(QFile::encodeName(path), needs);
}

std::optional<InlinePart> readInlinePart(const QString& path, const QString& contentId)
{
    return readInlinePart(QFile::encodeName(path), contentId);
}

ParsedMessage readMessageFile(const QByteArray& path, const FieldNeeds& needs)
{
    return readMessage(MessageFile(path), path, needs);
}

ParsedMessage readMessageFileAt(int directoryFd, const QByteArray& fileName, const QByteArray& path,
                                const FieldNeeds& needs)
{
    // An empty name or one with a slash ignores `directoryFd` and opens `path` instead.
    if (fileName.isEmpty() || fileName.contains('/')) {
        return readMessageFile(path, needs);
    }
    return readMessage(MessageFile(directoryFd, fileName.constData(), path), path, needs);
}

std::optional<FieldNeeds> missingFields(const ParsedMessage& have, bool headers, bool body, int bodyLimit, bool html)
{
    const bool needHeaders = headers && !have.hasHeaders;
    // A body is read again only if it was read with a smaller limit and was cut. For example, a
    // cut body read at 500 is read again when 1000 is asked for, but not when 300 is.
    const bool needBody = body && (!have.hasBody || (have.bodyLimit < bodyLimit && !have.bodyComplete));
    const bool needHtml = html && !have.hasHtml;
    if (!needHeaders && !needBody && !needHtml) {
        return std::nullopt;
    }
    FieldNeeds needs;
    needs.headers = needHeaders;
    needs.body = needBody;
    needs.html = needHtml;
    // The limit never drops below kDefaultBodyLimit, even for a small request.
    needs.bodyLimit = std::max(bodyLimit, kDefaultBodyLimit);
    return needs;
}

// Each group of fields is replaced as a whole, and only when `read` has that group; the attachment
// digest travels with the body.
void mergeFields(ParsedMessage& have, ParsedMessage&& read)
{
    if (read.hasHeaders) {
        have.hasHeaders = true;
        have.subject = std::move(read.subject);
        have.displayTo = std::move(read.displayTo);
        have.displayFrom = std::move(read.displayFrom);
        have.namesPending = read.namesPending;
        have.pendingTo = std::move(read.pendingTo);
        have.pendingFrom = std::move(read.pendingFrom);
    }
    if (read.hasBody) {
        have.hasBody = true;
        have.body = std::move(read.body);
        have.bodyLimit = read.bodyLimit;
        have.bodyComplete = read.bodyComplete;
        have.attachmentDigest = std::move(read.attachmentDigest);
    }
    if (read.hasHtml) {
        have.hasHtml = true;
        have.htmlBody = std::move(read.htmlBody);
    }
}

// Names deferred by a header-only reading are decoded from their raw copies, and the copies are
// then released.
void resolveDisplayNames(ParsedMessage& message)
{
    if (!message.namesPending) {
        return;
    }
    ensureGMimeInitialised();
    message.displayTo = displayNamesFromRaw(viewOf(message.pendingTo));
    message.displayFrom = displayNamesFromRaw(viewOf(message.pendingFrom));
    message.namesPending = false;
    message.pendingTo.reset();
    message.pendingFrom.reset();
}

std::optional<InlinePart> readInlinePart(const QByteArray& path, const QString& contentId)
{
    return inlinePartOf(MessageFile(path), contentId);
}

ParsedMessage readMessageBytes(const QByteArray& bytes, const FieldNeeds& needs)
{
    return readMessage(MessageBytes(bytes), QByteArray(), needs);
}

std::optional<InlinePart> readInlinePartFromBytes(const QByteArray& bytes, const QString& contentId)
{
    return inlinePartOf(MessageBytes(bytes), contentId);
}

namespace {

    MessageHeaders headersOf(const MessageSource& source)
    {
        ensureGMimeInitialised();
        // The message is parsed with its content, since attachments are listed; a source that is
        // not a message gives empty headers rather than an error.
        const GObjectPtr<GMimeMessage> message = parseFor(source, true);
        MessageHeaders headers;
        if (!message) {
            return headers;
        }
        const auto addresses = [](InternetAddressList* list) {
            if (!list || internet_address_list_length(list) == 0) {
                return QString();
            }
            // The FALSE argument asks for the list as text for display, without encoded words.
            gchar* text = internet_address_list_to_string(list, nullptr, FALSE);
            const QString result = QString::fromUtf8(text ? text : "");
            g_free(text);
            return result;
        };
        headers.from = addresses(g_mime_message_get_from(message.get()));
        headers.to = addresses(g_mime_message_get_to(message.get()));
        headers.cc = addresses(g_mime_message_get_cc(message.get()));
        headers.subject = QString::fromUtf8(g_mime_message_get_subject(message.get()));
        if (GDateTime* date = g_mime_message_get_date(message.get())) {
            // The UTC offset comes in microseconds and is divided by G_TIME_SPAN_SECOND to get the
            // seconds QTimeZone takes.
            headers.date = QDateTime::fromSecsSinceEpoch(
                g_date_time_to_unix(date), QTimeZone(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND));
        }
        walkParts(g_mime_message_get_mime_part(message.get()), [&](GMimePart* part) {
            if (!g_mime_part_is_attachment(part)) {
                return true;
            }
            MessageAttachment attachment;
            const char* name = g_mime_part_get_filename(part);
            attachment.name = name ? QString::fromUtf8(name) : QStringLiteral("(no name)");
            if (GMimeDataWrapper* content = g_mime_part_get_content(part)) {
                // The null stream only counts what is written to it, so the size is that of the
                // decoded content.
                GObjectPtr<GMimeStream> counter(g_mime_stream_null_new());
                if (g_mime_data_wrapper_write_to_stream(content, counter.get()) >= 0) {
                    attachment.size = static_cast<qint64>(GMIME_STREAM_NULL(counter.get())->written);
                }
            }
            headers.attachments.push_back(std::move(attachment));
            return true;
        });
        try {
            const TextParts text = findTextParts(message.get());
            headers.keyParts = attachmentParts(message.get(), text.plain.part, text.html.part);
        } catch (const MessageError&) {
            // Parts nested too deep: the preview still shows the header block; no key can be built anyway.
        }
        return headers;
    }

} // namespace

MessageHeaders readMessageHeaders(const QByteArray& path)
{
    return headersOf(MessageFile(path));
}

MessageHeaders readMessageHeadersFromBytes(const QByteArray& bytes)
{
    return headersOf(MessageBytes(bytes));
}

} // namespace velmora
