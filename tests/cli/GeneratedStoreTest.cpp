// The whole engine against a generated store whose duplicate groups are known by construction: every group the
// generator made must be found exactly, and nothing else, near misses included.
#include "cli/CliApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The script path comes from the VELMORA_SOURCE_DIR build definition, so the test finds it
// wherever the build tree is.
const QString kGenerator = QStringLiteral(VELMORA_SOURCE_DIR "/tools/gen-store.py");

using Group = QSet<QString>;

// One set of file paths per manifest group, taken from its "files" array; sets make the order of
// files inside a group irrelevant.
QList<Group> expectedGroups(const QJsonObject& manifest)
{
    QList<Group> groups;
    for (const auto groupValue : manifest[QStringLiteral("groups")].toArray()) {
        Group group;
        for (const auto path : groupValue.toObject()[QStringLiteral("files")].toArray()) {
            group.insert(path.toString());
        }
        groups << group;
    }
    return groups;
}

// The kinds of copies and near misses the manifest lists, so that a generator that stopped making one is noticed.
QSet<QString> kindsIn(const QJsonObject& manifest)
{
    QSet<QString> kinds;
    for (const auto group : manifest[QStringLiteral("groups")].toArray()) {
        for (const auto kind : group.toObject()[QStringLiteral("kinds")].toArray()) {
            kinds.insert(kind.toString());
        }
    }
    // Each near miss carries a single "kind" string, while each group carries a "kinds" array.
    for (const auto miss : manifest[QStringLiteral("near_misses")].toArray()) {
        kinds.insert(miss.toObject()[QStringLiteral("kind")].toString());
    }
    return kinds;
}

// The same shape as expectedGroups, built from the "path" of every item in each reported group, so
// the two lists can be compared directly.
QList<Group> foundGroups(const QJsonObject& report)
{
    QList<Group> groups;
    for (const auto groupValue : report[QStringLiteral("groups")].toArray()) {
        Group group;
        for (const auto item : groupValue.toObject()[QStringLiteral("items")].toArray()) {
            group.insert(item.toObject()[QStringLiteral("path")].toString());
        }
        groups << group;
    }
    return groups;
}

// The parameter is the layout name handed to the generator's --layout option.
class GeneratedStore : public ::testing::TestWithParam<const char*>
{
};

} // namespace

TEST_P(GeneratedStore, FindsExactlyTheGroupsItWasBuiltWith)
{
    ASSERT_TRUE(QFileInfo::exists(kGenerator)) << "the store generator is missing: " << kGenerator.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString store = dir.path() + QStringLiteral("/store");
    const QString manifestPath = dir.path() + QStringLiteral("/manifest.json");
    // The generator is run with a fixed seed of 3, so the same 2000 messages in 4 folders, with
    // duplicate fraction 0.1 and near-miss fraction 0.05, are made every time.
    QProcess generator;
    generator.start(QStringLiteral(VELMORA_PYTHON),
                    { kGenerator, QStringLiteral("--out"), store, QStringLiteral("--messages"), QStringLiteral("2000"),
                      QStringLiteral("--folders"), QStringLiteral("4"), QStringLiteral("--dup-fraction"),
                      QStringLiteral("0.1"), QStringLiteral("--near-miss-fraction"), QStringLiteral("0.05"),
                      QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--layout"),
                      QString::fromUtf8(GetParam()), QStringLiteral("--manifest"), manifestPath,
                      QStringLiteral("--quiet") });
    // Waits at most 120000 ms, two minutes; a generator that hangs fails the test instead of
    // blocking it.
    ASSERT_TRUE(generator.waitForFinished(120000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();

    QFile manifestFile(manifestPath);
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    const QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();
    const QList<Group> expected = expectedGroups(manifest);
    // More than 50 groups keeps the comparison meaningful; an almost empty store would pass
    // trivially.
    ASSERT_GT(expected.size(), 50);
    // The exact set of kinds, so a kind that disappears or a new one that appears both fail the
    // test.
    EXPECT_EQ(kindsIn(manifest),
              (QSet<QString> { "original", "exact", "headers", "subject", "reencoded", "crlf", "nfd", "body-word",
                               "subject-word", "accent", "digit", "other-folder" }));

    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    ASSERT_EQ(
        velmora::cli::runCli({ QStringLiteral("--store"), store, QStringLiteral("search"), QStringLiteral("--json") },
                             outStream, errStream, false),
        0)
        << err.toStdString();
    const QList<Group> found = foundGroups(QJsonDocument::fromJson(out.toUtf8()).object());

    // Comparing sets of sets ignores the order of groups and of the files inside them; a group
    // found split in two or merged with another shows up in both differences.
    const QSet<Group> expectedSet(expected.begin(), expected.end());
    const QSet<Group> foundSet(found.begin(), found.end());
    for (const Group& group : expectedSet - foundSet) {
        ADD_FAILURE() << "not found as one group: " << QStringList(group.values()).join(QLatin1Char(' ')).toStdString();
    }
    for (const Group& group : foundSet - expectedSet) {
        ADD_FAILURE() << "grouped but not equal: " << QStringList(group.values()).join(QLatin1Char(' ')).toStdString();
    }
    // The sets would collapse a group reported twice, so the counts are compared as well.
    EXPECT_EQ(found.size(), expected.size());
}

// The same check runs once for each of the three layouts.
INSTANTIATE_TEST_SUITE_P(Layouts, GeneratedStore, ::testing::Values("maildir", "maildir++", "eml"));
