/*
 * Holds one GLib object reference and releases it with g_object_unref on destruction or when reset
 * replaces it.
 */
#pragma once

#include <glib-object.h>

namespace velmora::reading {

// Owns a GLib object reference.
template <typename T> class GRef
{
public:
    explicit GRef(T* object = nullptr)
        : m_object(object)
    {
    }
    ~GRef()
    {
        if (m_object) {
            g_object_unref(m_object);
        }
    }
    // Copying is forbidden so that two owners never unref the same reference.
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void reset(T* object)
    {
        if (m_object) {
            g_object_unref(m_object);
        }
        m_object = object;
    }

private:
    T* m_object;
};

} // namespace velmora::reading
