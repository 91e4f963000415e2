/*
 * Drives the main window, already shown, through a fixed tour for --screenshot and saves a PNG of
 * each state into a folder. The states are the results after ticking and searching, a side-by-side
 * comparison, the two settings pages, the removal question and the About box. Every picture goes
 * through save, which first runs settle so that pending layouts and repaints land before the
 * widget is grabbed. A failed picture does not stop the tour; the result is false when any picture
 * failed.
 */
#include "ScreenshotTour.h"

#include "CompareDialog.h"
#include "FlatButton.h"
#include "TAboutForm.h"
#include "TMainForm.h"
#include "UserPrompts.h"
#include "models/TreeItemModel.h"

#include "detection/DuplicateRuns.h"
#include "detection/RemovalPlan.h"

#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPixmap>
#include <QStackedWidget>
#include <QThread>
#include <QTreeView>

namespace velmora {

namespace {

    void settle()
    {
        // Ten rounds, 20 ms apart, about 200 ms in all, give queued layouts, timers and repaints
        // time to reach the widget before it is grabbed.
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
            QThread::msleep(20);
        }
    }

    bool save(QWidget& widget, const QString& folder, const char* name)
    {
        settle();
        // grab() renders the widget itself, so no screen capture is involved; the image format
        // follows the file name's ".png" suffix.
        return widget.grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
    }

} // namespace

bool takeScreenshots(TMainForm& mainForm, TAboutForm& aboutForm, const QString& folder)
{
    // If the folder cannot be made, every save below fails and the tour returns false.
    QDir().mkpath(folder);
    settle();
    bool ok = true;

    // Tick every folder under the top row, search, and preview the first duplicate.
    TreeModel& folders = mainForm.folderTree().model();
    if (TreeNode* top = folders.firstNode()) {
        folders.setCheckState(top, CheckState::Checked);
    }
    mainForm.SearchButtonClick();
    TreeModel& results = mainForm.resultsTree().model();
    // The second copy of the first group is focused, so that the preview shows a message; child(1)
    // exists only when the group has more than one row.
    if (TreeNode* group = results.firstNode(); group && group->childCount() > 1) {
        results.setFocusedNode(group->child(1));
    }
    // save() comes before "&& ok", so every picture is still taken after an earlier one failed.
    ok = save(mainForm, folder, "results.png") && ok;

    // Two copies compared side by side: of a group whose copies differ in their subject when there is one.
    TreeNode* compared = results.firstNode();
    // Falls back to the first group when every group's first two copies share a subject.
    for (TreeNode* group = compared; group; group = results.nextSibling(group)) {
        if (group->childCount() > 1 && group->child(0)->data().Subject != group->child(1)->data().Subject) {
            compared = group;
            break;
        }
    }
    if (TreeNode* group = compared; group && group->childCount() > 1) {
        QItemSelectionModel* selection = mainForm.ItemsVST->selectionModel();
        selection->clearSelection();
        // Exactly two rows of different messages are what ItemsVSTCompareClick needs before it
        // compares anything.
        for (int r = 0; r < 2; ++r) {
            selection->select(mainForm.itemsModel()->indexFromNode(group->child(r)),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        mainForm.ItemsVSTCompareClick();
        // Stays null when the comparison could not be made, for instance when no pair was selected
        // or a message failed to open; then no picture is taken.
        if (mainForm.CompareForm) {
            ok = save(*mainForm.CompareForm, folder, "compare.png") && ok;
            mainForm.CompareForm->hide();
        }
    }

    mainForm.SwitchClick(mainForm.SearchSettingsButton);
    ok = save(mainForm, folder, "search-settings.png") && ok;
    mainForm.SwitchClick(mainForm.RemovalSettingsButton);
    ok = save(mainForm, folder, "removal-settings.png") && ok;
    // Back on the results page, where the removal question below belongs.
    mainForm.SwitchClick(mainForm.ResultsButton);

    // The removal question with every copy of one message ticked.
    if (TreeNode* group = results.firstNode()) {
        for (int r = 0; r < group->childCount(); ++r) {
            results.setCheckState(group->child(r), CheckState::Checked);
        }
    }
    // The plan is built from the ticks just set and from the window's current removal mode.
    const RemovalPlan plan = planRemoval(mainForm.resultsTree(), mainForm.runs().deleteForGood());
    const std::unique_ptr<QMessageBox> question
        = QtUserPrompts::removalBox(&mainForm, DuplicateRuns::ConfirmRemovalText,
                                    plan.summary() + QStringLiteral("\n\n") + plan.wholeGroupsWarning(), true);
    question->show();
    ok = save(*question, folder, "removal-question.png") && ok;
    question->hide();

    aboutForm.show();
    ok = save(aboutForm, folder, "about.png") && ok;
    aboutForm.hide();
    return ok;
}

} // namespace velmora
