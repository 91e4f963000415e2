/*
 * Turns a finished search, and then a removal, into output for the user as plain text or JSON.
 * collectReport reads the result tree and the store into a Report of groups, items and skipped
 * messages. collectRemoval matches each removal entry back to the Report's items by folder and id
 * to find its path. The write functions print either result. Text output shows every name through
 * printable, so control characters are printed as escapes.
 */
#include "ResultsReport.h"

#include "GroupJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace velmora::cli {
namespace {

    // "path", and "path_bytes" in base64 beside it when the name is not UTF-8 (its "path" then cannot tell it from
    // another name).
    void addPath(QJsonObject& object, const QString& path, const QByteArray& bytes)
    {
        object.insert(QStringLiteral("path"), path);
        if (!bytes.isEmpty() && !QUtf8StringView(bytes).isValidUtf8()) {
            object.insert(QStringLiteral("path_bytes"), QString::fromLatin1(bytes.toBase64()));
        }
    }

    QJsonArray problemsJson(const std::vector<ReportProblem>& problems)
    {
        QJsonArray list;
        for (const ReportProblem& problem : problems) {
            QJsonObject object;
            addPath(object, problem.path, problem.pathBytes);
            object.insert(QStringLiteral("reason"), problem.reason);
            list.append(object);
        }
        return list;
    }

    void writeProblems(QTextStream& out, const char* label, const std::vector<ReportProblem>& problems)
    {
        for (const ReportProblem& problem : problems) {
            out << label << printable(problem.path) << ": " << printable(problem.reason) << "\n";
        }
    }

    QByteArray valueJson(const QJsonValue& value)
    {
        // Same method as in GroupJson: a one-element array is written and its brackets cut off,
        // giving Qt's exact JSON for a single key or value.
        const QByteArray wrapped = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
        return wrapped.mid(1, wrapped.size() - 2);
    }

    // The report as one JSON document, written group by group: a store with many duplicates never holds the whole
    // document in memory. `extra` adds or replaces top-level members.
    void writeJson(QTextStream& out, const Report& report, const QJsonObject& extra = {})
    {
        out << "{\n  \"groups\": [";
        bool first = true;
        QByteArray chunk;
        for (const ReportGroup& group : report.groups) {
            chunk.append(first ? "\n    " : ",\n    ");
            appendGroupJson(chunk, group);
            first = false;
            // The buffer goes to the stream whenever it reaches 64 KiB, so it never grows much
            // past that plus one group.
            if (chunk.size() >= 64 * 1024) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk;
        // An empty group list comes out as "[]" on the first line.
        out << (first ? "]" : "\n  ]");
        // QJsonObject keeps its keys sorted, so the loop below writes these members, together with
        // any from extra, in key order after the groups. An extra member with the same name, like
        // cancelled or status from writeRemoval, replaces the search's value.
        QJsonObject members { { QStringLiteral("duplicates"), report.duplicates },
                              { QStringLiteral("originals"), report.originals },
                              { QStringLiteral("status"), report.status },
                              { QStringLiteral("skipped"), problemsJson(report.skipped) },
                              { QStringLiteral("cancelled"), report.cancelled } };
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            members.insert(it.key(), it.value());
        }
        for (auto it = members.begin(); it != members.end(); ++it) {
            out << ",\n  " << valueJson(it.key()) << ": " << valueJson(it.value());
        }
        out << "\n}\n";
        out.flush();
    }

    void writeGroups(QTextStream& out, const Report& report)
    {
        for (const ReportGroup& group : report.groups) {
            out << printable(group.folder) << ": " << printable(group.subject) << "\n";
            for (const ReportItem& item : group.items) {
                out << "  [" << (item.ticked ? 'x' : ' ') << "] " << item.id << "  " << item.size << "  "
                    << printable(item.subject) << "  " << printable(item.path) << "\n";
            }
        }
        writeProblems(out, "skipped  ", report.skipped);
    }

    // The search's last line: its status, or that it was cancelled.
    void writeSearchStatus(QTextStream& out, const Report& report)
    {
        out << report.status << "\n";
        if (report.cancelled) {
            out << "Cancelled: the search stopped before its end; the list is incomplete.\n";
        }
    }

    QStringList tickedPaths(const Report& report)
    {
        QStringList paths;
        for (const ReportGroup& group : report.groups) {
            for (const ReportItem& item : group.items) {
                if (item.ticked) {
                    paths << item.path;
                }
            }
        }
        return paths;
    }

} // namespace

QString printable(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // C0 controls, DEL and C1 controls become \x escapes with two hex digits: a tab shows as
        // \x09 and U+009B as \x9b, so a name cannot send control sequences to the terminal.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) {
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

Report collectReport(const TreeModel& results, MailStore& store, const QHash<QString, QString>& folderPathById,
                     const QString& status, const SearchReport& search)
{
    Report report;
    report.status = status;
    report.cancelled = search.cancelled;
    // Where a message is now, relative to the store's location, with the name's own bytes where they are not
    // UTF-8 (only those need them; a search of a million messages may list a quarter of them); nothing when it
    // cannot be found (its folder may be gone: that is reported, never fatal).
    auto fileOf = [&](OEId id) -> std::optional<std::pair<QString, QByteArray>> {
        // Any exception from the store counts as not found, so one unreadable message cannot stop
        // the report.
        try {
            if (const std::optional<QString> path = store.messagePath(id)) {
                QByteArray bytes = store.messagePathBytes(id).value_or(QByteArray());
                // An empty byte string is valid UTF-8 too, so both a missing byte name and a UTF-8
                // name leave pathBytes empty.
                if (QUtf8StringView(bytes).isValidUtf8()) {
                    bytes.clear();
                }
                return std::make_pair(*path, bytes);
            }
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    for (const SearchSkip& skip : search.skipped) {
        ReportProblem problem;
        // A skip's folder is shown by its full path when its id is known, otherwise by the name
        // the search recorded.
        const QString folder = folderPathById.value(skip.folderId, skip.folderName);
        // An empty entry id, or one idFromText cannot read, leaves only the folder as the path. A
        // readable id whose file cannot be found gives a path like "Inbox/Sub (message 42)".
        const std::optional<OEId> id = skip.entryId.isEmpty() ? std::nullopt : idFromText(skip.entryId);
        const auto file = id ? fileOf(*id) : std::nullopt;
        if (file) {
            problem.path = file->first;
            problem.pathBytes = file->second;
        } else {
            problem.path = id ? QStringLiteral("%1 (message %2)").arg(folder, skip.entryId) : folder;
        }
        problem.reason = skip.reason;
        report.skipped.push_back(std::move(problem));
    }
    // Every checked row is a copy ticked for removal and every top-level row is one group, so
    // originals is the number of groups.
    report.duplicates = results.checkedCount();
    report.originals = results.rootCount();
    report.groups.reserve(static_cast<std::size_t>(results.rootCount()));
    for (int g = 0; g < results.rootCount(); ++g) {
        const TreeNode* groupRow = results.child(nullptr, g);
        ReportGroup group;
        group.subject = groupRow->data().Subject;
        group.folder = groupRow->data().Folder;
        group.items.reserve(static_cast<std::size_t>(groupRow->childCount()));
        for (int i = 0; i < groupRow->childCount(); ++i) {
            const TreeNode* row = groupRow->child(i);
            ReportItem item;
            // An EntryID that does not parse becomes id 0.
            item.id = idFromText(row->data().EntryID).value_or(0);
            item.size = row->data().Size;
            item.subject = row->data().Subject;
            item.created = row->data().CreationTime;
            item.ticked = row->checkState() == CheckState::Checked;
            item.folderId = row->data().StoreID;
            item.folder = folderPathById.value(row->data().StoreID, row->data().Folder);
            // The group takes its folder from its first copy, replacing the group row's own
            // folder; with --across-folders, the other copies may lie in other folders.
            if (i == 0) {
                group.folder = item.folder;
            }
            if (const auto file = fileOf(item.id)) {
                item.path = file->first;
                item.pathBytes = file->second;
            } else if (const auto address = store.messageAddress(item.folder, item.id)) {
                item.path = *address;
            }
            group.items.push_back(std::move(item));
        }
        report.groups.push_back(std::move(group));
    }
    return report;
}

RemovalOutcome collectRemoval(const Report& before, const RemovalReport& removal, const QString& status)
{
    QHash<QString, const ReportItem*> items;
    for (const ReportGroup& group : before.groups) {
        for (const ReportItem& item : group.items) {
            // Identifiers are unique within a folder only (IMAP UIDs), so the folder is part of the key.
            items.insert(item.folderId + QLatin1Char(':') + idToText(item.id), &item);
        }
    }
    RemovalOutcome outcome;
    outcome.cancelled = removal.cancelled;
    outcome.refused = !removal.refused.isEmpty();
    for (const RemovalEntry& entry : removal.entries) {
        // An entry with no matching item in the report is named "(message ID)" and carries no path
        // bytes.
        const ReportItem* item = items.value(entry.folderId + QLatin1Char(':') + entry.entryId);
        const QString path = item ? item->path : QStringLiteral("(message %1)").arg(entry.entryId);
        switch (entry.kind) {
        case RemovalEntry::Kind::Removed:
            outcome.removed << path;
            break;
        case RemovalEntry::Kind::Failed:
        // Skipped removals are listed with the failures, each with its reason.
        case RemovalEntry::Kind::Skipped:
            outcome.failed.push_back({ path, item ? item->pathBytes : QByteArray(), entry.reason });
            break;
        case RemovalEntry::Kind::NotTried:
            outcome.notTried << path;
            break;
        }
    }
    // The status is chosen in this order: a refusal of the whole removal, then a cancel, then
    // nothing removed, then the caller's status. With 3 removed and 5 not tried after Ctrl+C it
    // reads "Cancelled: 3 removed, 5 not tried."
    if (outcome.refused) {
        outcome.status = QStringLiteral("Nothing was removed: %1.").arg(removal.refused);
    } else if (outcome.cancelled) {
        outcome.status = QStringLiteral("Cancelled: %1 removed, %2 not tried.")
                             .arg(outcome.removed.size())
                             .arg(outcome.notTried.size());
    } else if (outcome.removed.isEmpty()) {
        outcome.status = QStringLiteral("Nothing was removed.");
    } else {
        outcome.status = status;
    }
    return outcome;
}

void writeFolders(QTextStream& out, const TreeModel& folders, const QHash<const TreeNode*, QString>& paths, bool json)
{
    QJsonArray list;
    // Walks the folder tree in order with firstNode and nextNode. The depth is the row's level,
    // and the path comes from the caller's map, empty when a row has none there.
    for (TreeNode* row = folders.firstNode(); row; row = folders.nextNode(row)) {
        if (json) {
            list.append(QJsonObject { { QStringLiteral("id"), qint64(idFromText(row->data().EntryID).value_or(0)) },
                                      { QStringLiteral("depth"), row->level() },
                                      { QStringLiteral("path"), paths.value(row) } });
        } else {
            // The text form is one tab-separated line per folder: id, depth, path.
            out << row->data().EntryID << "\t" << row->level() << "\t" << printable(paths.value(row)) << "\n";
        }
    }
    if (json) {
        // The folder list is built whole and written indented, unlike the streamed search report.
        out << QJsonDocument(QJsonObject { { QStringLiteral("folders"), list } }).toJson(QJsonDocument::Indented);
    }
    out.flush();
}

void writeSearch(QTextStream& out, const Report& report, bool json)
{
    if (json) {
        writeJson(out, report);
        return;
    }
    writeGroups(out, report);
    writeSearchStatus(out, report);
    out.flush();
}

void writeRemovalPlan(QTextStream& out, const Report& report, bool move, bool json)
{
    // Ticked items whose path could not be found add empty strings here, and they are still
    // counted.
    const QStringList paths = tickedPaths(report);
    if (json) {
        writeJson(out, report, { { QStringLiteral("wouldRemove"), QJsonArray::fromStringList(paths) } });
        return;
    }
    writeGroups(out, report);
    out << report.status << "\n";
    // A cancelled search removes nothing, so the would-remove count is not printed.
    if (report.cancelled) {
        out << "Cancelled: the search stopped before its end; nothing was removed.\n";
        out.flush();
        return;
    }
    out << "Would " << (move ? "move to Deleted Items" : "delete for good") << " " << paths.size()
        << " messages; nothing was changed. Add --yes to remove them.\n";
    out.flush();
}

void writeRemoval(QTextStream& out, const Report& report, const RemovalOutcome& outcome, bool json)
{
    if (json) {
        // The removal's cancelled and status replace the search's values in the JSON; cancelled is
        // true when either the search or the removal was cancelled.
        writeJson(out, report,
                  { { QStringLiteral("removed"), QJsonArray::fromStringList(outcome.removed) },
                    { QStringLiteral("failed"), problemsJson(outcome.failed) },
                    { QStringLiteral("not_tried"), QJsonArray::fromStringList(outcome.notTried) },
                    { QStringLiteral("cancelled"), report.cancelled || outcome.cancelled },
                    { QStringLiteral("status"), outcome.status } });
        return;
    }
    // The text form lists no groups: only the skipped messages, each outcome of the removal and
    // the final status.
    for (const ReportProblem& problem : report.skipped) {
        out << "skipped  " << printable(problem.path) << ": " << printable(problem.reason) << "\n";
    }
    for (const QString& path : outcome.removed) {
        out << "removed  " << printable(path) << "\n";
    }
    writeProblems(out, "FAILED   ", outcome.failed);
    for (const QString& path : outcome.notTried) {
        out << "not tried  " << printable(path) << "\n";
    }
    out << outcome.status << "\n";
    out.flush();
}

} // namespace velmora::cli
