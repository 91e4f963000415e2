#include "platform/LazyLibrary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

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

} // namespace
