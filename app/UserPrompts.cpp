#include "UserPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace velmora {

namespace {

    // A dialog carries its window's caption. The application has no display name of its own, which the window
    // system would otherwise append to every caption.
    QString captionFor(QWidget* owner)
    {
        return owner ? owner->window()->windowTitle() : QString();
    }

} // namespace

void QtUserPrompts::showMessage(QWidget* owner, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, captionFor(owner), text, QMessageBox::Ok, owner);
    box.exec();
}

bool QtUserPrompts::askYesNo(QWidget* owner, const QString& text, bool withIcon)
{
    QMessageBox box(withIcon ? QMessageBox::Question : QMessageBox::NoIcon, captionFor(owner), text,
                    QMessageBox::Yes | QMessageBox::No, owner);
    return box.exec() == QMessageBox::Yes;
}

UserPrompts::RemovalChoice QtUserPrompts::askRemoval(QWidget* owner, const QString& question, const QString& details,
                                                     bool offerKeepOneCopy)
{
    QMessageBox box(QMessageBox::Question, captionFor(owner), question, QMessageBox::Yes | QMessageBox::No, owner);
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
