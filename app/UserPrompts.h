#pragma once

#include <QString>
#include <QUrl>

#include <optional>

#include <memory>

class QMessageBox;
class QWidget;

namespace velmora {

// What the window asks of the user and of the desktop. The window's tests replace it to answer questions
// and record what would have been shown or opened.
class UserPrompts
{
public:
    virtual ~UserPrompts() = default;

    // A message with an OK button.
    virtual void showMessage(QWidget* owner, const QString& text) = 0;
    // A Yes/No question; `withIcon` adds the question icon. True for Yes.
    virtual bool askYesNo(QWidget* owner, const QString& text, bool withIcon) = 0;
    enum class RemovalChoice { DoNotRemove, Remove, KeepOneCopyPerGroup };
    // The removal question with `details` below it; `offerKeepOneCopy` adds the choice of keeping one copy of
    // each message whose every copy is ticked. Without its own dialog: the Yes/No question with the details.
    virtual RemovalChoice askRemoval(QWidget* owner, const QString& question, const QString& details,
                                     bool offerKeepOneCopy)
    {
        (void)offerKeepOneCopy;
        return askYesNo(owner, question + QStringLiteral("\n\n") + details, true) ? RemovalChoice::Remove
                                                                                  : RemovalChoice::DoNotRemove;
    }
    // Hands a web page to the default browser; whether that worked is not looked at.
    virtual void openUrl(const QUrl& url) = 0;
    // A folder chosen by the user; empty when the choice was cancelled.
    virtual QString chooseFolder(QWidget* owner, const QString& caption, const QString& start) = 0;
    // A server address typed by the user, starting from `start`; empty when cancelled.
    virtual QString askServerAddress(QWidget* owner, const QString& start) = 0;
    // The password of `account`, typed without being shown; nothing when cancelled. Never kept by the window.
    virtual std::optional<QString> askPassword(QWidget* owner, const QString& account) = 0;
};

// The real dialogs and the desktop's URL handler.
class QtUserPrompts : public UserPrompts
{
public:
    void showMessage(QWidget* owner, const QString& text) override;
    bool askYesNo(QWidget* owner, const QString& text, bool withIcon) override;
    RemovalChoice askRemoval(QWidget* owner, const QString& question, const QString& details,
                             bool offerKeepOneCopy) override;
    // The removal dialog, not yet shown.
    static std::unique_ptr<QMessageBox> removalBox(QWidget* owner, const QString& question, const QString& details,
                                                   bool offerKeepOneCopy);
    static const QString KeepOneCopyText;
    void openUrl(const QUrl& url) override;
    QString chooseFolder(QWidget* owner, const QString& caption, const QString& start) override;
    QString askServerAddress(QWidget* owner, const QString& start) override;
    std::optional<QString> askPassword(QWidget* owner, const QString& account) override;
};

} // namespace velmora
