#include "CliApp.h"

#include "CliHost.h"
#include "CliOptions.h"
#include "ImapPassword.h"
#include "ResultsReport.h"

#include "detection/DuplicateRuns.h"
#include "persist/ExceptionLogger.h"
#include "persist/LogFile.h"
#include "platform/DataFolder.h"
#include "platform/Version.h"
#include "store/OpenStore.h"
#include "store/imap/ImapLocation.h"

#include <QDir>
#include <QHash>
#include <QSet>

namespace velmora::cli {
namespace {

    constexpr int kExitFailures = 1;
    constexpr int kExitUsage = 2;
    constexpr int kExitStore = 3;
    constexpr int kExitSkipped = 4;
    constexpr int kExitRemovalRunning = 5;
    constexpr int kExitCancelled = 130; // as a shell reports a program ended by Ctrl+C

    // The window's error log, in the same data folder: every exception raised, and every item not read or not
    // removed with its reason.
    void openErrorLog(LogFile& log)
    {
        const QString folder = DataFolder();
        if (QDir().mkpath(folder)) {
            log.setFileName(folder + QStringLiteral("/error.log"));
            log.setAutoSave(true);
        }
    }

    void logProblems(LogFile& log, const QString& what, const std::vector<ReportProblem>& problems)
    {
        for (const ReportProblem& problem : problems) {
            log.add(what + QLatin1Char(' ') + problem.path, LogSeverity::Error, problem.reason);
        }
    }

    // Folder paths as the command line names them: display names below the root joined by "/", the root ".".
    QHash<const TreeNode*, QString> folderPaths(const TreeModel& model)
    {
        QHash<const TreeNode*, QString> paths;
        for (TreeNode* row = model.firstNode(); row; row = model.nextNode(row)) {
            const TreeNode* parent = row->parent();
            if (parent == nullptr) {
                paths.insert(row, QStringLiteral("."));
            } else {
                const QString& above = paths.value(parent);
                paths.insert(row,
                             above == QLatin1String(".") ? row->data().Subject
                                                         : above + QLatin1Char('/') + row->data().Subject);
            }
        }
        return paths;
    }

    // Deleted Items or Trash at the top of the store (or the server's trash), or a folder below one.
    bool isInTrash(MailStore& store, const TreeNode& row)
    {
        for (const TreeNode* folder = &row; folder != nullptr; folder = folder->parent()) {
            const TreeNode* parent = folder->parent();
            const QString& name = folder->data().Subject;
            if (parent != nullptr && parent->parent() == nullptr
                && (name.compare(QLatin1String("Deleted Items"), Qt::CaseInsensitive) == 0
                    || name.compare(QLatin1String("Trash"), Qt::CaseInsensitive) == 0)) {
                return true;
            }
            const std::optional<OEId> id = idFromText(folder->data().EntryID);
            try {
                if (id && store.IsTrashFolder(*id)) {
                    return true;
                }
            } catch (const std::exception&) {
                // A store that cannot say leaves the folder to its name.
            }
        }
        return false;
    }

} // namespace

int runCli(const QStringList& args, QTextStream& out, QTextStream& err, bool progressOnErr, const CliHooks& hooks)
{
    QString error;
    const std::optional<CliOptions> options = parseCliOptions(args, error);
    if (!options) {
        err << "velmora-cli: " << error << "\n\n" << cliUsage();
        err.flush();
        return kExitUsage;
    }
    if (options->help || options->version) {
        out << (options->help ? cliUsage() : QStringLiteral("velmora-cli %1\n").arg(versionText()));
        out.flush();
        return 0;
    }

    MailStorePtr store;
    try {
        // A malformed server address is a usage error, told before any password is asked for.
        if (isImapAddress(options->store)) {
            QString problem;
            if (!parseImapLocation(options->store, problem)) {
                err << "velmora-cli: " << problem << "\n";
                err.flush();
                return kExitUsage;
            }
        }
        StoreOpenOptions opening;
        opening.askPassword = [&options](const QString& account) -> std::optional<QByteArray> {
            QString problem;
            std::optional<QByteArray> password = imapPassword(options->passwordFile, account, problem);
            if (!password) {
                throw StoreError(problem.toStdString());
            }
            return password;
        };
        store = openStore(options->store, opening);
    } catch (const std::exception& e) {
        err << "velmora-cli: cannot open the store " << options->store << ": " << e.what() << "\n";
        err.flush();
        return kExitStore;
    }

    LogFile log;
    openErrorLog(log);
    const LogExceptionRegistration logged(log);

    // A removal holds the store from before its search: a second run with another marking rule would otherwise
    // search the same copies and remove the ones this run keeps.
    std::unique_ptr<RemovalLock> lock;
    if (options->command == CommandKind::Remove && options->yes) {
        try {
            lock = store->LockForRemoval();
        } catch (const StoreError& e) {
            err << "velmora-cli: " << e.what() << "; nothing was removed\n";
            err.flush();
            out << "Nothing was removed: " << e.what() << ".\n";
            out.flush();
            log.add(QStringLiteral("Could not remove from ") + options->store, LogSeverity::Error,
                    QString::fromUtf8(e.what()));
            return kExitRemovalRunning;
        }
    }

    FolderTree folders;
    folders.setFolderManager(store.get());
    folders.FillFolderTree();
    const QHash<const TreeNode*, QString> paths = folderPaths(folders.model());
    TreeModel& folderModel = folders.model();

    if (options->command == CommandKind::Folders) {
        writeFolders(out, folderModel, paths, options->json);
        return 0;
    }

    // Each selected folder is ticked on its own, so that a parent named alone is searched without its subfolders.
    QHash<QString, TreeNode*> byPath;
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        byPath.insert(it.value(), const_cast<TreeNode*>(it.key()));
    }
    const auto rowOf = [&byPath, &err](const QString& path) -> TreeNode* {
        QString wanted = path;
        while (wanted.size() > 1 && wanted.endsWith(QLatin1Char('/'))) {
            wanted.chop(1);
        }
        TreeNode* row = byPath.value(wanted);
        if (row == nullptr) {
            err << "velmora-cli: the store has no folder \"" << path << "\" (see the folders command)\n";
            err.flush();
        }
        return row;
    };
    for (const QString& path : options->folders) {
        TreeNode* row = rowOf(path);
        if (row == nullptr) {
            return kExitUsage;
        }
        folderModel.setCheckStateDirect(row, CheckState::Checked);
    }
    if (options->folders.isEmpty()) {
        // A copy in the trash is no duplicate worth reporting, and removing it again fails: the trash is searched
        // only when named.
        for (TreeNode* row = folderModel.firstNode(); row; row = folderModel.nextNode(row)) {
            if (!isInTrash(*store, *row)) {
                folderModel.setCheckStateDirect(row, CheckState::Checked);
            }
        }
    }
    QSet<QString> keepIn;
    for (const QString& path : options->keepIn) {
        const TreeNode* row = rowOf(path);
        if (row == nullptr) {
            return kExitUsage;
        }
        keepIn.insert(row->data().EntryID);
    }

    ResultsTree results;
    results.setMarkAsDuplicates(options->markRule);
    results.setPreferredFolders(keepIn);
    FieldTicks ticks;
    for (int i = 0; i < FieldTicks::kCount; ++i) {
        ticks.setChecked(i, options->fields[static_cast<std::size_t>(i)]);
    }
    const KeyCollator collator;
    CliHost host(err, progressOnErr);
    DuplicateRuns runs(host, *store, results, folders, ticks, collator);
    runs.setAcrossFolders(options->acrossFolders);
    runs.setMergeFlags(options->mergeFlags);
    host.setCancelHandler([&runs] { runs.CancelButtonClick(); });
    host.setPumpHook(hooks.onPump);

    runs.SearchButtonClick();
    // A server that went away mid-run leaves a partial result: it is said so, and nothing is removed.
    if (!store->interruption().isEmpty()) {
        err << "velmora-cli: the search did not finish: " << store->interruption() << "\n";
        err.flush();
        return kExitStore;
    }
    if (hooks.afterSearch) {
        hooks.afterSearch();
    }
    const QString searchStatus = host.statusText();
    QHash<QString, QString> folderPathById;
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        folderPathById.insert(it.key()->data().EntryID, it.value());
    }
    const Report report = collectReport(results.model(), *store, folderPathById, searchStatus, runs.searchReport());
    logProblems(log, QStringLiteral("Could not read"), report.skipped);
    const int searchStatusCode = report.cancelled ? kExitCancelled : !report.skipped.empty() ? kExitSkipped : 0;

    if (options->command == CommandKind::Search) {
        writeSearch(out, report, options->json);
        if (hooks.searchWritten) {
            hooks.searchWritten(searchStatusCode);
        }
        return searchStatusCode;
    }
    if (!options->yes || report.cancelled) {
        // A cancelled search removes nothing: its list is incomplete, and so is what it would keep.
        writeRemovalPlan(out, report, options->move, options->json);
        return searchStatusCode;
    }
    runs.setDeleteForGood(!options->move);
    // This run holds the lock already.
    runs.setRemovalLocker([] { return std::make_unique<RemovalLock>(); });
    runs.RemoveButtonClick();
    if (!store->interruption().isEmpty()) {
        err << "velmora-cli: the removal did not finish: " << store->interruption() << "\n";
        err.flush();
    }
    const RemovalOutcome outcome = collectRemoval(report, runs.removalReport(), host.statusText());
    logProblems(log, QStringLiteral("Could not remove"), outcome.failed);
    writeRemoval(out, report, outcome, options->json);
    if (outcome.cancelled) {
        return kExitCancelled;
    }
    return !outcome.failed.empty() ? kExitFailures : searchStatusCode;
}

} // namespace velmora::cli
