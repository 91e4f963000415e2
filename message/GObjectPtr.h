#pragma once

#include <glib-object.h>

#include <memory>

namespace velmora {

struct GObjectUnref
{
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

// Owns one reference to a GObject: a GMime message, part stream, filter, parser or address list that a GMime
// call returned with a reference for the caller. The reference goes when the owner does, on every return and
// every exception, so no path through the readers can leak a MIME tree. Borrowed pointers (what a getter such as
// g_mime_message_get_mime_part returns) must never be put in one.
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace velmora
