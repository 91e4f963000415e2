// The libdw functions CodeLocation calls, each forwarding to the library opened on first use: it and the
// compression libraries it brings take a good part of the start-up time of every run, and only a run that logs
// an error reads debug information.
#include "platform/LazyLibrary.h"

#include <elfutils/libdwfl.h>

// dwfl_begin is defined by hand below; every other function takes what only a begun session gives.
// clang-format off
#define VELMORA_DWFL_FUNCTIONS(X) \
    X(void, dwfl_end, (Dwfl* dwfl), (dwfl)) \
    X(int, dwfl_linux_proc_report, (Dwfl* dwfl, pid_t pid), (dwfl, pid)) \
    X(int, dwfl_report_end, \
      (Dwfl* dwfl, int (*removed)(Dwfl_Module*, void*, const char*, Dwarf_Addr, void*), void* arg), \
      (dwfl, removed, arg)) \
    X(int, dwfl_linux_proc_find_elf, \
      (Dwfl_Module* module, void** userdata, const char* name, Dwarf_Addr base, char** fileName, Elf** elf), \
      (module, userdata, name, base, fileName, elf)) \
    X(int, dwfl_standard_find_debuginfo, \
      (Dwfl_Module* module, void** userdata, const char* name, Dwarf_Addr base, const char* fileName, \
       const char* debugLink, GElf_Word crc, char** debugInfoFileName), \
      (module, userdata, name, base, fileName, debugLink, crc, debugInfoFileName)) \
    X(Dwfl_Module*, dwfl_addrmodule, (Dwfl* dwfl, Dwarf_Addr address), (dwfl, address)) \
    X(Dwfl_Line*, dwfl_module_getsrc, (Dwfl_Module* module, Dwarf_Addr address), (module, address)) \
    X(const char*, dwfl_lineinfo, \
      (Dwfl_Line* line, Dwarf_Addr* address, int* lineNumber, int* column, Dwarf_Word* mtime, Dwarf_Word* length), \
      (line, address, lineNumber, column, mtime, length)) \
    X(const char*, dwfl_module_info, \
      (Dwfl_Module* module, void*** userdata, Dwarf_Addr* start, Dwarf_Addr* end, Dwarf_Addr* dwarfBias, \
       Dwarf_Addr* symbolBias, const char** mainFile, const char** debugFile), \
      (module, userdata, start, end, dwarfBias, symbolBias, mainFile, debugFile)) \
    X(const char*, dwfl_module_addrname, (Dwfl_Module* module, GElf_Addr address), (module, address))
// clang-format on

namespace {

struct Functions
{
    decltype(&::dwfl_begin) dwfl_begin = nullptr;
    VELMORA_DWFL_FUNCTIONS(VELMORA_SHIM_POINTER)
};

Functions load() noexcept
{
    try {
        static velmora::LazyLibrary library(VELMORA_LIBDW_SONAME);
        Functions table;
        std::string error;
        if (library.open()
            && library.resolve(table.dwfl_begin, "dwfl_begin", error) VELMORA_DWFL_FUNCTIONS(VELMORA_SHIM_RESOLVE)) {
            return table;
        }
    } catch (...) {
        // Only the error text can fail to allocate; the outcome is the same as without the library.
    }
    return {};
}

const Functions& loadedFunctions() noexcept
{
    static const Functions functions = load();
    return functions;
}

} // namespace

extern "C" {

// Without the library there is no session, which the callers already take as "no source lines to be had".
Dwfl* dwfl_begin(const Dwfl_Callbacks* callbacks)
{
    const auto begin = loadedFunctions().dwfl_begin;
    return begin != nullptr ? begin(callbacks) : nullptr;
}

VELMORA_DWFL_FUNCTIONS(VELMORA_SHIM_FORWARD)
}
