// A folder's scan begun ahead of its walk (while another folder is walked) is taken only while the file is still
// the one it read; whatever happened to the file in between, the walk lists what the file holds when it begins.
#include "../FileStoreTestSupport.h"
#include "store/mbox/MboxStore.h"

#include <cstdio>

using namespace velmora;
using namespace velmora::test;

namespace {

QByteArray mboxOf(const QStringList& subjects)
{
    QByteArray bytes;
    for (const QString& subject : subjects) {
        bytes += "From sender@example.org Mon Jan  1 00:00:00 2024\nFrom: sender@example.org\nSubject: "
            + subject.toUtf8() + "\n\nThe body of " + subject.toUtf8() + ".\n\n";
    }
    return bytes;
}

void write(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    ASSERT_TRUE(file.open(mode));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList subjectsOf(IOEFolder& folder)
{
    QStringList out;
    for (OEMessagePtr message = folder.GetFirstMessage(); message; message = folder.GetNextMessage()) {
        out << message->GetSubject();
    }
    return out;
}

struct Change
{
    const char* name;
    std::function<void(const QString& path)> apply;
    QStringList expected; // the subjects the walk lists; empty when the folder is reported unreadable or gone
};

} // namespace

TEST(MboxScanAhead, TheWalkListsWhatTheFileHoldsWhenItBegins)
{
    const QStringList original { "One", "Two", "Three" };
    const std::vector<Change> changes {
        { "untouched", [](const QString&) {}, original },
        { "a message appended",
          [](const QString& path) { write(path, mboxOf({ "Four" }), QIODevice::Append); },
          { "One", "Two", "Three", "Four" } },
        { "another file renamed over it",
          [](const QString& path) {
              write(path + QStringLiteral(".new"), mboxOf({ "Six", "Ten", "Owl" }));
              ASSERT_EQ(std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                                    QFile::encodeName(path).constData()),
                        0);
          },
          { "Six", "Ten", "Owl" } },
        { "removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }, {} },
        { "made unreadable", [](const QString& path) { write(path, "Subject: x\n\nno separator line\n"); }, {} },
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString inbox = dir.filePath(QStringLiteral("Inbox"));
        const QString sent = dir.filePath(QStringLiteral("Sent"));
        write(inbox, mboxOf(original));
        write(sent, mboxOf({ "Kept" }));
        const QByteArray sentBytes = readAll(sent);
        {
            const auto store = MboxStore::open(dir.path());
            const OEFolderPtr folder = child(store->GetFirstFolder(), QStringLiteral("Inbox"));
            const OEFolderPtr other = child(store->GetFirstFolder(), QStringLiteral("Sent"));
            ASSERT_TRUE(folder && other);

            folder->PrepareWalk();
            change.apply(inbox);
            if (change.expected.isEmpty()) {
                EXPECT_THROW(folder->GetMessageCount(), StoreError);
            } else {
                EXPECT_EQ(subjectsOf(*folder), change.expected);
                EXPECT_EQ(folder->GetMessageCount(), change.expected.size());
            }
            // Nothing to do for a folder read already; and a store closed while a scan runs ahead waits for it.
            folder->PrepareWalk();
            other->PrepareWalk();
        }
        EXPECT_EQ(readAll(sent), sentBytes); // a scan only reads
    }
}
