// Feeds one file through the .dbx store twice: as a folder's message file and as Folders.dbx. Every message of
// every folder is read, and a removal is tried on what was listed. Built as a libFuzzer target with clang
// (VELMORA_FUZZ) and linked into a GoogleTest that replays generated hostile files in every build.
#include "message/MessageFileReader.h"
#include "store/dbx/DbxStore.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace {

void readFolder(const velmora::OEFolderPtr& folder, bool remove)
{
    std::vector<velmora::OEId> ids;
    try {
        folder->GetMessageCount();
        for (velmora::OEMessagePtr m = folder->GetFirstMessage(); m; m = folder->GetNextMessage()) {
            ids.push_back(m->GetID());
            try {
                m->PrepareFields(true, true, velmora::kDefaultBodyLimit);
                m->GetSubject();
                m->GetDisplayTo();
                m->GetDisplayFrom();
                m->GetBody(7);
                m->GetSize();
                m->GetHTMLBody();
                m->GetInlinePart(QStringLiteral("part@fuzz"));
                m->StillPresent();
            } catch (const velmora::StoreError&) {
                // An unreadable message is a clear outcome,
            } catch (const velmora::MessageError&) {
                // and so is a text that is no mail message.
            }
        }
    } catch (const velmora::StoreError&) {
        // So is an unreadable folder.
    }
    if (remove && !ids.empty()) {
        folder->DeleteMessages({ ids.front() }, ids.size() % 2 == 0 ? 1 : 0);
    }
}

void readStore(const QString& directory, bool remove)
{
    const velmora::MailStorePtr store = velmora::dbx::DbxStore::open(directory);
    std::function<void(const velmora::OEFolderPtr&)> walk = [&](const velmora::OEFolderPtr& folder) {
        readFolder(folder, remove);
        for (velmora::OEFolderPtr child = folder->GetFirstChild(); child; child = folder->GetNextChild()) {
            walk(child);
        }
    };
    walk(store->GetFirstFolder());
}

void write(const QString& path, const std::uint8_t* data, std::size_t size)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QTemporaryDir messages;
    write(messages.filePath(QStringLiteral("Inbox.dbx")), data, size);
    readStore(messages.path(), true);
    QTemporaryDir folders;
    write(folders.filePath(QStringLiteral("Folders.dbx")), data, size);
    readStore(folders.path(), false);
    return 0;
}
