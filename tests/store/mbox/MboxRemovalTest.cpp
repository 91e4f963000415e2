/*
 * Tests removal from an mbox store against a Python reading of the same files. Every test starts
 * from the fixture's store: an Inbox of five messages, listed through a freshly opened MboxStore.
 * It then removes through DeleteMessages or Delete, with a second argument of 1 to remove outright
 * and 0 to move into Trash. Results are checked three ways: against what Python reads, against the
 * original bytes, and against a digest of every file in the store. The refusal tests check that
 * locks, outside changes, a symbolic link, a recovery file or a failed append leave every file as
 * it was. openAndList must run again after the tests write files behind the store, so that
 * `listed` and its identifiers match the files.
 */
#include "MboxTestSupport.h"

#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// A Thunderbird-like store: Inbox with five messages (bodies with "From " lines Python quotes), its summary file,
// and a second mbox that no removal may touch.
class MboxRemoval : public ::testing::Test
{
protected:
    MboxRemoval()
    {
        for (int i = 0; i < 5; ++i) {
            QByteArray body = "Text of message " + QByteArray::number(i) + ".\n";
            // Only messages 0, 2 and 4 get a body line starting with "From ", which must be quoted
            // in the file and read back unquoted.
            if (i % 2 == 0) {
                body += "\nFrom here a line Python quotes.\n";
            }
            // The separator's minute is 40 + i, so each of the five separators differs.
            written.push_back({ "sender@example.org Thu Nov 29 20:4" + QByteArray::number(i) + ":03 2001",
                                numberedMessage(i, "Subject " + QByteArray::number(i), body) });
        }
        oracleWrite(inboxPath(), written);
        oracleWrite(root() + QStringLiteral("/Other"), { { {}, simpleMessage("Untouched") } });
        // The summary content is checked later under its set-aside name, Inbox.msf.velmora-old.
        writeFile(root(), QStringLiteral("Inbox.msf"), "summary\n");
        // Both snapshots are taken before any store is opened, so every test compares against the
        // file exactly as the oracle wrote it.
        original = readAll(inboxPath());
        python = oracleRead(inboxPath());
        openAndList();
    }

    QString root() const { return dir.path(); }
    QString inboxPath() const { return root() + QStringLiteral("/Inbox"); }

    void openAndList()
    {
        // Reopens rather than reusing the old store, so the new listing reflects files written
        // since.
        store = MboxStore::open(root());
        inbox = childNamed(store->GetFirstFolder(), QStringLiteral("Inbox"));
        ASSERT_NE(inbox, nullptr);
        listed = messagesOf(inbox);
        ASSERT_EQ(listed.size(), 5U);
    }

    // The indexes are positions in `listed` as of the last openAndList, not in the current file:
    // after a removal, index 1 may name a message that is gone.
    std::vector<OEId> idsOf(std::initializer_list<int> indexes) const
    {
        std::vector<OEId> ids;
        for (const int i : indexes) {
            ids.push_back(listed[static_cast<std::size_t>(i)]->GetID());
        }
        return ids;
    }

    // What Python read from the original file, but the messages `removed`.
    std::vector<OracleMessage> pythonExcept(std::initializer_list<int> removed) const
    {
        std::vector<OracleMessage> kept;
        // The indexes in `removed` are positions in the original Python reading, so pythonExcept({
        // 1, 3 }) keeps python[0], python[2] and python[4].
        for (int i = 0; i < int(python.size()); ++i) {
            if (std::find(removed.begin(), removed.end(), i) == removed.end()) {
                kept.push_back(python[static_cast<std::size_t>(i)]);
            }
        }
        return kept;
    }

    // The original file's bytes of the messages not removed, each from its separator line through its blank line.
    QByteArray originalExcept(std::initializer_list<int> removed) const
    {
        QList<qsizetype> starts;
        // The first message starts at 0. Each later one starts two bytes past the "\n\n" before
        // its separator, so a message's slice ends with its blank line. If "\n\nFrom sender" is
        // found at 118, the next message starts at 120. The loop ends when indexOf returns -1. The
        // quoted "From here" lines never match because their text differs.
        for (qsizetype at = 0; at >= 0; at = original.indexOf("\n\nFrom sender", at + 1)) {
            starts << (starts.isEmpty() ? 0 : at + 2);
        }
        starts << original.size();
        QByteArray kept;
        // One slice per pair of neighbouring starts: six starts, including original.size(), give
        // five messages.
        for (int i = 0; i + 1 < starts.size(); ++i) {
            if (std::find(removed.begin(), removed.end(), i) == removed.end()) {
                kept += original.mid(starts[i], starts[i + 1] - starts[i]);
            }
        }
        return kept;
    }

    // An empty reasonPart is contained in every reason, so by default only the state is checked.
    // An empty outcome list passes vacuously.
    static void expectAll(const std::vector<RemovalOutcome>& outcomes, RemovalOutcome::State state,
                          const QString& reasonPart = {})
    {
        for (const RemovalOutcome& outcome : outcomes) {
            EXPECT_EQ(outcome.state, state) << outcome.reason.toStdString();
            EXPECT_TRUE(outcome.reason.contains(reasonPart))
                << outcome.reason.toStdString() << " lacks " << reasonPart.toStdString();
        }
    }

    QTemporaryDir dir;
    std::vector<OracleMessage> written;
    QByteArray original;
    std::vector<OracleMessage> python; // the messages of the original file as Python reads them
    std::shared_ptr<MboxStore> store;
    OEFolderPtr inbox;
    std::vector<OEMessagePtr> listed;
};

} // namespace

TEST_F(MboxRemoval, LeavesExactlyTheKeptMessagesByteForByte)
{
    // The digest of the whole directory taken beforehand lets the test prove that only the Inbox
    // and its summary changed.
    const std::map<QString, QByteArray> before = treeDigest(root());
    const OEId folderId = inbox->GetID();
    // The identifiers are taken before the removal, since the kept messages must still carry them
    // afterwards.
    const std::vector<OEId> keptIds = idsOf({ 0, 2, 4 });
    expectAll(inbox->DeleteMessages(idsOf({ 1, 3 }), 1), RemovalOutcome::State::Removed);

    EXPECT_EQ(oracleRead(inboxPath()), pythonExcept({ 1, 3 }));
    EXPECT_EQ(readAll(inboxPath()), originalExcept({ 1, 3 }));
    // The summary is set aside for Thunderbird to rebuild; nothing else in the store changed or was left behind.
    std::map<QString, QByteArray> after = treeDigest(root());
    EXPECT_EQ(after.at(QStringLiteral("Inbox.msf.velmora-old")), before.at(QStringLiteral("Inbox.msf")));
    // Inbox.msf is erased from both maps, so the test does not depend on whether a new summary
    // exists after the rewrite.
    for (const char* changed : { "Inbox", "Inbox.msf", "Inbox.msf.velmora-old" }) {
        after.erase(QLatin1String(changed));
    }
    std::map<QString, QByteArray> untouched = before;
    untouched.erase(QStringLiteral("Inbox"));
    untouched.erase(QStringLiteral("Inbox.msf"));
    EXPECT_EQ(after, untouched);

    // The kept messages keep their identifiers and read as before; the folder keeps its identifier.
    const std::vector<OEMessagePtr> now = messagesOf(store->GetFolder(folderId));
    ASSERT_EQ(now.size(), 3U);
    for (std::size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i]->GetID(), keptIds[i]);
        // The kept messages are the originals 0, 2 and 4, so position i carries "Subject 2i".
        EXPECT_EQ(now[i]->GetSubject(), QStringLiteral("Subject %1").arg(i * 2));
        EXPECT_TRUE(now[i]->StillPresent());
    }
    // A freshly opened store gives the folder the same identifier, so it does not depend on the
    // store instance.
    EXPECT_EQ(childNamed(MboxStore::open(root())->GetFirstFolder(), QStringLiteral("Inbox"))->GetID(), folderId);

    // One message at a time through Delete, and the first and last message of the file.
    now.front()->Delete(1);
    // After 0 and 4 go as well, only message 2 remains. Deleting message 4 a second time must
    // throw.
    now.back()->Delete(1);
    EXPECT_EQ(oracleRead(inboxPath()), pythonExcept({ 0, 1, 3, 4 }));
    EXPECT_THROW(now.back()->Delete(1), StoreError);
}

TEST_F(MboxRemoval, NothingTickedLeavesTheFileByteForByte)
{
    struct stat before = {};
    ::stat(QFile::encodeName(inboxPath()).constData(), &before);
    // Three calls that must not touch the file: an empty list gives no outcomes at all, and an
    // unknown identifier fails.
    EXPECT_TRUE(inbox->DeleteMessages({}, 1).empty());
    expectAll(inbox->DeleteMessages({ 999999 }, 1), RemovalOutcome::State::Failed, QStringLiteral("no longer exists"));
    // A third argument that returns true at once stops the work before it starts, so every outcome
    // is NotTried.
    expectAll(inbox->DeleteMessages(idsOf({ 1 }), 1, [] { return true; }), RemovalOutcome::State::NotTried);
    struct stat after = {};
    ::stat(QFile::encodeName(inboxPath()).constData(), &after);
    EXPECT_EQ(readAll(inboxPath()), original);
    // sameVersion compares the stat data from before and after. The summary is not set aside
    // either.
    EXPECT_TRUE(sameVersion(before, after));
    EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/Inbox.msf")));
}

TEST_F(MboxRemoval, MovingAppendsToTrashMadeWhenMissing)
{
    expectAll(inbox->DeleteMessages(idsOf({ 0, 3 }), 0), RemovalOutcome::State::Removed);
    EXPECT_EQ(oracleRead(inboxPath()), pythonExcept({ 0, 3 }));
    // Trash did not exist before. It is created, and the moved messages arrive in their original
    // order.
    EXPECT_EQ(oracleRead(root() + QStringLiteral("/Trash")), (std::vector<OracleMessage> { python[0], python[3] }));

    // A Trash whose last line lacks its end gets one before the next message.
    QFile trash(root() + QStringLiteral("/Trash"));
    ASSERT_TRUE(trash.open(QIODevice::Append));
    // The hand-made message ends in "no newline" with no line end. The next move must supply one,
    // or its separator would join that line.
    trash.write("From x Thu Nov 29 20:42:03 2001\nSubject: hand-made\n\nno newline");
    trash.close();
    const std::vector<OEMessagePtr> left = messagesOf(inbox);
    // After 0 and 3 were moved, the listing holds 1, 2 and 4, so left[1] is message 2, which lands
    // after the hand-made one.
    expectAll(inbox->DeleteMessages({ left[1]->GetID() }, 0), RemovalOutcome::State::Removed);
    const std::vector<OracleMessage> inTrash = oracleRead(root() + QStringLiteral("/Trash"));
    ASSERT_EQ(inTrash.size(), 4U);
    EXPECT_EQ(inTrash[2].raw, QByteArray("Subject: hand-made\n\nno newline\n"));
    EXPECT_EQ(inTrash[3], python[2]);

    // What is in Trash stays there when moved again.
    const OEFolderPtr trashFolder = childNamed(store->GetFirstFolder(), QStringLiteral("Trash"));
    ASSERT_NE(trashFolder, nullptr);
    const std::vector<OEMessagePtr> trashed = messagesOf(trashFolder);
    // Moving a message that is already in Trash is refused rather than appending it to itself.
    expectAll(trashFolder->DeleteMessages({ trashed[0]->GetID() }, 0), RemovalOutcome::State::Failed,
              QStringLiteral("in Trash already"));
}

// A move that fails partway (here the file size limit stops the append into Trash, as a full disk would) leaves
// Trash byte for byte as it was, and the Inbox too.
TEST_F(MboxRemoval, AMoveThatFailsLeavesTrashAsItWas)
{
    std::vector<OracleMessage> old;
    for (int i = 0; i < 20; ++i) {
        // Twenty older messages make Trash larger than the Inbox. A limit just above Trash's size
        // then stops only the append, not the Inbox rewrite.
        old.push_back({ {}, numberedMessage(100 + i, "Removed before", "An older message in Trash.\n") });
    }
    const QString trashPath = root() + QStringLiteral("/Trash");
    oracleWrite(trashPath, old);
    // The listing is rebuilt so the store sees the Trash that was just written.
    openAndList();
    const QByteArray trashBefore = readAll(trashPath);
    ASSERT_GT(trashBefore.size(), original.size()); // the limit below leaves the Inbox's rewrite alone

    struct rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Trash may grow by only 60 bytes, far less than messages 0 and 3 together.
    limited.rlim_cur = rlim_t(trashBefore.size() + 60);
    // With SIGXFSZ ignored, writing past the limit fails with an error instead of killing the test
    // process. Both the limit and the handler are restored right after the call.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::vector<RemovalOutcome> outcomes = inbox->DeleteMessages(idsOf({ 0, 3 }), 0);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    expectAll(outcomes, RemovalOutcome::State::Failed);
    EXPECT_EQ(readAll(trashPath), trashBefore);
    EXPECT_EQ(readAll(inboxPath()), original);
    // No temporary or recovery file is left behind, hidden ones included.
    EXPECT_TRUE(QDir(root()).entryList({ QStringLiteral("*velmora*") }, QDir::Files | QDir::Hidden).isEmpty());
}

// A dot-lock whose process is gone, or that nobody touched for five minutes, is broken (a crash of ours or of another
// program must not lock the mbox for good); a fresh lock of a running process is respected.
TEST_F(MboxRemoval, StaleDotLocksAreBrokenAndLiveOnesRespected)
{
    // The child exits at once, and waitpid reaps it, so its pid names no running process.
    const pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);

    const struct
    {
        const char* name;
        QByteArray content;
        qint64 ageSeconds;
        bool broken;
    } cases[] = {
        { "its process ended", QByteArray::number(ended) + "\n", 0, true },
        { "untouched for ten minutes", "1\n", 600, true },
        { "a running process's", "1\n", 0, false },
        { "empty and fresh", "", 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each broken lock costs the Inbox one message, so the listing is refreshed every round.
        const std::vector<OEMessagePtr> now = messagesOf(inbox);
        ASSERT_FALSE(now.empty());
        const QString lockPath = inboxPath() + QStringLiteral(".lock");
        writeFile(root(), QStringLiteral("Inbox.lock"), c.content);
        if (c.ageSeconds > 0) {
            // Sets both access and modification time to ten minutes ago, past the five-minute
            // limit.
            const struct timeval old[2]
                = { { ::time(nullptr) - c.ageSeconds, 0 }, { ::time(nullptr) - c.ageSeconds, 0 } };
            ASSERT_EQ(::utimes(QFile::encodeName(lockPath).constData(), old), 0);
        }
        const std::vector<RemovalOutcome> outcomes = inbox->DeleteMessages({ now[0]->GetID() }, 1);
        ASSERT_EQ(outcomes.size(), 1U);
        if (c.broken) {
            EXPECT_EQ(outcomes[0].state, RemovalOutcome::State::Removed) << outcomes[0].reason.toStdString();
            EXPECT_FALSE(QFile::exists(lockPath));
        } else {
            EXPECT_EQ(outcomes[0].state, RemovalOutcome::State::Failed);
            EXPECT_TRUE(outcomes[0].reason.contains(QStringLiteral("locked by another program")))
                << outcomes[0].reason.toStdString();
            EXPECT_EQ(readAll(lockPath), c.content);
            // The test removes a respected lock itself, so the next case starts unlocked.
            QFile::remove(lockPath);
        }
    }
}

// A removal that stopped while it copied its new content into the mbox leaves the recovery file: until the user has
// put the right file in place, the folder is neither searched nor rewritten, and both files stay as they are.
TEST_F(MboxRemoval, AnUnfinishedRewriteKeepsTheFolderFromSearchAndRemoval)
{
    // The recovery file exists before the store is opened, as a stopped rewrite would leave it.
    writeFile(root(), QStringLiteral("Inbox.velmora-recovery"), "From x Thu Nov 29 20:42:03 2001\n\nnew content\n");
    const QByteArray recovery = readAll(inboxPath() + QStringLiteral(".velmora-recovery"));
    const auto reopened = MboxStore::open(root());
    const OEFolderPtr folder = childNamed(reopened->GetFirstFolder(), QStringLiteral("Inbox"));
    ASSERT_NE(folder, nullptr);
    try {
        folder->GetFirstMessage();
        ADD_FAILURE() << "the folder was searched";
    } catch (const StoreError& error) {
        EXPECT_TRUE(QByteArray(error.what()).contains("Inbox.velmora-recovery")) << error.what();
    }
    // The fixture's store, opened before the recovery file existed, must refuse too, so the check
    // happens at removal time.
    expectAll(inbox->DeleteMessages(idsOf({ 0 }), 1), RemovalOutcome::State::Failed,
              QStringLiteral("an earlier removal stopped"));
    EXPECT_EQ(readAll(inboxPath()), original);
    EXPECT_EQ(readAll(inboxPath() + QStringLiteral(".velmora-recovery")), recovery);
}

TEST_F(MboxRemoval, RefusesWhenLockedOrChangedAndChangesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> tearDown;
        const char* reason;
    };
    // `holder` is shared between a case's setUp and its tearDown, which closes the descriptor and
    // so drops the lock.
    int holder = -1;
    const QByteArray inboxNative = QFile::encodeName(inboxPath());
    const auto holdWith = [&](const std::function<void(int)>& lock) {
        // A separate open makes the lock belong to another open file description, so it conflicts
        // with the store's own opens even within this process.
        holder = ::open(inboxNative.constData(), O_RDWR | O_CLOEXEC);
        lock(holder);
    };
    const Case cases[] = {
        { "a dot-lock of a running process", [&] { writeFile(root(), QStringLiteral("Inbox.lock"), "1\n"); },
          [&] { QFile::remove(root() + QStringLiteral("/Inbox.lock")); }, "Inbox.lock exists" },
        { "an fcntl lock",
          [&] {
              holdWith([](int fd) {
                  struct flock range = {};
                  // A read lock of the whole file (l_start and l_len both zero) is enough to block
                  // a writer. An OFD lock is used because a classic POSIX lock never conflicts
                  // with locks of its own process.
                  range.l_type = F_RDLCK;
                  range.l_whence = SEEK_SET;
                  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &range), 0);
              });
          },
          [&] { ::close(holder); }, "fcntl lock" },
        { "an flock", [&] { holdWith([](int fd) { ASSERT_EQ(::flock(fd, LOCK_SH), 0); }); }, [&] { ::close(holder); },
          "(flock)" },
        { "mail appended",
          [&] {
              oracleWrite(inboxPath(), { { {}, simpleMessage("New mail") } });
          },
          {},
          "changed since the search" },
        { "an edit of the same size and time",
          [&] {
              struct stat info = {};
              ::stat(inboxNative.constData(), &info);
              QByteArray bytes = readAll(inboxPath());
              // The replacement has the same length, and the times are then put back, so size and
              // modification time match while the content differs.
              bytes.replace("Text of message 4", "Text of massage 4");
              writeFile(root(), QStringLiteral("Inbox"), bytes);
              const struct timespec times[2] = { info.st_atim, info.st_mtim };
              ::utimensat(AT_FDCWD, inboxNative.constData(), times, 0);
          },
          {},
          "changed since the search" },
        { "a symbolic link in its place",
          [&] {
              // The real file survives under another name. Only the path now resolves through a
              // link, and that must be refused.
              QFile::rename(inboxPath(), root() + QStringLiteral("/Elsewhere"));
              ASSERT_EQ(::symlink("Elsewhere", inboxNative.constData()), 0);
          },
          {},
          "symbolic link" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh directory holding only the Inbox: no Other, no summary and
        // no lock left by the case before.
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(root()));
        oracleWrite(inboxPath(), written);
        original = readAll(inboxPath());
        openAndList();
        c.setUp();
        const std::map<QString, QByteArray> before = treeDigest(root());
        expectAll(inbox->DeleteMessages(idsOf({ 1, 2 }), 1), RemovalOutcome::State::Failed, QLatin1String(c.reason));
        // Both a removal and a move must fail for the same reason, and the digest shows that
        // neither touched any file.
        expectAll(inbox->DeleteMessages(idsOf({ 3 }), 0), RemovalOutcome::State::Failed, QLatin1String(c.reason));
        EXPECT_EQ(treeDigest(root()), before);
        // Cases without a tearDown leave their changes for the next round's dir.remove to clear.
        if (c.tearDown) {
            c.tearDown();
        }
    }
}

TEST_F(MboxRemoval, SurvivorsAndTheOneRemovalAtATime)
{
    EXPECT_TRUE(listed[0]->StillPresent());
    // A message still counts as present after mail is appended behind it.
    oracleWrite(inboxPath(), { { {}, simpleMessage("Appended later") } });
    EXPECT_TRUE(listed[0]->StillPresent()) << "new mail after it does not move it";

    std::unique_ptr<RemovalLock> held = store->LockForRemoval();
    try {
        // A second store on the same root cannot take the removal lock while the first holds it.
        MboxStore::open(root())->LockForRemoval();
        ADD_FAILURE() << "a second removal was let in";
    } catch (const StoreError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), removalRunningText());
    }
    held.reset(); // the file below lies inside this store: its removal would be refused while this one runs

    // A store that is one mbox file locks that file, and still removes from it itself, also after a rewrite.
    const QString single = root() + QStringLiteral("/single.mbox");
    oracleWrite(single, written);
    const auto fileStore = MboxStore::open(single);
    const std::vector<OEMessagePtr> messages = messagesOf(fileStore->GetFirstFolder());
    // The lock held on the single file does not stop this store's own removals. The second one, by
    // an identifier taken before the first rewrite, still succeeds.
    const std::unique_ptr<RemovalLock> fileLock = fileStore->LockForRemoval();
    expectAll(fileStore->GetFirstFolder()->DeleteMessages({ messages[1]->GetID() }, 1), RemovalOutcome::State::Removed);
    EXPECT_THROW(MboxStore::open(single)->LockForRemoval(), StoreError);
    expectAll(fileStore->GetFirstFolder()->DeleteMessages({ messages[2]->GetID() }, 1), RemovalOutcome::State::Removed);
    // The single file was written from the same messages as the Inbox, so the Python reading of
    // the original serves as its expected result.
    EXPECT_EQ(oracleRead(single), pythonExcept({ 1, 2 }));
}
