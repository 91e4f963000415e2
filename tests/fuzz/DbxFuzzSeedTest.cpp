#include "tests/store/dbx/HostileDbx.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Replays a valid file and every hostile one through the .dbx fuzz entry point in the normal build and under the
// sanitizers.
TEST(DbxFuzzSeeds, EveryInputReadsWithoutCrashing)
{
    const std::vector<velmora::dbx::test::HostileDbx> inputs = velmora::dbx::test::hostileDbxFiles();
    ASSERT_FALSE(inputs.empty());
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.bytes.constData()),
                                         static_cast<std::size_t>(input.bytes.size())),
                  0);
    }
}

} // namespace
