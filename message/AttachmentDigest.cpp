#include "AttachmentDigest.h"

#include "Base64Decode.h"
#include "GMimeParsing.h"
#include "MessageSource.h"
#include "Sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <vector>

namespace velmora::reading {

namespace {

    // SHA-256 through a context the thread keeps: OpenSSL's one-shot SHA256() looks the algorithm up and makes a
    // context again for every attachment.
    void sha256(std::string_view bytes, unsigned char (&hash)[32])
    {
        const EVP_MD* const md = sha256Algorithm();
        thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                                      &EVP_MD_CTX_free);
        unsigned int length = 0;
        if (md == nullptr || !context || EVP_DigestInit_ex2(context.get(), md, nullptr) != 1
            || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1
            || EVP_DigestFinal_ex(context.get(), hash, &length) != 1 || length != 32) {
            SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hash);
        }
    }

    // How a part's content is encoded, for its digest.
    enum class PartCoding : quint8 { Plain, Base64, QuotedPrintable, Opaque };

    PartCoding codingOf(TransferEncoding encoding)
    {
        switch (encoding) {
        case TransferEncoding::Base64:
            return PartCoding::Base64;
        case TransferEncoding::QuotedPrintable:
            return PartCoding::QuotedPrintable;
        case TransferEncoding::None:
            break;
        }
        return PartCoding::Plain;
    }

    PartCoding codingOf(GMimeContentEncoding encoding)
    {
        switch (encoding) {
        case GMIME_CONTENT_ENCODING_BASE64:
            return PartCoding::Base64;
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
            return PartCoding::QuotedPrintable;
        case GMIME_CONTENT_ENCODING_UUENCODE:
            return PartCoding::Opaque;
        default:
            return PartCoding::Plain;
        }
    }

    // Appends the SHA-256 digest of a part's decoded content to `out`. A copy of the part re-encoded by another
    // program must give the same digest: base64 ignores line breaks and their length; quoted-printable and
    // unencoded text are read with CRLF line ends as LF first (a stored line end is a line break in any case, and
    // a CR that belongs to the content is encoded as "=0D" in quoted-printable). Uuencoded content is digested as
    // it stands, line ends aside: its decoder needs more than GMime's one-step decoding gives.
    // Returns the number of bytes digested.
    std::size_t appendPartDigest(std::string_view encoded, PartCoding coding, QByteArray& out)
    {
        thread_local std::vector<char> lines;
        thread_local std::vector<char> decoded;
        if (coding != PartCoding::Base64 && encoded.find('\r') != std::string_view::npos) {
            lines.resize(encoded.size());
            std::size_t n = 0;
            for (std::size_t i = 0; i < encoded.size(); ++i) {
                if (encoded[i] != '\r' || i + 1 == encoded.size() || encoded[i + 1] != '\n') {
                    lines[n++] = encoded[i];
                }
            }
            encoded = std::string_view(lines.data(), n);
        }
        if (coding == PartCoding::Base64 && decodePlainBase64(encoded, decoded)) {
            encoded = std::string_view(decoded.data(), decoded.size());
        } else if (coding == PartCoding::Base64 || coding == PartCoding::QuotedPrintable) {
            GMimeEncoding state;
            g_mime_encoding_init_decode(&state,
                                        coding == PartCoding::Base64 ? GMIME_CONTENT_ENCODING_BASE64
                                                                     : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
            const std::size_t room = g_mime_encoding_outlen(&state, encoded.size()) + 16;
            if (decoded.size() < room) {
                decoded.resize(room);
            }
            std::size_t n = g_mime_encoding_step(&state, encoded.data(), encoded.size(), decoded.data());
            n += g_mime_encoding_flush(&state, "", 0, decoded.data() + n);
            encoded = std::string_view(decoded.data(), n);
        }
        unsigned char hash[32];
        sha256(encoded, hash);
        out.append(reinterpret_cast<const char*>(hash), sizeof hash);
        return encoded.size();
    }

    // The raw (still encoded) bytes of a stream, in a buffer the thread keeps.
    std::string_view readRawStream(GMimeStream* stream)
    {
        thread_local std::vector<char> buffer;
        std::size_t size = 0;
        if (stream == nullptr) {
            return {};
        }
        g_mime_stream_reset(stream);
        while (true) {
            if (buffer.size() < size + kReadChunk) {
                buffer.resize(std::max<std::size_t>(buffer.size() * 2, size + kReadChunk));
            }
            const ssize_t n = g_mime_stream_read(stream, buffer.data() + size, kReadChunk);
            if (n < 0 && !g_mime_stream_eos(stream)) {
                throw MessageError("Cannot read a part of the message");
            }
            if (n < 0) {
                break; // a file stream says -1 at the end of its bounds
            }
            if (n == 0) {
                break;
            }
            size += static_cast<std::size_t>(n);
        }
        return { buffer.data(), size };
    }

} // namespace

// The digests of the parts a direct reading located, but for the body's own text parts: the plain text and
// the HTML beside it are two renderings of one body (a copy may carry them in another charset), and the key
// has its text already.
QByteArray attachmentDigest(const MessageLayout& layout)
{
    QByteArray digest;
    for (const TextPartLocation& part : layout.parts) {
        const bool body = (layout.plain.found && part.index == layout.plain.index)
            || (layout.html.found && part.index == layout.html.index);
        if (!body) {
            appendPartDigest(part.content, codingOf(part.encoding), digest);
        }
    }
    return digest;
}

namespace {

    // Every leaf of GMime's tree but the body's text part, an attached message as GMime writes it. `visit` gets
    // each leaf once its digest is appended to `digest`, with the number of bytes digested.
    template <typename Visit>
    void digestOtherParts(GMimeMessage* message, GMimePart* plainPart, GMimePart* htmlPart, QByteArray& digest,
                          Visit&& visit)
    {
        walkLeaves(g_mime_message_get_mime_part(message), true, [&](GMimeObject* object) {
            if (GMIME_IS_MESSAGE_PART(object)) {
                GMimeMessage* attached = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
                char* text = attached ? g_mime_object_to_string(GMIME_OBJECT(attached), nullptr) : nullptr;
                const std::size_t size
                    = appendPartDigest(text ? std::string_view(text) : std::string_view(), PartCoding::Plain, digest);
                g_free(text);
                visit(object, size);
                return true;
            }
            GMimePart* part = GMIME_PART(object);
            if (part == plainPart || part == htmlPart) {
                return true;
            }
            GMimeDataWrapper* content = g_mime_part_get_content(part);
            const std::size_t size = content == nullptr
                ? appendPartDigest({}, PartCoding::Plain, digest)
                : appendPartDigest(readRawStream(g_mime_data_wrapper_get_stream(content)),
                                   codingOf(g_mime_data_wrapper_get_encoding(content)), digest);
            visit(object, size);
            return true;
        });
    }

} // namespace

QByteArray attachmentDigest(GMimeMessage* message, GMimePart* plainPart, GMimePart* htmlPart)
{
    QByteArray digest;
    digestOtherParts(message, plainPart, htmlPart, digest, [](GMimeObject*, std::size_t) {});
    return digest;
}

std::vector<MessagePart> attachmentParts(GMimeMessage* message, GMimePart* plainPart, GMimePart* htmlPart)
{
    std::vector<MessagePart> parts;
    QByteArray digest;
    digestOtherParts(message, plainPart, htmlPart, digest, [&](GMimeObject* object, std::size_t size) {
        MessagePart part;
        const char* name = GMIME_IS_PART(object) ? g_mime_part_get_filename(GMIME_PART(object)) : nullptr;
        if (name && *name) {
            part.name = QString::fromUtf8(name);
        } else {
            gchar* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
            part.name = QString::fromUtf8(type ? type : "application/octet-stream");
            g_free(type);
        }
        part.size = static_cast<qint64>(size);
        part.digest = digest.right(32);
        parts.push_back(std::move(part));
    });
    return parts;
}

} // namespace velmora::reading
