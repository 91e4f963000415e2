#pragma once

#include <QDialog>

namespace velmora {

class PreviewBrowser;

// "Compare Messages": two messages side by side with the verdict of each chosen field. Created once by the main
// window and shown again for every comparison.
class CompareDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CompareDialog(QWidget* parent = nullptr);

    // Shows the comparison's page (see comparisonHtml).
    void showComparison(const QString& html);
    QString html() const { return m_html; }

    PreviewBrowser* ComparisonView = nullptr;

private:
    QString m_html;
};

} // namespace velmora
