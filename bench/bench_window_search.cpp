// The window's search against the command-line tool's on the same store, in one process: the real TMainForm,
// shown on the offscreen platform, searched the way a click on "Search" does, then the same engine with the
// command-line tool's host. Prints both times, their ratio, the longest time the window left input unanswered
// during its run (measured by a timer that should fire every 5 ms) and the wait at its end, from the last tick
// until the finished results are laid out.
//
//   QT_QPA_PLATFORM=offscreen ./bench_window_search [DUPLICATES...]
//
// Each size makes (or reuses) a Maildir of 2 x DUPLICATES messages with DUPLICATES groups of two under
// $VELMORA_BENCH_DIR (default /tmp). Without arguments: 20000 and 200000.
#include "MaildirGenerator.h"

#include "app/TMainForm.h"
#include "app/UserPrompts.h"
#include "app/VelmoraApplication.h"
#include "cli/CliHost.h"
#include "detection/DuplicateRuns.h"
#include "store/file/FileStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

using namespace velmora;

namespace {

class SilentPrompts : public UserPrompts
{
public:
    void showMessage(QWidget*, const QString&) override { }
    bool askYesNo(QWidget*, const QString&, bool) override { return false; }
    void openUrl(const QUrl&) override { }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString askServerAddress(QWidget*, const QString&) override { return {}; }
    std::optional<QString> askPassword(QWidget*, const QString&) override { return std::nullopt; }
};

struct WindowRun
{
    double seconds = 0;
    qint64 longestGapMs = 0; // between two ticks while the search ran
    qint64 endWaitMs = 0; // from the last tick until the window has shown the finished results
    int groups = 0;
};

WindowRun runWindow(const QString& store)
{
    QTemporaryDir data;
    MainFormOptions options;
    options.dataFolder = data.path();
    options.storeArgument = store;
    options.prompts = std::make_shared<SilentPrompts>();
    options.isOfficeOutlookInstalled = [] { return false; };
    TMainForm window(std::move(options));
    window.show();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    TreeModel& folders = window.folderTree().model();
    folders.setCheckState(folders.firstNode(), CheckState::Checked);

    // Input the window answers: a timer that wants to run every 5 ms.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    const bool verbose = qEnvironmentVariableIsSet("VELMORA_BENCH_VERBOSE");
    QElapsedTimer runClock;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        if (verbose && gap > 50) {
            std::fprintf(stderr, "  input waited %lld ms, until %lld ms into the run\n", static_cast<long long>(gap),
                         static_cast<long long>(runClock.elapsed()));
        }
        longest = std::max(longest, gap);
    });

    QElapsedTimer clock;
    clock.start();
    runClock.start();
    sinceTick.start();
    ticker.start();
    window.SearchButtonClick();
    WindowRun run;
    run.longestGapMs = longest;
    // The view lays out the last rows and their expansion when control is back in the event loop: that wait
    // belongs to the run as the user sees it, and ends what the last tick began.
    ticker.stop();
    QCoreApplication::processEvents();
    run.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    run.endWaitMs = sinceTick.elapsed();
    run.groups = window.resultsTree().rootCount();
    window.close();
    return run;
}

double runCliEngine(const QString& store, int& groups)
{
    QElapsedTimer clock;
    clock.start();
    const std::shared_ptr<FileStore> opened = FileStore::open(store);
    FolderTree folders;
    folders.setFolderManager(opened.get());
    folders.FillFolderTree();
    for (TreeNode* row = folders.model().firstNode(); row; row = folders.model().nextNode(row)) {
        folders.model().setCheckStateDirect(row, CheckState::Checked);
    }
    ResultsTree results;
    FieldTicks ticks;
    const KeyCollator collator;
    QString sink;
    QTextStream err(&sink);
    cli::CliHost host(err, false);
    DuplicateRuns runs(host, *opened, results, folders, ticks, collator);
    runs.SearchButtonClick();
    groups = results.rootCount();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    VelmoraApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes << QByteArray(argv[i]).toInt();
    }
    if (sizes.isEmpty()) {
        sizes = { 20000, 200000 };
    }
    const QString base = qEnvironmentVariableIsEmpty("VELMORA_BENCH_DIR") ? QStringLiteral("/tmp")
                                                                          : qEnvironmentVariable("VELMORA_BENCH_DIR");
    std::printf("%12s %10s %10s %8s %12s %11s %8s\n", "duplicates", "window s", "cli s", "ratio", "input gap ms",
                "end wait ms", "groups");
    for (int duplicates : sizes) {
        const QString store = QDir(base).filePath(QStringLiteral("velmora-window-bench-%1").arg(duplicates));
        if (!bench::ensureMaildir(store, 2 * duplicates, duplicates)) {
            std::fprintf(stderr, "cannot write the store %s\n", qPrintable(store));
            return 1;
        }
        // A first plain run warms the page cache, so that neither measured run pays for the disk.
        int groups = 0;
        runCliEngine(store, groups);
        const double cli = runCliEngine(store, groups);
        const WindowRun window = runWindow(store);
        std::printf("%12d %10.2f %10.2f %8.2f %12lld %11lld %8d\n", duplicates, window.seconds, cli,
                    window.seconds / cli, static_cast<long long>(window.longestGapMs),
                    static_cast<long long>(window.endWaitMs), window.groups);
        if (window.groups != groups) {
            std::fprintf(stderr, "the window found %d groups, the engine %d\n", window.groups, groups);
            return 1;
        }
        std::fflush(stdout);
    }
    return 0;
}
