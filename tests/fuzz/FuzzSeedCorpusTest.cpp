#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Replays the fuzzer's seeds and the hostile fixtures through the fuzz entry point in the normal build, so a
// crash the fuzzer once found stays fixed under the regular and sanitizer test runs. The message entry point
// returns non-zero when the direct reading and the MIME tree disagree on an input.
TEST(FuzzSeedCorpus, EveryInputReadsWithoutCrashing)
{
    int inputs = 0;
#ifdef VELMORA_FUZZ_MBOX
    // The mbox entry point also takes every single message, each a file that is not an mbox.
    const auto folders = { "mbox-seeds", "hostile-mbox", "hostile", "messages" };
#else
    const auto folders = { "fuzz-seeds", "hostile", "messages" };
#endif
    for (const char* folder : folders) {
        QDirIterator it(QStringLiteral(VELMORA_TEST_DATA "/") + QLatin1String(folder), QDir::Files);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            const QByteArray bytes = file.readAll();
            SCOPED_TRACE(file.fileName().toStdString());
            EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                             static_cast<std::size_t>(bytes.size())),
                      0);
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 10) << "the corpus folders are missing";
}

} // namespace
