// Key building and indexing throughput, against hashing the same bytes with a fast non-cryptographic hash.
#include "detection/KeyIndex.h"
#include "detection/SearchString.h"
#include "store/memory/MemoryStore.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

#include <functional>
#include <string_view>

using namespace velmora;

namespace {

constexpr int kMessages = 2000;
// Characters per body, counted in UTF-16 code units, so setBytes counts 8000 bytes for each body.
constexpr int kBodyChars = 4000;

// Bodies of realistic length, one in ten repeated, in plain ASCII or in Cyrillic and CJK text.
std::vector<QString> makeBodies(bool ascii)
{
    // A fixed seed makes every call produce the same bodies, so the key benchmark and the hash
    // benchmark for one alphabet work on identical input.
    QRandomGenerator random(7);
    const QString letters = ascii ? QStringLiteral("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ.,;:0123456789 ")
                                  : QString::fromUtf8("абвгдеёжзийклмнопрстуфхцчшщьыэюя 日本語の文字列です。 ");
    std::vector<QString> bodies;
    for (int i = 0; i < kMessages; ++i) {
        // The loop makes 2000 messages, and every tenth one repeats an earlier body, so 200 are
        // copies and 1800 are freshly drawn.
        if (i % 10 == 9) {
            // Copies the body at index i/2, which always exists already: i = 9 repeats body 4, and
            // i = 19 repeats body 9, which is itself a copy of body 4.
            bodies.push_back(bodies[static_cast<std::size_t>(i) / 2]);
            continue;
        }
        // Left uninitialized because the loop below overwrites every character.
        QString body(kBodyChars, Qt::Uninitialized);
        for (QChar& ch : body) {
            ch = letters[random.bounded(letters.size())];
        }
        bodies.push_back(body);
    }
    return bodies;
}

void setBytes(benchmark::State& state, const std::vector<QString>& bodies)
{
    std::int64_t bytes = 0;
    for (const QString& body : bodies) {
        // Two bytes per UTF-16 code unit: 2000 bodies of 4000 units give 16,000,000 bytes per
        // iteration, the same bytes plainHash feeds to the hash.
        bytes += body.size() * 2;
    }
    // Totals are multiplied by the iteration count so the framework can report bytes and items per
    // second.
    state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
    state.SetItemsProcessed(static_cast<std::int64_t>(bodies.size()) * static_cast<std::int64_t>(state.iterations()));
}

void keyAndIndex(benchmark::State& state, bool ascii)
{
    // The store and its messages are built once, outside the timed loop, so only key building and
    // indexing are measured.
    const auto bodies = makeBodies(ascii);
    auto store = MemoryStore::create();
    std::vector<OEMessagePtr> messages;
    for (const QString& body : bodies) {
        messages.push_back(store->messageHandle(
            store->addMessage(store->rootId(), { .subject = QStringLiteral("Re: x"), .body = body })));
    }
    const KeyCollator collator;
    KeyDigestMaker maker(collator);
    const FieldTicks ticks;
    for (auto _ : state) {
        // A fresh index each iteration, so every pass starts empty and meets the repeated bodies
        // again instead of finding everything already present.
        KeyIndex index;
        int duplicates = 0;
        for (const auto& message : messages) {
            duplicates += index.addOrFind(maker.digest(BuildKey(*message, ticks)), message->GetID()) ? 1 : 0;
        }
        // Handing the sum to DoNotOptimize keeps the compiler from discarding the loop's work.
        benchmark::DoNotOptimize(duplicates);
    }
    setBytes(state, bodies);
}

void plainHash(benchmark::State& state, bool ascii)
{
    const auto bodies = makeBodies(ascii);
    for (auto _ : state) {
        std::size_t sum = 0;
        for (const QString& body : bodies) {
            // Hashes the raw UTF-16 storage viewed as bytes, so no conversion is timed, only the
            // hash itself.
            sum += std::hash<std::string_view> {}(std::string_view(reinterpret_cast<const char*>(body.utf16()),
                                                                   static_cast<std::size_t>(body.size()) * 2));
        }
        benchmark::DoNotOptimize(sum);
    }
    setBytes(state, bodies);
}

void BM_KeyAndIndexAscii(benchmark::State& state)
{
    keyAndIndex(state, true);
}
void BM_KeyAndIndexNonLatin(benchmark::State& state)
{
    keyAndIndex(state, false);
}
void BM_FastHashAscii(benchmark::State& state)
{
    plainHash(state, true);
}
void BM_FastHashNonLatin(benchmark::State& state)
{
    plainHash(state, false);
}

BENCHMARK(BM_KeyAndIndexAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastHashAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyAndIndexNonLatin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastHashNonLatin)->Unit(benchmark::kMillisecond);

// Prints the ratios of key building and indexing to plain hashing, measured in this run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The console output is printed first, then each run's adjusted real time is kept by
        // benchmark name for Finalize.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* kind : { "Ascii", "NonLatin" }) {
            // operator[] yields 0 for a benchmark that did not run, for instance one left out by a
            // filter, and the check below skips that pair; 40 ms against 4 ms prints 10.0x.
            const double key = m_times[std::string("BM_KeyAndIndex") + kind];
            const double hash = m_times[std::string("BM_FastHash") + kind];
            if (key > 0 && hash > 0) {
                std::printf("ratio key+index / fast hash (%s): %.1fx\n", kind, key / hash);
            }
        }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The custom reporter replaces the one BENCHMARK_MAIN would install, which is why main is
    // written out here.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
