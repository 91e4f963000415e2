#include "TextDecoding.h"

#include "CharsetDecoder.h"
#include "GMimeParsing.h"
#include "GRef.h"
#include "HtmlText.h"
#include "MessageSource.h"

#include <vector>

namespace velmora::reading {

namespace {

    // Removes the CR of each CRLF, also across the pieces it arrives in, so that the same text stored with either
    // line end reads the same.
    class LineEndNormaliser
    {
    public:
        QString take(const QString& piece)
        {
            if (!m_pendingCr && !piece.contains(u'\r')) {
                return piece; // shares the piece's text
            }
            QString out;
            out.reserve(piece.size() + 1);
            for (const QChar c : piece) {
                if (m_pendingCr && c != u'\n') {
                    out.append(u'\r');
                }
                m_pendingCr = c == u'\r';
                if (!m_pendingCr) {
                    out.append(c);
                }
            }
            return out;
        }
        QString finish() { return m_pendingCr ? QStringLiteral("\r") : QString(); }

    private:
        bool m_pendingCr = false;
    };

    // Decodes a text part piece by piece (transfer encoding, then charset) and hands the text to `sink` until it
    // returns false. Returns true when the whole part was decoded.
    template <typename Sink> bool decodeTextPart(GMimePart* part, Sink&& sink)
    {
        GMimeDataWrapper* content = g_mime_part_get_content(part);
        if (!content) {
            return true;
        }
        GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
        if (!raw) {
            return true;
        }
        g_mime_stream_reset(raw);
        GRef<GMimeStream> filtered(g_mime_stream_filter_new(raw));
        const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
        if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
            || encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
            GRef<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), decoder.get());
        }
        CharsetDecoder charset(QByteArray(g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset")));
        LineEndNormaliser lines;
        char buffer[kReadChunk];
        while (true) {
            const ssize_t n = g_mime_stream_read(filtered.get(), buffer, sizeof buffer);
            if (n < 0 && !g_mime_stream_eos(raw)) {
                throw MessageError("Cannot read a part of the message");
            }
            if (n < 0) {
                break; // a file stream says -1 at the end of its bounds
            }
            if (n == 0) {
                break;
            }
            if (!sink(lines.take(charset.decode(buffer, n)))) {
                return false;
            }
        }
        // In this order: a CR held back by the line ends goes before what the charset still held.
        QString tail = lines.take(charset.finish());
        tail += lines.finish();
        sink(tail);
        return true;
    }

    // The same for a text part located in the message bytes: the transfer decoding is GMime's own, in one step.
    template <typename Sink> bool decodeTextBytes(const TextPartLocation& part, Sink&& sink)
    {
        const char* data = part.content.data();
        std::size_t size = part.content.size();
        if (part.encoding != TransferEncoding::None) {
            // Decoded into a buffer the thread keeps; the text is taken out of it before the next message.
            thread_local std::vector<char> decoded;
            GMimeEncoding state;
            g_mime_encoding_init_decode(&state,
                                        part.encoding == TransferEncoding::Base64
                                            ? GMIME_CONTENT_ENCODING_BASE64
                                            : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
            const std::size_t room = g_mime_encoding_outlen(&state, size) + 16;
            if (decoded.size() < room) {
                decoded.resize(room);
            }
            std::size_t n = g_mime_encoding_step(&state, data, size, decoded.data());
            n += g_mime_encoding_flush(&state, "", 0, decoded.data() + n);
            data = decoded.data();
            size = n;
        }
        CharsetDecoder charset(part.charset);
        LineEndNormaliser lines;
        for (std::size_t done = 0; done < size; done += kReadChunk) {
            const auto n = static_cast<qsizetype>(std::min<std::size_t>(kReadChunk, size - done));
            if (!sink(lines.take(charset.decode(data + done, n)))) {
                return false;
            }
        }
        // In this order: a CR held back by the line ends goes before what the charset still held.
        QString tail = lines.take(charset.finish());
        tail += lines.finish();
        sink(tail);
        return true;
    }

} // namespace

template <typename Sink> bool PartSource::decode(Sink&& sink) const
{
    return located ? decodeTextBytes(*located, sink) : decodeTextPart(part, sink);
}

namespace {

    // Cuts `text` at `limit` code units without leaving half of a surrogate pair at the end.
    void cutText(QString& text, qsizetype limit)
    {
        if (text.size() <= limit) {
            return;
        }
        text.truncate(limit);
        if (!text.isEmpty() && text.back().isHighSurrogate()) {
            text.chop(1);
        }
    }

    void readBody(const TextParts& parts, int limit, ParsedMessage& result)
    {
        result.hasBody = true;
        result.bodyLimit = limit;
        const qsizetype wanted = std::max(0, limit);
        bool complete = true;
        if (parts.plain) {
            QString text;
            complete = parts.plain.decode([&text, wanted](const QString& piece) {
                text += piece;
                return text.size() <= wanted;
            });
            complete = complete && text.size() <= wanted;
            cutText(text, wanted);
            result.body = std::move(text);
        } else if (parts.html) {
            HtmlTextExtractor extractor;
            complete = parts.html.decode([&extractor, wanted](const QString& piece) {
                extractor.feed(piece);
                return extractor.text().size() <= wanted;
            });
            extractor.finish();
            QString text = extractor.text();
            complete = complete && text.size() <= wanted;
            cutText(text, wanted);
            result.body = std::move(text);
        }
        result.bodyComplete = complete;
    }

    QString readPartText(const PartSource& part, qsizetype limit)
    {
        QString text;
        part.decode([&text, limit](const QString& piece) {
            text += piece;
            return text.size() <= limit;
        });
        cutText(text, limit);
        return text;
    }

    void readHtml(const TextParts& parts, ParsedMessage& result)
    {
        result.hasHtml = true;
        if (parts.html) {
            result.htmlBody = readPartText(parts.html, kMaxHtmlBodyLength);
        } else if (parts.plain) {
            result.htmlBody = plainTextAsHtml(readPartText(parts.plain, kMaxHtmlBodyLength));
        } else {
            result.htmlBody = plainTextAsHtml(QString());
        }
    }

} // namespace

TextParts findTextParts(GMimeMessage* message)
{
    TextParts parts;
    walkParts(g_mime_message_get_mime_part(message), [&parts](GMimePart* part) {
        if (g_mime_part_is_attachment(part)) {
            return true;
        }
        GMimeObject* object = GMIME_OBJECT(part);
        if (!parts.plain && isType(object, "text", "plain")) {
            parts.plain.part = part;
        } else if (!parts.html && isType(object, "text", "html")) {
            parts.html.part = part;
        }
        return !(parts.plain && parts.html);
    });
    // A message without any Content-Type is plain text.
    return parts;
}

void readContent(const TextParts& parts, const FieldNeeds& needs, ParsedMessage& result)
{
    if (needs.body) {
        readBody(parts, needs.bodyLimit, result);
    }
    if (needs.html) {
        readHtml(parts, result);
    }
}

} // namespace velmora::reading
