#include "UserDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace UserDialogs {
namespace {
SaveFileHandler saveFileHandler;
MessageHandler messageHandler;
BeepHandler beepHandler;
} // namespace

QString AskSaveFileName(QWidget* parent, const QString& caption)
{
    if (saveFileHandler) return saveFileHandler(parent, caption);
    // No filter and no default extension: the user names the file as it shall be.
    return QFileDialog::getSaveFileName(parent, caption);
}

void ShowMessage(QWidget* parent, MessageKind kind, const QString& text)
{
    if (messageHandler) {
        messageHandler(parent, kind, text);
        return;
    }
    const QString title = QApplication::applicationDisplayName();
    switch (kind) {
    case MessageKind::Information: QMessageBox::information(parent, title, text); break;
    case MessageKind::Confirmation: QMessageBox::question(parent, title, text, QMessageBox::StandardButtons(QMessageBox::Ok)); break;
    case MessageKind::Warning: QMessageBox::warning(parent, title, text); break;
    case MessageKind::Error: QMessageBox::critical(parent, title, text); break;
    }
}

void Beep()
{
    if (beepHandler) beepHandler();
    else QApplication::beep();
}

void SetSaveFileHandler(SaveFileHandler handler) { saveFileHandler = std::move(handler); }
void SetMessageHandler(MessageHandler handler) { messageHandler = std::move(handler); }
void SetBeepHandler(BeepHandler handler) { beepHandler = std::move(handler); }

} // namespace UserDialogs
