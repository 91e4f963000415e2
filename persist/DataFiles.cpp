/*
 * Fixes the data folder, the error log path and the configuration path, then reports the one setup
 * problem afterwards. It also reads and writes a few form settings through FormStorage under fixed
 * keys. LogDataFileProblems depends on what SetUpDataFiles recorded, both in folderReady and in
 * the storage's own error state, so it must run after it.
 */
#include "DataFiles.h"

#include "detection/FieldTicks.h"
#include "persist/FormStorage.h"
#include "persist/LogFile.h"
#include "persist/XmlStorage.h"

#include <QDir>

namespace velmora {

namespace {

    // Key for one tick. For example, listName EmailsCheckList and index 3 give
    // CLB\EmailsCheckList\Item3.
    QString checkListKey(const QString& listName, int index)
    {
        return QStringLiteral("CLB\\%1\\Item%2").arg(listName).arg(index);
    }

} // namespace

DataFiles SetUpDataFiles(const QString& folder, XmlStorage& storage,
                         const std::function<void(const QString& logFileName)>& setUpLog)
{
    DataFiles files;
    files.folder = QDir::cleanPath(folder);
    files.logFileName = files.folder + QStringLiteral("/error.log");
    files.configFileName = files.folder + QStringLiteral("/config.xml");
    // mkpath also returns true when the folder already exists. A failure is only recorded here and
    // reported later by LogDataFileProblems.
    files.folderReady = QDir().mkpath(files.folder);
    if (setUpLog) {
        setUpLog(files.logFileName);
    }
    storage.setFileName(files.configFileName);
    return files;
}

void LogDataFileProblems(LogFile& log, const DataFiles& files, const XmlStorage& storage)
{
    // Only one message is ever logged, so a missing folder hides any storage error.
    if (!files.folderReady) {
        log.add(QStringLiteral("The data folder cannot be created: ") + files.folder);
    } else if (storage.hasError()) {
        log.add(storage.errorString());
    }
}

void RestoreCheckListTicks(FormStorage& storage, FieldTicks& list, const QString& listName)
{
    for (int i = 0; i < FieldTicks::kCount; ++i) {
        // Passing isChecked(i) as the default leaves every tick that has no stored key unchanged.
        list.setChecked(i, storage.readBoolean(checkListKey(listName, i), list.isChecked(i)));
    }
}

void SaveCheckListTicks(FormStorage& storage, const FieldTicks& list, const QString& listName)
{
    for (int i = 0; i < FieldTicks::kCount; ++i) {
        storage.writeBoolean(checkListKey(listName, i), list.isChecked(i));
    }
}

bool OutlookChecked(const FormStorage& storage)
{
    return storage.readBoolean(QStringLiteral("OutlookChecked"), false);
}

void SetOutlookChecked(FormStorage& storage)
{
    storage.writeBoolean(QStringLiteral("OutlookChecked"), true);
}

QString LastStore(const FormStorage& storage)
{
    return storage.readString(QStringLiteral("LastStore"), {});
}

void SetLastStore(FormStorage& storage, const QString& path)
{
    storage.writeString(QStringLiteral("LastStore"), path);
}

} // namespace velmora
