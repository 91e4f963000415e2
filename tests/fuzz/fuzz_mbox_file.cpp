// Feeds one mbox file through the mbox store: the scan in parts against one pass, the folder listing, every field of
// every message, the survivor check, and a removal of every second message, which must leave exactly the other
// messages' bytes. Built as a libFuzzer target with clang (VELMORA_FUZZ) and linked into a GoogleTest that replays the
// mbox seeds in every build.
#include "store/mbox/MboxStore.h"

#include "message/MessageFileReader.h"

#include <QByteArray>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char g_root[] = "/tmp/velmora-fuzz-mbox-XXXXXX";

void removeFuzzStore()
{
    const std::string dir(g_root);
    for (const char* name : { "/Inbox", "/Inbox.lock", "/Inbox.msf.velmora-old" }) {
        ::unlink((dir + name).c_str());
    }
    ::rmdir(dir.c_str());
}

const char* fuzzStore()
{
    static const bool made = [] {
        if (!::mkdtemp(g_root)) {
            std::abort();
        }
        std::atexit(removeFuzzStore);
        return true;
    }();
    (void)made;
    return g_root;
}

void readEverything(const velmora::OEMessagePtr& message)
{
    try {
        message->GetSubject();
        message->GetBody(velmora::kDefaultBodyLimit);
        message->GetDisplayTo();
        message->GetDisplayFrom();
        message->GetSize();
        message->GetCreationTime();
        message->GetHTMLBody();
        message->GetInlinePart(QStringLiteral("part@fuzz"));
        message->StillPresent();
    } catch (const std::exception&) {
        // An unreadable message is a clear outcome (a StoreError, or the message reader's MessageError).
    }
}

QByteArray fileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = std::string(fuzzStore()) + "/Inbox";
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::abort();
        }
        file.write(input);
    }
    {
        // The scan in parts finds what one pass finds, wherever the parts begin.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::abort();
        }
        const velmora::MboxScan whole = velmora::scanMboxFileInParts(fd, 1);
        const velmora::MboxScan parts = velmora::scanMboxFileInParts(fd, 3);
        ::close(fd);
        bool same = whole.size == parts.size && whole.entries.size() == parts.entries.size()
            && whole.defect.has_value() == parts.defect.has_value()
            && (!whole.defect || whole.defect->offset == parts.defect->offset);
        for (std::size_t i = 0; same && !whole.defect && i < whole.entries.size(); ++i) {
            same = whole.entries[i].sameBytes(parts.entries[i]) && whole.entries[i].next == parts.entries[i].next;
        }
        if (!same) {
            std::abort();
        }
    }
    std::shared_ptr<velmora::MboxStore> store;
    try {
        store = velmora::MboxStore::open(QString::fromUtf8(fuzzStore()));
    } catch (const velmora::StoreError&) {
        return 0; // not an mbox: said so
    }
    const velmora::OEFolderPtr root = store->GetFirstFolder();
    const velmora::OEFolderPtr inbox = root->GetFirstChild();
    if (!inbox) {
        std::abort(); // it opened, so it holds the one mbox
    }
    std::vector<velmora::OEId> ids;
    try {
        for (velmora::OEMessagePtr m = inbox->GetFirstMessage(); m; m = inbox->GetNextMessage()) {
            readEverything(m);
            ids.push_back(m->GetID());
        }
    } catch (const std::exception&) {
        // A malformed mbox is skipped; it must never be rewritten.
        const std::vector<velmora::RemovalOutcome> outcomes = inbox->DeleteMessages({ 1, 2, 3 }, 1);
        for (const velmora::RemovalOutcome& outcome : outcomes) {
            if (outcome.state == velmora::RemovalOutcome::State::Removed) {
                std::abort();
            }
        }
        if (fileBytes(path) != input) {
            std::abort();
        }
        return 0;
    }

    // Every second message goes; the file must then hold the others, each byte for byte from its separator on.
    velmora::MboxScanner scanner(velmora::kMaxMboxLineLength, 0, velmora::mboxPeekInto(input));
    scanner.feed(input.constData(), input.size());
    scanner.finish();
    const std::vector<velmora::MboxEntry>& entries = scanner.entries();
    if (scanner.defect() || entries.size() != ids.size()) {
        std::abort();
    }
    std::vector<velmora::OEId> removed;
    QByteArray expected;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i % 2 == 1) {
            removed.push_back(ids[i]);
        } else {
            expected += input.mid(entries[i].start, entries[i].next - entries[i].start);
        }
    }
    if (removed.empty()) {
        return 0;
    }
    const std::vector<velmora::RemovalOutcome> outcomes = inbox->DeleteMessages(removed, 1);
    bool all = true;
    for (const velmora::RemovalOutcome& outcome : outcomes) {
        all = all && outcome.state == velmora::RemovalOutcome::State::Removed;
    }
    const QByteArray after = fileBytes(path);
    if ((all && after != expected) || (!all && after != input)) {
        std::abort();
    }
    return 0;
}
