#include "AddInstanceDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "HostUtil.h"
#include "ModuleLibrary.h"

namespace zulhost {

AddInstanceDialog::AddInstanceDialog(QWidget* parent, const AddInstanceOffer& offer) : QDialog(parent), offer_(offer)
{
    setObjectName("frmAddInstance");
    setWindowTitle(tr("Add instance"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    module_ = new QComboBox(this);
    module_->setObjectName("cbModule");
    for (size_t i = 0; i < offer.modules.size(); ++i)
        module_->addItem(offer.modules[i].name + " (" + moduleKindName(offer.modules[i].kind) + ")", int(i));
    name_ = new QLineEdit(this);
    name_->setObjectName("edName");
    name_->setPlaceholderText(tr("default: module name and ID"));
    parent_ = new QComboBox(this);
    parent_->setObjectName("cbParent");
    form->addRow(tr("&Module:"), module_);
    form->addRow(tr("&Name:"), name_);
    form->addRow(tr("&Connected to:"), parent_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!offer.modules.empty());
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(module_, &QComboBox::currentIndexChanged, this, &AddInstanceDialog::moduleChanged);
    moduleChanged();
    resize(420, sizeHint().height());
}

void AddInstanceDialog::moduleChanged()
{
    parent_->clear();
    parent_->addItem(tr("(none)"), 0);
    const int m = module_->currentData().toInt();
    if (m < 0 || m >= int(offer_.modules.size())) return;
    for (const auto& p : offer_.parents)
        if (!offer_.parentAllowed || offer_.parentAllowed(offer_.modules[m].guid, p.module))
            parent_->addItem(p.text, int(p.id));
    // A device is useless without its port: offer the first possible parent.
    if (parent_->count() > 1) parent_->setCurrentIndex(1);
}

AddInstanceChoice AddInstanceDialog::choice() const
{
    AddInstanceChoice c;
    const int m = module_->currentData().toInt();
    if (m >= 0 && m < int(offer_.modules.size())) c.module = offer_.modules[m].guid;
    c.name = name_->text().trimmed().toStdString();
    c.parent = static_cast<uint16_t>(parent_->currentData().toInt());
    return c;
}

std::optional<AddInstanceChoice> AddInstanceDialog::run(QWidget* parent, const AddInstanceOffer& offer)
{
    AddInstanceDialog dialog(parent, offer);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.choice();
}

NewVariableDialog::NewVariableDialog(QWidget* parent, uint8_t allowedTypes) : QDialog(parent)
{
    setObjectName("frmNewVariable");
    setWindowTitle(tr("New variable"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    identifier_ = new QLineEdit(this);
    identifier_->setObjectName("edIdentifier");
    identifier_->setPlaceholderText(tr("e.g. Kitchen.Temp"));
    type_ = new QComboBox(this);
    type_->setObjectName("cbType");
    for (uint8_t t = 0; t <= VAR_TYPE_DATETIME; ++t)
        if (allowedTypes & (1u << t)) type_->addItem(variableTypeName(t), int(t));
    type_->setCurrentIndex(std::max(0, type_->findData(int(VAR_TYPE_FLOAT))));
    form->addRow(tr("&Identifier:"), identifier_);
    form->addRow(tr("&Type:"), type_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

NewVariableChoice NewVariableDialog::choice() const
{
    NewVariableChoice c;
    c.identifier = identifier_->text().trimmed().toStdString();
    c.type = static_cast<uint8_t>(type_->currentData().toInt());
    return c;
}

std::optional<NewVariableChoice> NewVariableDialog::run(QWidget* parent, uint8_t allowedTypes)
{
    NewVariableDialog dialog(parent, allowedTypes);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.choice();
}

} // namespace zulhost
