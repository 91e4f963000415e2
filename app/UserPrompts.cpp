#include "UserPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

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
    return ok ? address.trimmed() : QString();
}

std::optional<QString> QtUserPrompts::askPassword(QWidget* owner, const QString& account)
{
    bool ok = false;
    const QString password
        = QInputDialog::getText(owner, QStringLiteral("Password"), QStringLiteral("Password for %1:").arg(account),
                                QLineEdit::Password, QString(), &ok);
    if (!ok) {
        return std::nullopt;
    }
    return password;
}

} // namespace velmora
