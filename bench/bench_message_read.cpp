// Reads every field of every message of a generated Maildir through the file store, and compares that with
// plainly reading the same files' bytes in the same run.
//
//   VELMORA_BENCH_STORE=/path/to/maildir ./bench_message_read
//
// Without VELMORA_BENCH_STORE a small store is generated into /tmp with the project's generator,
// tools/gen-store.py.
#include "store/file/FileMessage.h"
#include "store/file/FileStore.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace velmora;

namespace {

QString benchStore()
{
    // A store named in the environment is used as it is, and nothing is generated for it.
    if (const char* given = std::getenv("VELMORA_BENCH_STORE")) {
        return QString::fromLocal8Bit(given);
    }
    const QString path = QStringLiteral("/tmp/velmora-bench-store");
    // An existing directory at this path is reused, so the generator runs only when the path is
    // missing.
    if (!QFileInfo::exists(path)) {
        const std::string command = std::string("python3 ") + VELMORA_GENERATOR
            + " --messages 1000 --folders 4 --seed 7 --out " + path.toStdString() + " > /dev/null";
        // A generator failure ends the whole program, since no benchmark can run without a store.
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cannot generate the benchmark store: %s\n", command.c_str());
            std::exit(1);
        }
    }
    return path;
}

// Visits a folder's messages, then descends into its children, depth first; the recursion calls
// the child's GetFirst/GetNext between two GetNextChild calls of the parent, so each folder must
// step its own cursor.
template <typename Visit> void forEachMessage(const OEFolderPtr& folder, Visit&& visit)
{
    for (OEMessagePtr m = folder->GetFirstMessage(); m; m = folder->GetNextMessage()) {
        visit(m);
    }
    for (OEFolderPtr c = folder->GetFirstChild(); c; c = folder->GetNextChild()) {
        forEachMessage(c, visit);
    }
}

std::vector<QByteArray> messagePaths(const QString& root)
{
    std::vector<QByteArray> paths;
    forEachMessage(openFileStore(root)->GetFirstFolder(),
                   [&paths](const OEMessagePtr& m) { paths.push_back(static_cast<FileMessage&>(*m).location().path); });
    return paths;
}

// Seconds to read every file's bytes once, best of three (the page cache is warm after the first).
double rawReadSeconds(const std::vector<QByteArray>& paths)
{
    // One 1 MiB buffer kept across calls; the bytes are thrown away, and each file is read until
    // read returns 0 at its end or -1 on error.
    static std::vector<char> buffer(1 << 20);
    // Starts far above any real time, so the first round always replaces it.
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (const QByteArray& path : paths) {
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) { }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void readFields(benchmark::State& state, bool withHtml)
{
    const QString root = benchStore();
    const std::vector<QByteArray> paths = messagePaths(root);
    // The raw baseline is measured once, before the timed iterations.
    const double raw = rawReadSeconds(paths);
    std::int64_t messages = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Opening the store is inside the timed span, so each iteration pays for it.
        forEachMessage(openFileStore(root)->GetFirstFolder(), [&](const OEMessagePtr& m) {
            // A message whose fields fail to read is skipped but still counted below, so
            // msgs_per_s counts every message visited, read or not.
            try {
                benchmark::DoNotOptimize(m->GetSubject());
                benchmark::DoNotOptimize(m->GetBody(102400));
                benchmark::DoNotOptimize(m->GetDisplayTo());
                benchmark::DoNotOptimize(m->GetDisplayFrom());
                benchmark::DoNotOptimize(m->GetSize());
                benchmark::DoNotOptimize(m->GetCreationTime());
                if (withHtml) {
                    benchmark::DoNotOptimize(m->GetHTMLBody());
                }
            } catch (const StoreError&) {
            } catch (const MessageError&) {
            }
            ++messages;
        });
        // Own wall-clock total, from which perRun and times_raw_read are derived.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double perRun = seconds / static_cast<double>(state.iterations());
    state.counters["messages"] = static_cast<double>(paths.size());
    // kIsRate divides the count summed over all iterations by the elapsed time, giving messages
    // per second.
    state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    state.counters["raw_msgs_per_s"] = static_cast<double>(paths.size()) / raw;
    // For example, 0.5 s per pass against a 0.05 s raw read gives 10.
    state.counters["times_raw_read"] = perRun / raw; // how many plain reads of the files one parse pass costs
}

void BM_KeyFields(benchmark::State& state)
{
    readFields(state, false);
}

void BM_AllFieldsWithHtml(benchmark::State& state)
{
    readFields(state, true);
}

} // namespace

// Real time is reported, so time blocked in file reads counts too.
BENCHMARK(BM_KeyFields)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllFieldsWithHtml)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
