#include "platform/LazyLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace velmora {

bool LazyLibrary::open()
{
    std::call_once(m_once, [this] {
        // RTLD_NOW: a library that lacks a symbol it needs fails here, with the loader's reason, rather than
        // ending the process on the first call. RTLD_LOCAL: its symbols stay out of the way of everyone else's.
        m_handle = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) {
            const char* reason = dlerror();
            m_error = std::string("Cannot load ") + m_soname + ": " + (reason != nullptr ? reason : "unknown reason");
        }
    });
    return m_handle != nullptr;
}

void* LazyLibrary::symbol(const char* name, std::string& error) const
{
    if (m_handle == nullptr) {
        error = m_error.empty() ? std::string(m_soname) + " is not loaded" : m_error;
        return nullptr;
    }
    dlerror(); // a symbol may be null by right; only dlerror tells a missing one apart
    void* address = dlsym(m_handle, name);
    if (const char* reason = dlerror()) {
        error = std::string(m_soname) + " has no symbol " + name + ": " + reason;
        return nullptr;
    }
    if (address == nullptr) {
        error = std::string(m_soname) + " gives a null address for " + name;
    }
    return address;
}

void shimTargetMissing(const char* name) noexcept
{
    std::fprintf(stderr, "velmora: %s was called although its library could not be loaded\n", name);
    std::abort();
}

} // namespace velmora
