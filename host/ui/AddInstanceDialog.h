// "Add instance": module, name and parent of a new instance. Modal, answered through
// HostDialogs::addInstance.
#pragma once

#include <QDialog>

#include "HostDialogs.h"

class QComboBox;
class QLineEdit;

namespace zulhost {

class AddInstanceDialog : public QDialog {
    Q_OBJECT
public:
    AddInstanceDialog(QWidget* parent, const AddInstanceOffer& offer);
    AddInstanceChoice choice() const;

    static std::optional<AddInstanceChoice> run(QWidget* parent, const AddInstanceOffer& offer);

private:
    void moduleChanged();

    const AddInstanceOffer& offer_;
    QComboBox* module_;
    QLineEdit* name_;
    QComboBox* parent_;
};

// A new host variable: identifier and type.
class NewVariableDialog : public QDialog {
    Q_OBJECT
public:
    NewVariableDialog(QWidget* parent, uint8_t allowedTypes);
    NewVariableChoice choice() const;

    static std::optional<NewVariableChoice> run(QWidget* parent, uint8_t allowedTypes);

private:
    QLineEdit* identifier_;
    QComboBox* type_;
};

} // namespace zulhost
