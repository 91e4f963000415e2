#pragma once

#include "detection/RunReports.h"
#include "store/MailStore.h"
#include "tree/TreeModel.h"

#include <QHash>
#include <QTextStream>

namespace velmora::cli {

struct ReportItem
{
    OEId id = 0;
    QString path; // relative to the store's root, as the search found it
    QByteArray pathBytes; // the same in the file system's own bytes, when they are not UTF-8; else empty
    qint32 size = 0;
    QString subject;
    QString folderId; // the store's folder identifier, decimal
    QString folder; // the folder's path as the command line names it
    QDateTime created;
    bool ticked = false;
};

struct ReportGroup
{
    QString folder; // the folder of its first row; across folders its rows may lie in others
    QString subject;
    std::vector<ReportItem> items;
};

// A folder or message that was not read or not removed, and why.
struct ReportProblem
{
    QString path;
    QByteArray pathBytes; // the file name's own bytes when they are not UTF-8; else empty
    QString reason;
};

struct Report
{
    std::vector<ReportGroup> groups;
    int duplicates = 0;
    int originals = 0;
    QString status;
    std::vector<ReportProblem> skipped; // not read by the search
    bool cancelled = false; // the search stopped before its end
};

struct RemovalOutcome
{
    QStringList removed;
    std::vector<ReportProblem> failed; // tried, or kept by a guard, and still there
    QStringList notTried;
    QString status; // the last line
    bool cancelled = false;
    bool refused = false; // another removal held the store: nothing was tried
};

// The results tree in its present order, with every message's file, and what the search could not read.
Report collectReport(const TreeModel& results, MailStore& store, const QHash<QString, QString>& folderPathById,
                     const QString& status, const SearchReport& search = {});
// What the removal run did with each ticked message of `before`.
RemovalOutcome collectRemoval(const Report& before, const RemovalReport& removal, const QString& status);

// `text` with control characters shown as \xNN, so that a name or subject cannot move the terminal's cursor.
QString printable(const QString& text);

void writeFolders(QTextStream& out, const TreeModel& folders, const QHash<const TreeNode*, QString>& paths, bool json);
void writeSearch(QTextStream& out, const Report& report, bool json);
void writeRemovalPlan(QTextStream& out, const Report& report, bool move, bool json);
void writeRemoval(QTextStream& out, const Report& report, const RemovalOutcome& outcome, bool json);

} // namespace velmora::cli
