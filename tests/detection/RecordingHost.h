/*
 * A RunHost for tests without a window. Every value a run pushes to it is stored in a public
 * field, and status text, hints and progress ranges are also kept as ordered histories, so a test
 * can assert on them afterwards. processPendingEvents counts its calls and passes the count to
 * onPump, the hook a test uses to change state while a run is going on. confirm and confirmRemoval
 * return preset answers, and showPage can be made to throw so that failure handling can be tested.
 */
#pragma once

#include "detection/RunHost.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace velmora::test {

// A host without a window: records what the runs show and lets a test act at each processing of input.
class RecordingHost : public RunHost
{
public:
    // Called from processPendingEvents with the number of pumps so far, starting at 1.
    std::function<void(int pump)> onPump;
    // Returned by every confirm call, and by removal questions when removalAnswer is unset.
    bool answer = true;
    bool failOnShowPage = false;

    int pumps = 0;
    // -1 until a run sets a range or position, so a test can tell "never set" apart from 0.
    int progressMaximum = -1;
    int progressPosition = -1;
    bool progressVisible = false;
    // Only the width of panel 0 is kept; widths for other panels are ignored.
    int panel0Width = 0;
    QString panel1;
    QString hint;
    int page = -1;
    bool commandsEnabled = true;
    int confirmations = 0;
    QStringList panel1History;
    QList<int> progressRanges;
    QStringList hintHistory;
    QString question;

    void processPendingEvents() override
    {
        // The count goes up before the hook runs, so the hook sees 1 on the first call.
        ++pumps;
        if (onPump) {
            onPump(pumps);
        }
    }
    void setProgressRange(int maximum) override
    {
        progressMaximum = maximum;
        progressRanges << maximum;
    }
    void setProgressPosition(int position) override { progressPosition = position; }
    void setProgressVisible(bool visible) override { progressVisible = visible; }
    void setStatusPanelWidth(int panel, int width) override
    {
        if (panel == 0) {
            panel0Width = width;
        }
    }
    void setStatusText(int panel, const QString& text) override
    {
        // Only panel 1 is recorded. The history keeps every text in order, repeats included.
        if (panel == 1) {
            panel1 = text;
            panel1History << text;
        }
    }
    void setHint(const QString& text) override
    {
        hint = text;
        hintHistory << text;
    }
    void showPage(int index) override
    {
        // It throws before storing the index, so page keeps its previous value.
        if (failOnShowPage) {
            throw std::runtime_error("the view cannot be shown");
        }
        page = index;
    }
    void setRunCommandsEnabled(bool enabled) override { commandsEnabled = enabled; }
    bool confirm(const QString& text) override
    {
        ++confirmations;
        question = text;
        return answer;
    }

    // Set, the removal question gets this answer instead of the plain Yes or No of `answer`.
    std::optional<RemovalAnswer> removalAnswer;
    RemovalAnswer confirmRemoval(const QString& text, const RemovalPlan& plan) override
    {
        // confirmations and question are updated here only when a removal answer is preset.
        // Otherwise the result comes from RunHost's own confirmRemoval.
        if (removalAnswer) {
            ++confirmations;
            question = text;
            return *removalAnswer;
        }
        return RunHost::confirmRemoval(text, plan);
    }

    // The host counts as idle only when all three hold: commands enabled, panel 0 back to width 0,
    // and progress hidden.
    bool idle() const { return commandsEnabled && panel0Width == 0 && !progressVisible; }
};

} // namespace velmora::test
