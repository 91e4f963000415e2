/*
 * Provides the real dialogs behind UserPrompts, using Qt's message boxes, file and input dialogs
 * and the desktop's URL handler. Each dialog is modal and takes its caption from the owner's
 * window, so it reads as part of that window. The removal question is built by removalBox and then
 * run by askRemoval, which turns the clicked button into a RemovalChoice; a caller can also get
 * the built dialog without showing it.
 */
#include "UserPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace velmora {

// This text is also how askRemoval recognises the extra button after the dialog closes, so both
// stay in step through this one constant.
const QString QtUserPrompts::KeepOneCopyText = QStringLiteral("Keep One Copy of Each");

namespace {

    // A dialog carries its window's caption. The application has no display name of its own, which the window
    // system would otherwise append to every caption.
    QString captionFor(QWidget* owner)
    {
        // With no owner the caption is empty.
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

std::unique_ptr<QMessageBox> QtUserPrompts::removalBox(QWidget* owner, const QString& question, const QString& details,
                                                       bool offerKeepOneCopy)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, captionFor(owner), question,
                                             QMessageBox::Yes | QMessageBox::No, owner);
    box->setInformativeText(details);
    if (offerKeepOneCopy) {
        QPushButton* keep = box->addButton(KeepOneCopyText, QMessageBox::AcceptRole);
        // When keeping one copy is offered, Enter picks that milder choice; otherwise Enter
        // answers No, so a stray keypress never removes anything.
        box->setDefaultButton(keep);
    } else {
        box->setDefaultButton(QMessageBox::No);
    }
    return box;
}

UserPrompts::RemovalChoice QtUserPrompts::askRemoval(QWidget* owner, const QString& question, const QString& details,
                                                     bool offerKeepOneCopy)
{
    const std::unique_ptr<QMessageBox> box = removalBox(owner, question, details, offerKeepOneCopy);
    box->exec();
    const QAbstractButton* clicked = box->clickedButton();
    // The extra button is not a standard button, so it is recognised by its text; any other
    // outcome than it or Yes, including no click recorded, counts as DoNotRemove.
    if (clicked && clicked->text() == KeepOneCopyText) {
        return RemovalChoice::KeepOneCopyPerGroup;
    }
    return clicked == box->button(QMessageBox::Yes) ? RemovalChoice::Remove : RemovalChoice::DoNotRemove;
}

void QtUserPrompts::openUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

QString QtUserPrompts::chooseFolder(QWidget* owner, const QString& caption, const QString& start)
{
    return QFileDialog::getExistingDirectory(owner, caption, start, QFileDialog::ShowDirsOnly);
}

QString QtUserPrompts::askServerAddress(QWidget* owner, const QString& start)
{
    bool ok = false;
    const QString address = QInputDialog::getText(
        owner, QStringLiteral("Open Server"),
        QStringLiteral("IMAP account (imaps://USER@HOST/, or imap://USER@HOST/ with STARTTLS):"), QLineEdit::Normal,
        start, &ok);
    // Cancelling and entering nothing both give an empty string; surrounding spaces are dropped.
    return ok ? address.trimmed() : QString();
}

std::optional<QString> QtUserPrompts::askPassword(QWidget* owner, const QString& account)
{
    bool ok = false;
    const QString password
        = QInputDialog::getText(owner, QStringLiteral("Password"), QStringLiteral("Password for %1:").arg(account),
                                QLineEdit::Password, QString(), &ok);
    // A cancelled dialog gives no value, while an empty password typed and confirmed gives an
    // empty string.
    if (!ok) {
        return std::nullopt;
    }
    return password;
}

} // namespace velmora
