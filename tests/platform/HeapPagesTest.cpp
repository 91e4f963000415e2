#include "platform/HeapPages.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

using namespace velmora;

namespace {

// The flags the kernel shows for the mapping that holds `address`; empty when no mapping holds it.
QByteArray mappingFlags(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) {
        return {};
    }
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.startsWith("VmFlags")) {
            bool startOk = false;
            bool endOk = false;
            const std::uintptr_t start = line.left(dash).toULongLong(&startOk, 16);
            const std::uintptr_t end = line.mid(dash + 1, space - dash - 1).toULongLong(&endOk, 16);
            if (startOk && endOk) {
                inside = wanted >= start && wanted < end;
                continue;
            }
        }
        if (inside && line.startsWith("VmFlags:")) {
            return line.mid(8).trimmed();
        }
    }
    return {};
}

// Where heaps take advice: the system offers huge pages, and the heaps are the C library's, not a sanitizer's.
bool hugePagesOffered()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    QFile enabled(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return enabled.open(QIODevice::ReadOnly) && !enabled.readAll().contains("[never]");
#endif
}

} // namespace

// The main heap and a worker's heap are advised huge pages where the system offers them, and memory from them
// still works as memory.
TEST(HeapPages, HeapsAreAdvisedHugePagesWhereOffered)
{
    tuneHeapForLargeRuns();
    const bool offered = hugePagesOffered();
    void* main = std::malloc(1024 * 1024);
    ASSERT_NE(main, nullptr);
    const QByteArray mainFlags = mappingFlags(main);
    ASSERT_FALSE(mainFlags.isEmpty());
    if (offered) {
        EXPECT_TRUE(mainFlags.split(' ').contains("hg")) << mainFlags.constData();
    }
    std::free(main);

    QByteArray workerFlags;
    std::thread worker([&workerFlags] {
        adviseHugePagesForThisThread();
        char* buffer = static_cast<char*>(std::malloc(4 * 1024 * 1024));
        if (buffer != nullptr) {
            buffer[0] = 'a';
            buffer[4 * 1024 * 1024 - 1] = 'z';
            workerFlags
                = mappingFlags(buffer) + (buffer[0] == 'a' && buffer[4 * 1024 * 1024 - 1] == 'z' ? "" : " lost");
        }
        std::free(buffer);
    });
    worker.join();
    ASSERT_FALSE(workerFlags.isEmpty());
    EXPECT_FALSE(workerFlags.contains("lost"));
    if (offered) {
        EXPECT_TRUE(workerFlags.split(' ').contains("hg")) << workerFlags.constData();
    }
}
