// The modal dialogs of the plug-ins (save dialog, message boxes, beep) go through this seam, so
// that a test can answer them instead of a person. By default they are Qt's own dialogs.
// [UI thread]
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace UserDialogs {

enum class MessageKind { Information, Confirmation, Warning, Error };

// Asks for a file name to save to; an empty text means the user cancelled.
using SaveFileHandler = std::function<QString(QWidget* parent, const QString& caption)>;
using MessageHandler = std::function<void(QWidget* parent, MessageKind kind, const QString& text)>;
using BeepHandler = std::function<void()>;

QString AskSaveFileName(QWidget* parent, const QString& caption);
void ShowMessage(QWidget* parent, MessageKind kind, const QString& text);
void Beep();

// Replace a handler; an empty function restores Qt's dialog.
void SetSaveFileHandler(SaveFileHandler handler);
void SetMessageHandler(MessageHandler handler);
void SetBeepHandler(BeepHandler handler);

} // namespace UserDialogs
