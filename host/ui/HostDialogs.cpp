#include "HostDialogs.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

#include "AddInstanceDialog.h"
#include "AdoptDialog.h"
#include "PickVariableDialog.h"

namespace zulhost {

static std::optional<QString> askTextDialog(QWidget* parent, const QString& title, const QString& label,
                                            const QString& text)
{
    bool ok = false;
    QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (!ok) return std::nullopt;
    return answer;
}

static bool confirmDialog(QWidget* parent, const QString& title, const QString& question)
{
    return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

static int chooseDialog(QWidget* parent, const QString& title, const QString& question, const QStringList& answers)
{
    QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Cancel, parent);
    std::vector<QAbstractButton*> buttons;
    for (const QString& a : answers) buttons.push_back(box.addButton(a, QMessageBox::AcceptRole));
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return int(i);
    return -1;
}

static void errorDialog(QWidget* parent, const QString& title, const QString& message)
{
    QMessageBox::critical(parent, title, message);
}

std::function<std::optional<std::string>(const PickVariableRequest&)> HostDialogs::pickVariable = &PickVariableDialog::run;
std::function<std::optional<AddInstanceChoice>(QWidget*, const AddInstanceOffer&)> HostDialogs::addInstance =
    &AddInstanceDialog::run;
std::function<std::optional<NewVariableChoice>(QWidget*, uint8_t)> HostDialogs::newVariable = &NewVariableDialog::run;
std::function<std::optional<AdoptChoice>(QWidget*, const AdoptOffer&)> HostDialogs::adoptSensors = &AdoptDialog::run;
std::function<std::optional<QString>(QWidget*, const QString&, const QString&, const QString&)> HostDialogs::askText =
    &askTextDialog;
std::function<bool(QWidget*, const QString&, const QString&)> HostDialogs::confirm = &confirmDialog;
std::function<int(QWidget*, const QString&, const QString&, const QStringList&)> HostDialogs::choose = &chooseDialog;
std::function<void(QWidget*, const QString&, const QString&)> HostDialogs::showError = &errorDialog;

void HostDialogs::restoreDefaults()
{
    pickVariable = &PickVariableDialog::run;
    addInstance = &AddInstanceDialog::run;
    newVariable = &NewVariableDialog::run;
    adoptSensors = &AdoptDialog::run;
    askText = &askTextDialog;
    confirm = &confirmDialog;
    choose = &chooseDialog;
    showError = &errorDialog;
}

} // namespace zulhost
