#include "store/imap/ImapStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace velmora;
using testing::HasSubstr;

namespace {

// This program's IMAP store opens libetpan under a name no system has: a run on a system without libetpan.
// Opening a store fails before any connection is tried, for every kind of connection, and says why.
TEST(WithoutLibetpanTest, OpeningAStoreFailsNamingTheLibrary)
{
    ASSERT_EQ(dlopen(VELMORA_LIBETPAN_SONAME, RTLD_NOW | RTLD_LOCAL), nullptr);
    const std::string reason = dlerror();
    for (const ImapSecurity security : { ImapSecurity::Tls, ImapSecurity::StartTls, ImapSecurity::None }) {
        ImapLocation location;
        location.user = QStringLiteral("ann");
        location.host = QStringLiteral("127.0.0.1");
        location.port = 1;
        location.security = security;
        try {
            ImapStore::open(location, "password");
            ADD_FAILURE() << "the store opened without libetpan";
        } catch (const ImapError& error) {
            EXPECT_THAT(error.what(), HasSubstr("IMAP is not available"));
            EXPECT_THAT(error.what(), HasSubstr(std::string("Cannot load ") + VELMORA_LIBETPAN_SONAME));
            EXPECT_THAT(error.what(), HasSubstr(reason));
            EXPECT_FALSE(error.connectionLost());
        }
    }
}

} // namespace
