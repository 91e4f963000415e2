#include "UserPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace velmora {

void QtUserPrompts::showMessage(QWidget* owner, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok, owner);
    box.exec();
}

bool QtUserPrompts::askYesNo(QWidget* owner, const QString& text, bool withIcon)
{
    QMessageBox box(withIcon ? QMessageBox::Question : QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                    text, QMessageBox::Yes | QMessageBox::No, owner);
    return box.exec() == QMessageBox::Yes;
}

UserPrompts::RemovalChoice QtUserPrompts::askRemoval(QWidget* owner, const QString& question, const QString& details,
                                                     bool offerKeepOneCopy)
{
    QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), question,
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setInformativeText(details);
    QAbstractButton* keep = nullptr;
    if (offerKeepOneCopy) {
        keep = box.addButton(QStringLiteral("Keep One Copy of Each"), QMessageBox::AcceptRole);
        box.setDefaultButton(qobject_cast<QPushButton*>(keep));
    } else {
        box.setDefaultButton(QMessageBox::No);
    }
    box.exec();
    if (keep && box.clickedButton() == keep) {
        return RemovalChoice::KeepOneCopyPerGroup;
    }
    return box.clickedButton() == box.button(QMessageBox::Yes) ? RemovalChoice::Remove : RemovalChoice::DoNotRemove;
}

void QtUserPrompts::openUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

QString QtUserPrompts::chooseFolder(QWidget* owner, const QString& caption, const QString& start)
{
    return QFileDialog::getExistingDirectory(owner, caption, start, QFileDialog::ShowDirsOnly);
}

} // namespace velmora
