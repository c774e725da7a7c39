#include "PickVariableDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "HostUtil.h"

namespace zulhost {

PickVariableDialog::PickVariableDialog(const PickVariableRequest& request)
    : QDialog(request.parent), request_(request)
{
    setObjectName("frmPickVariable");
    setWindowTitle(tr("Select a variable"));
    auto* layout = new QVBoxLayout(this);

    table_ = new QTableWidget(0, 3, this);
    table_->setObjectName("tblVariables");
    table_->setHorizontalHeaderLabels({tr("Identifier"), tr("Type"), tr("Value")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_);
    for (const auto& v : request.variables) addRow(v);
    table_->resizeColumnsToContents();

    auto* group = new QGroupBox(tr("New variable"), this);
    auto* row = new QHBoxLayout(group);
    newIdentifier_ = new QLineEdit(group);
    newIdentifier_->setObjectName("edNewIdentifier");
    newIdentifier_->setPlaceholderText(tr("Identifier, e.g. Kitchen.Temp"));
    newType_ = new QComboBox(group);
    newType_->setObjectName("cbNewType");
    for (uint8_t t = 0; t <= VAR_TYPE_DATETIME; ++t)
        if (request.allowedTypes & (1u << t)) newType_->addItem(variableTypeName(t), int(t));
    create_ = new QPushButton(tr("Create"), group);
    create_->setObjectName("btnCreate");
    row->addWidget(newIdentifier_, 1);
    row->addWidget(newType_);
    row->addWidget(create_);
    layout->addWidget(group);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName("btnOK");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("btnCancel");
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(create_, &QPushButton::clicked, this, &PickVariableDialog::createClicked);
    connect(newIdentifier_, &QLineEdit::textChanged, this, &PickVariableDialog::updateButtons);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &PickVariableDialog::updateButtons);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { accept(); });
    resize(520, 360);
    updateButtons();
}

void PickVariableDialog::addRow(const StoredVariable& v)
{
    const int r = table_->rowCount();
    table_->insertRow(r);
    table_->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(v.identifier)));
    table_->setItem(r, 1, new QTableWidgetItem(variableTypeName(v.type)));
    table_->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(v.valueText())));
}

void PickVariableDialog::createClicked()
{
    const std::string ident = newIdentifier_->text().trimmed().toStdString();
    const auto type = static_cast<uint8_t>(newType_->currentData().toInt());
    std::string error;
    if (!request_.createVariable || !request_.createVariable(ident, type, &error)) {
        if (HostDialogs::showError) HostDialogs::showError(this, tr("New variable"), QString::fromStdString(error));
        return;
    }
    StoredVariable v;
    v.identifier = ident;
    v.type = type;
    addRow(v);
    table_->selectRow(table_->rowCount() - 1);
    newIdentifier_->clear();
}

void PickVariableDialog::updateButtons()
{
    ok_->setEnabled(!table_->selectedItems().isEmpty());
    create_->setEnabled(!newIdentifier_->text().trimmed().isEmpty() && newType_->count() > 0);
}

std::string PickVariableDialog::chosenIdentifier() const
{
    auto items = table_->selectedItems();
    if (items.isEmpty()) return {};
    return table_->item(items.front()->row(), 0)->text().toStdString();
}

std::optional<std::string> PickVariableDialog::run(const PickVariableRequest& request)
{
    PickVariableDialog dialog(request);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    std::string chosen = dialog.chosenIdentifier();
    if (chosen.empty()) return std::nullopt;
    return chosen;
}

} // namespace zulhost
