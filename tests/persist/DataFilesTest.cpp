/*
 * Tests how the data files are prepared at start-up. SetUpDataFiles creates the data folder and
 * points first the error log, then the XML configuration into it. LogDataFileProblems turns set-up
 * failures into one error record. DataFolder follows XDG_CONFIG_HOME only when it is absolute, and
 * check-list ticks are stored as words in form storage.
 */
#include "persist/DataFiles.h"

#include "detection/FieldTicks.h"
#include "persist/FormStorage.h"
#include "persist/LogFile.h"
#include "persist/XmlStorage.h"
#include "platform/DataFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

TEST(DataFilesTest, SetUpCreatesTheFolderAndPointsLogThenConfigurationIntoIt)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("home/.config/Kestrun/Velmora for Outlook Express"));
    XmlStorage storage;
    storage.setFlushOnDestroy(false);
    QString logName;
    QString configAtLogTime = QStringLiteral("unset");
    // The callback records the configuration file name at the moment the log is named. It is still
    // empty then, which proves the log is set up before the configuration.
    const DataFiles files = SetUpDataFiles(folder, storage, [&](const QString& name) {
        logName = name;
        configAtLogTime = storage.fileName();
    });
    EXPECT_TRUE(files.folderReady);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(logName, folder + QStringLiteral("/error.log"));
    EXPECT_TRUE(configAtLogTime.isEmpty()) << "the log is set up before the configuration is loaded";
    EXPECT_EQ(storage.fileName(), folder + QStringLiteral("/config.xml"));
    EXPECT_EQ(files.configFileName, storage.fileName());
    EXPECT_FALSE(storage.hasError());
}

// A data folder that cannot be made and a configuration that cannot be read are written to the error log, which
// is where the user learns why the settings were not kept; a sound set-up writes nothing there.
TEST(DataFilesTest, SetUpProblemsAreWrittenToTheErrorLog)
{
    QTemporaryDir dir;
    // A regular file stands where a parent folder is needed, so creating plain-file/Velmora must
    // fail.
    QFile blocker(dir.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString brokenFolder = dir.filePath(QStringLiteral("broken"));
    ASSERT_TRUE(QDir().mkpath(brokenFolder));
    QFile broken(brokenFolder + QStringLiteral("/config.xml"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // An invalid XML configuration, to make loading fail.
    broken.write("<not xml");
    broken.close();

    struct Case
    {
        QString folder;
        QString title; // the logged line's text; empty: nothing logged
        bool onDisk; // whether error.log holds it too
    };
    const QString blocked = dir.filePath(QStringLiteral("plain-file/Velmora"));
    // The blocked folder logs only in memory, because the folder that would hold error.log does
    // not exist. The sound folder leaves no error.log at all, and the broken configuration's error
    // also reaches the file on disk.
    const Case cases[] = {
        { dir.filePath(QStringLiteral("sound")), QString(), false },
        { blocked, QStringLiteral("The data folder cannot be created: ") + blocked, false },
        { brokenFolder, brokenFolder + QStringLiteral("/config.xml is not a readable configuration file ("), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        LogFile log;
        XmlStorage storage;
        storage.setFlushOnDestroy(false);
        // The log gets its file name and auto-save inside the callback, so records added later can
        // be found in error.log.
        const DataFiles files = SetUpDataFiles(c.folder, storage, [&log](const QString& name) {
            log.setFileName(name);
            log.setAutoSave(true);
        });
        LogDataFileProblems(log, files, storage);
        if (c.title.isEmpty()) {
            EXPECT_TRUE(log.records().isEmpty());
            continue;
        }
        ASSERT_EQ(log.records().size(), 1);
        EXPECT_EQ(log.records().front().severity, LogSeverity::Error);
        EXPECT_TRUE(log.records().front().title.startsWith(c.title)) << log.records().front().title.toStdString();
        QFile written(c.folder + QStringLiteral("/error.log"));
        EXPECT_EQ(written.open(QIODevice::ReadOnly), c.onDisk);
        if (c.onDisk) {
            EXPECT_TRUE(QString::fromUtf8(written.readAll()).contains(QStringLiteral("]Error>") + c.title));
        }
    }
}

// An absolute value becomes the base, and its trailing slash is not doubled. A relative value is
// ignored in favour of ~/.config, as is an unset one. The previous value is restored at the end,
// and an unset variable stays unset.
TEST(DataFilesTest, DataFolderFollowsAnAbsoluteConfigHome)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/velmora-config-home/");
    EXPECT_EQ(DataFolder(), QStringLiteral("/tmp/velmora-config-home/Kestrun/Velmora for Outlook Express"));
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(DataFolder(), QDir::homePath() + QStringLiteral("/.config/Kestrun/Velmora for Outlook Express"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ApplicationDataFolder(), QDir::homePath() + QStringLiteral("/.config"));
    if (had) {
        qputenv("XDG_CONFIG_HOME", saved);
    }
}

TEST(DataFilesTest, CheckListTicksFollowTheStoredWords)
{
    struct Case
    {
        const char* stored; // null: no value
        bool displayTo;
    };
    // Only "0", "FALSE" and a missing value untick DisplayTo (Item2); any other word, including
    // "abc" and the empty string, ticks it.
    const Case cases[]
        = { { "yes", true }, { "0", false }, { "abc", true }, { "", true }, { "FALSE", false }, { nullptr, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(missing)");
        XmlStorage storage;
        storage.setFlushOnDestroy(false);
        FormStorage form(storage);
        if (c.stored) {
            form.writeString(QStringLiteral("CLB\\EmailsCheckList\\Item2"), QString::fromLatin1(c.stored));
        }
        FieldTicks ticks; // Subject and Body ticked
        RestoreCheckListTicks(form, ticks);
        EXPECT_EQ(ticks.isChecked(SearchField::DisplayTo), c.displayTo);
        EXPECT_TRUE(ticks.isChecked(SearchField::Subject));
        EXPECT_FALSE(ticks.isChecked(SearchField::Size));
    }

    XmlStorage storage;
    storage.setFlushOnDestroy(false);
    FormStorage form(storage);
    FieldTicks ticks;
    // Unticks index 0 and ticks index 4. Saving writes upper-case TRUE or FALSE for every index
    // under Item0, Item1 and so on, including the default tick at index 1.
    ticks.setChecked(0, false);
    ticks.setChecked(4, true);
    SaveCheckListTicks(form, ticks);
    const char* expected[] = { "FALSE", "TRUE", "FALSE", "FALSE", "TRUE" };
    for (int i = 0; i < FieldTicks::kCount; ++i) {
        EXPECT_EQ(form.readString(QStringLiteral("CLB\\EmailsCheckList\\Item%1").arg(i), {}),
                  QString::fromLatin1(expected[i]));
    }
}

} // namespace
