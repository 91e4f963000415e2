/*
 * Builds GMime messages in three ways: from a stream, from a header block alone, or from a whole
 * in-memory copy of the bytes. parseFor picks among them by whether content is needed and by the
 * source's size. Every path ends in parseMessage, which sets the message format and stream
 * persistence before constructing the message.
 */
#include "GMimeParsing.h"

#include "GMimeInit.h"
#include "GRef.h"
#include "MessageSource.h"

namespace velmora::reading {

GMimeMessage* parseMessage(GMimeStream* stream)
{
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    // With a persistent stream, parts can refer back into the stream instead of loading their
    // content; the parser's own reference goes when `parser` leaves scope.
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    return g_mime_parser_construct_message(parser.get(), messageParserOptions());
}

GMimeMessage* parseHeaderBlock(QByteArray bytes)
{
    // Headers that never end are cut at their last complete line.
    const qsizetype lastLine = bytes.lastIndexOf('\n');
    // For "To: a\nSubj" the last newline is at index 5, so the bytes become "To: a\n"; with no
    // newline at all they become empty.
    bytes.truncate(lastLine < 0 ? 0 : lastLine + 1);
    // The added newline makes a blank line after the last complete field, which closes the header
    // block.
    bytes.append('\n');
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
    return parseMessage(stream.get());
}

GMimeMessage* parseBytes(std::string_view bytes)
{
    GByteArray* array = g_byte_array_sized_new(static_cast<guint>(bytes.size() + 1));
    g_byte_array_append(array, reinterpret_cast<const guint8*>(bytes.data()), static_cast<guint>(bytes.size()));
    // The stream takes the array over.
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(array));
    return parseMessage(stream.get());
}

GMimeMessage* parseFor(const MessageSource& source, bool needsContent)
{
    if (!needsContent) {
        return parseHeaderBlock(readHeaderBlock(source).bytes);
    }
    // Small sources are read whole into memory; larger ones have their header block checked first.
    if (source.size() <= kReadWholeLimit) {
        return parseBytes(source.wholeBytes());
    }
    const HeaderBlock block = readHeaderBlock(source);
    if (!block.ended && !block.wholeFile) {
        // Headers that do not end within the limit leave no recognisable body.
        return parseHeaderBlock(block.bytes);
    }
    return source.parseWhole();
}

} // namespace velmora::reading
