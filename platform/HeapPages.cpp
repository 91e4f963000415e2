#include "platform/HeapPages.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmora {

namespace {

    std::atomic<bool> tuned { false };

    // Under a sanitizer the heaps are the sanitizer's own, which take none of these settings.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool kGlibcHeaps = false;
#else
    constexpr bool kGlibcHeaps = true;
#endif

    bool hugePagesOnRequest()
    {
        // "[madvise]" or "[always]": with "[never]" (or no such file) advice changes nothing.
        std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
        if (file == nullptr) {
            return false;
        }
        char line[128] = {};
        const bool read = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        return read && std::strstr(line, "[never]") == nullptr;
    }

    // Advises huge pages for the mapping that holds `address` and for a reserved (inaccessible) mapping right after
    // it: a thread's heap is one reservation that is opened for use as it grows.
    void adviseMappingOf(std::uintptr_t address)
    {
        std::FILE* maps = std::fopen("/proc/self/maps", "re");
        if (maps == nullptr) {
            return;
        }
        char line[512];
        std::uintptr_t heapEnd = 0;
        while (std::fgets(line, sizeof line, maps) != nullptr) {
            unsigned long start = 0;
            unsigned long end = 0;
            char permissions[5] = {};
            if (std::sscanf(line, "%lx-%lx %4s", &start, &end, permissions) != 3) {
                continue;
            }
            if (heapEnd == 0 && address >= start && address < end) {
                ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
                heapEnd = end;
            } else if (heapEnd != 0) {
                if (start == heapEnd && std::strcmp(permissions, "---p") == 0) {
                    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
                }
                break;
            }
        }
        std::fclose(maps);
    }

} // namespace

void tuneHeapForLargeRuns()
{
    if (!kGlibcHeaps) {
        return;
    }
    // Fixed thresholds also turn off the allocator's own adjusting of them. Buffers up to 32 MiB come from the
    // heap and go back to it; a heap keeps up to 256 MiB of freed memory at its top, and grows 16 MiB at a time.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
    tuned = hugePagesOnRequest();
    if (!tuned) {
        return;
    }
    // The main heap grows as one mapping, and advice given to it holds only for what it spans then: it is made to
    // span its first room now. What is freed stays in the heap, and no page of it is touched.
    if (void* room = std::malloc(16 * 1024 * 1024)) {
        const auto address = reinterpret_cast<std::uintptr_t>(room);
        std::free(room);
        adviseMappingOf(address);
    }
}

void adviseHugePagesForThisThread()
{
    if (!tuned) {
        return;
    }
    void* probe = std::malloc(64);
    if (probe == nullptr) {
        return;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(probe);
    std::free(probe);
    adviseMappingOf(address);
}

} // namespace velmora
