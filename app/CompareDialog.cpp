#include "CompareDialog.h"

#include "PreviewBrowser.h"
#include "Scale.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

CompareDialog::CompareDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CompareForm"));
    setWindowTitle(QStringLiteral("Compare Messages"));
    auto* layout = new QVBoxLayout(this);
    // The message texts are as hostile as in the preview: the same browser, which loads nothing from outside.
    ComparisonView = new PreviewBrowser(this);
    ComparisonView->setObjectName(QStringLiteral("ComparisonView"));
    layout->addWidget(ComparisonView);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(px(this, 960), px(this, 640));
}

void CompareDialog::showComparison(const QString& html)
{
    m_html = html;
    ComparisonView->setHtml(html);
    show();
    raise();
    activateWindow();
}

} // namespace velmora
