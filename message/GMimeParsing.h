#pragma once

#include "MessageError.h"

#include <gmime/gmime.h>

#include <QByteArray>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::reading {

class MessageSource;

// Parts nested deeper than this are not looked into.
constexpr int kMaxPartDepth = 64;

// GMime's message from a stream; null when it holds no message.
GMimeMessage* parseMessage(GMimeStream* stream);
// Only the header block: a message without body.
GMimeMessage* parseHeaderBlock(QByteArray bytes);
// GMime's message from bytes in memory, copied.
GMimeMessage* parseBytes(std::string_view bytes);
// GMime's message from `source`: its header block alone when no content is needed.
GMimeMessage* parseFor(const MessageSource& source, bool needsContent);

inline bool isType(GMimeObject* object, const char* type, const char* subtype)
{
    GMimeContentType* contentType = g_mime_object_get_content_type(object);
    return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

// Visits the leaves (parts and attached messages) in document order without recursion, so no nesting depth can
// exhaust the stack. Multiparts nested deeper than the limit are not looked into; `strict` makes them an error
// instead, for readings that must see every part.
template <typename Visit> void walkLeaves(GMimeObject* root, bool strict, Visit&& visit)
{
    std::vector<std::pair<GMimeObject*, int>> stack;
    if (root) {
        stack.emplace_back(root, 0);
    }
    while (!stack.empty()) {
        const auto [object, depth] = stack.back();
        stack.pop_back();
        if (GMIME_IS_MULTIPART(object)) {
            if (depth >= kMaxPartDepth) {
                if (strict) {
                    throw MessageError("The message's parts are nested more than " + std::to_string(kMaxPartDepth)
                                       + " levels deep");
                }
                continue;
            }
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
                stack.emplace_back(g_mime_multipart_get_part(multipart, i), depth + 1);
            }
        } else if (GMIME_IS_PART(object) || GMIME_IS_MESSAGE_PART(object)) {
            if (!visit(object)) {
                return;
            }
        }
    }
}

// The same for the parts alone. An attached message (message/rfc822) is an attachment: its text is not this
// message's body.
template <typename Visit> void walkParts(GMimeObject* root, Visit&& visit)
{
    walkLeaves(root, false,
               [&visit](GMimeObject* object) { return !GMIME_IS_PART(object) || visit(GMIME_PART(object)); });
}

} // namespace velmora::reading
