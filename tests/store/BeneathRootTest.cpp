/*
 * Checks openDirectoryBeneath, which opens a path relative to a store's root descriptor, in both
 * of its ways. The fixture holds a real nested folder, a symbolic link leading out of the store, a
 * link to a folder inside it, and a plain file. Each case gives either an empty reason, meaning
 * the folder was reached, or the exact reason text, which both ways must produce word for word.
 */
#include "store/file/BeneathRoot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

// Turns a path into bytes in the file-name encoding QFile uses, as the system calls need.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

// Both ways of reaching a folder (openat2 where the kernel has it, one name at a time elsewhere) refuse the same
// paths with the same reasons.
TEST(BeneathRoot, ReachesOnlyRealFoldersBelowTheRoot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/store/a/cur")));
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/outside/cur")));
    ASSERT_EQ(::symlink(native(dir.path() + QStringLiteral("/outside")).constData(),
                        native(dir.path() + QStringLiteral("/store/link")).constData()),
              0);
    // This relative link points to a folder inside the store, yet it is refused just like the one
    // leading out: any link on the way fails, not only one that escapes.
    ASSERT_EQ(::symlink("a", native(dir.path() + QStringLiteral("/store/inner")).constData()), 0);
    QFile file(dir.path() + QStringLiteral("/store/a/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Every case path is resolved beneath this descriptor, so the empty path reaches the root
    // itself.
    const int root = ::open(native(dir.path() + QStringLiteral("/store")).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root, 0);

    const struct
    {
        const char* path;
        const char* reason; // empty: reached
    } cases[] = {
        { "", "" },
        { "a", "" },
        { "a/cur", "" },
        { "link", "a symbolic link is on the way to link; it is not followed" },
        { "link/cur", "a symbolic link is on the way to link; it is not followed" },
        { "inner/cur", "a symbolic link is on the way to inner; it is not followed" },
        { "../store/a", "../store/a leads out of the store" },
        { "a/../../outside", "a/../../outside leads out of the store" },
        { "/tmp", "/tmp leads out of the store" },
        { "a/file", "a/file is not a folder (or something on the way is not)" },
        { "missing", "cannot open missing: No such file or directory" },
    };
    for (const BeneathWay way : { BeneathWay::Best, BeneathWay::StepByStep }) {
        for (const auto& c : cases) {
            QString reason;
            const UniqueFd fd = openDirectoryBeneath(root, QByteArray(c.path), reason, way);
            // Validity and reason must agree: an empty reason goes with a valid descriptor, and
            // every failure fills in the reason.
            EXPECT_EQ(fd.valid(), QByteArray(c.reason).isEmpty()) << c.path;
            EXPECT_EQ(reason, QString::fromUtf8(c.reason)) << c.path;
        }
    }
    ::close(root);
}
