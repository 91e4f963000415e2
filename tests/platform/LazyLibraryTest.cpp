#include "platform/LazyLibrary.h"
#include "platform/CodeLocation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>

using namespace velmora;
using testing::HasSubstr;

namespace {

// The loader's own words for `soname`, to find in ours.
std::string loaderReason(const char* soname)
{
    EXPECT_EQ(dlopen(soname, RTLD_NOW | RTLD_LOCAL), nullptr);
    const char* reason = dlerror();
    return reason != nullptr ? reason : "";
}

TEST(LazyLibraryTest, ResolvesTheRealFunction)
{
    LazyLibrary library("libm.so.6");
    ASSERT_TRUE(library.open()) << library.error();
    EXPECT_TRUE(library.error().empty());
    double (*cosine)(double) = nullptr;
    std::string error;
    ASSERT_TRUE(library.resolve(cosine, "cos", error)) << error;
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_TRUE(error.empty());
}

TEST(LazyLibraryTest, MissingLibraryOrSymbolNamesItAndTheLoadersReason)
{
    LazyLibrary absent(VELMORA_ABSENT_SONAME);
    EXPECT_FALSE(absent.open());
    EXPECT_THAT(absent.error(), HasSubstr(std::string("Cannot load ") + VELMORA_ABSENT_SONAME));
    EXPECT_THAT(absent.error(), HasSubstr(loaderReason(VELMORA_ABSENT_SONAME)));
    // Asking again gives the same answer, and a symbol of it the same reason.
    EXPECT_FALSE(absent.open());
    void (*function)() = nullptr;
    std::string error;
    EXPECT_FALSE(absent.resolve(function, "cos", error));
    EXPECT_EQ(function, nullptr);
    EXPECT_EQ(error, absent.error());

    LazyLibrary math("libm.so.6");
    ASSERT_TRUE(math.open()) << math.error();
    EXPECT_FALSE(math.resolve(function, "velmora_no_such_function", error));
    EXPECT_EQ(function, nullptr);
    EXPECT_THAT(error, HasSubstr("libm.so.6 has no symbol velmora_no_such_function"));
}

__attribute__((noinline)) int locatedFunction()
{
    return 42;
}

// This program's CodeLocation looks for libdw under a name no system has: a run without libdw.
TEST(LazyLibraryTest, WithoutLibdwCodeHasNoLocation)
{
    ASSERT_EQ(locatedFunction(), 42);
    for (int attempt = 0; attempt < 2; ++attempt) { // the second after a failed first
        const CodeLocation location = locateCode(reinterpret_cast<std::uintptr_t>(&locatedFunction));
        EXPECT_EQ(location.address, 0u);
        EXPECT_TRUE(location.unitName.empty());
        EXPECT_TRUE(location.procedureName.empty());
        EXPECT_TRUE(location.sourceName.empty());
        EXPECT_EQ(location.line, 0);
    }
}

} // namespace
