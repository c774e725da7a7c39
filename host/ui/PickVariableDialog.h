// The variable selector's dialog: the variables of the allowed types, and a row to create a new
// one. Modal, answered through HostDialogs::pickVariable.
#pragma once

#include <optional>
#include <string>

#include <QDialog>

#include "HostDialogs.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace zulhost {

class PickVariableDialog : public QDialog {
    Q_OBJECT
public:
    explicit PickVariableDialog(const PickVariableRequest& request);
    std::string chosenIdentifier() const;

    static std::optional<std::string> run(const PickVariableRequest& request);

private:
    void addRow(const StoredVariable& v);
    void createClicked();
    void updateButtons();

    const PickVariableRequest& request_;
    QTableWidget* table_;
    QLineEdit* newIdentifier_;
    QComboBox* newType_;
    QPushButton* create_;
    QPushButton* ok_;
};

} // namespace zulhost
