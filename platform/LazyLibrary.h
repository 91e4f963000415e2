#pragma once

#include <mutex>
#include <string>

namespace velmora {

// A shared library opened on its first use instead of at start-up, for libraries that few runs need: every
// library the program is linked against costs each start its loading and relocation.
class LazyLibrary
{
public:
    // `soname` (such as "libm.so.6") must outlive the object; a string literal does.
    explicit LazyLibrary(const char* soname) noexcept
        : m_soname(soname)
    {
    }
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    const char* soname() const { return m_soname; }
    // Opens the library on the first call, from whichever thread comes first; every call gives the outcome of
    // that first one. The library stays open until the process ends.
    bool open();
    // Why open() failed, naming the library and quoting the loader; empty unless it failed.
    const std::string& error() const { return m_error; }

    // The address of the symbol `name` of the opened library, or nullptr with `error` saying why.
    void* symbol(const char* name, std::string& error) const;
    template <typename Function> bool resolve(Function*& target, const char* name, std::string& error) const
    {
        target = reinterpret_cast<Function*>(symbol(name, error));
        return target != nullptr;
    }

private:
    const char* m_soname;
    std::once_flag m_once;
    void* m_handle = nullptr;
    std::string m_error;
};

// Calls to a library's functions through pointers found by LazyLibrary, while the callers keep calling the
// functions by name. A file that stands in for a library includes the library's own headers, lists the functions
// the program uses as X(result, name, (typed parameters), (argument names)) and expands the list with these
// macros inside a struct (the pointers), a chain of && (the look-up) and an extern "C" block (the functions).
// Since the library's headers declare the same names, the compiler checks every stand-in against them.
#define VELMORA_SHIM_POINTER(result, name, parameters, arguments) decltype(&::name) name = nullptr;
#define VELMORA_SHIM_RESOLVE(result, name, parameters, arguments) &&library.resolve(table.name, #name, error)
// Expects a function loadedFunctions() giving the struct of pointers in the file.
#define VELMORA_SHIM_FORWARD(result, name, parameters, arguments)                                                      \
    result name parameters                                                                                             \
    {                                                                                                                  \
        return ::velmora::shimTarget(loadedFunctions().name, #name) arguments;                                         \
    }

// Ends the process with a message naming `name`: the callers check that a library is usable before any call that
// needs it, so reaching here is a defect of the program, never of its input.
[[noreturn]] void shimTargetMissing(const char* name) noexcept;

template <typename Pointer> Pointer shimTarget(Pointer target, const char* name) noexcept
{
    if (target == nullptr) {
        shimTargetMissing(name);
    }
    return target;
}

} // namespace velmora
