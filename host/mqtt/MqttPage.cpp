#include "MqttPage.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "HostStore.h"
#include "MqttPublisher.h"
#include "MqttSettings.h"

namespace zulhost {

template <typename W>
static W* named(W* widget, const char* name)
{
    widget->setObjectName(name);
    return widget;
}

MqttPage::MqttPage(MqttPublisher& publisher, HostStore& store, QWidget* parent)
    : QWidget(parent), publisher_(publisher), store_(store)
{
    setObjectName("MqttPage");
    setWindowTitle(tr("MQTT"));
    chkEnabled_ = named(new QCheckBox(tr("Publish the variables to an MQTT broker")), "chkEnabled");
    edHost_ = named(new QLineEdit, "edHost");
    spnPort_ = named(new QSpinBox, "spnPort");
    spnPort_->setRange(0, 65535);
    spnPort_->setSpecialValueText(tr("default (1883, with TLS 8883)"));
    edClientId_ = named(new QLineEdit, "edClientId");
    edClientId_->setPlaceholderText(QString::fromStdString(MqttSettings{}.effectiveClientId()));
    edUser_ = named(new QLineEdit, "edUser");
    edPasswordFile_ = named(new QLineEdit, "edPasswordFile");
    edPasswordFile_->setPlaceholderText(tr("a file whose first line is the password"));
    edPassword_ = named(new QLineEdit, "edPassword");
    edPassword_->setEchoMode(QLineEdit::Password);
    chkForgetPassword_ = named(new QCheckBox(tr("Forget the stored password")), "chkForgetPassword");
    chkTls_ = named(new QCheckBox(tr("TLS")), "chkTls");
    edCaFile_ = named(new QLineEdit, "edCaFile");
    edCaFile_->setPlaceholderText(tr("the system's certificate authorities"));
    edPrefix_ = named(new QLineEdit, "edPrefix");
    edPrefix_->setPlaceholderText(QString::fromStdString(MqttSettings{}.effectivePrefix()));
    spnQos_ = named(new QSpinBox, "spnQos");
    spnQos_->setRange(0, 2);
    chkRetain_ = named(new QCheckBox(tr("Retain the values")), "chkRetain");
    chkDiscovery_ = named(new QCheckBox(tr("Home Assistant discovery")), "chkDiscovery");
    edDiscoveryPrefix_ = named(new QLineEdit, "edDiscoveryPrefix");
    btnApply_ = named(new QPushButton(tr("&Apply")), "btnApply");
    lblStatus_ = named(new QLabel, "lblStatus");
    lblStatus_->setWordWrap(true);
    lblProblem_ = named(new QLabel, "lblProblem");
    lblProblem_->setWordWrap(true);
    lblProblem_->setStyleSheet("color: #b00020");

    auto* form = new QFormLayout;
    form->addRow(chkEnabled_);
    form->addRow(tr("Broker host:"), edHost_);
    form->addRow(tr("Port:"), spnPort_);
    form->addRow(tr("Client id:"), edClientId_);
    form->addRow(tr("User name:"), edUser_);
    form->addRow(tr("Password file:"), edPasswordFile_);
    form->addRow(tr("Password:"), edPassword_);
    form->addRow(QString(), chkForgetPassword_);
    form->addRow(chkTls_);
    form->addRow(tr("CA file:"), edCaFile_);
    form->addRow(tr("Topic prefix:"), edPrefix_);
    form->addRow(tr("QoS:"), spnQos_);
    form->addRow(chkRetain_);
    form->addRow(chkDiscovery_);
    form->addRow(tr("Discovery prefix:"), edDiscoveryPrefix_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lblStatus_, 1);
    buttons->addWidget(btnApply_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lblProblem_);
    layout->addStretch(1);
    layout->addLayout(buttons);

    connect(btnApply_, &QPushButton::clicked, this, &MqttPage::apply);
    connect(&publisher_, &MqttPublisher::statusChanged, this, &MqttPage::showStatus, Qt::QueuedConnection);
    load(MqttSettings::load(store_));
    showStatus();
}

void MqttPage::load(const MqttSettings& s)
{
    chkEnabled_->setChecked(s.enabled);
    edHost_->setText(QString::fromStdString(s.host));
    spnPort_->setValue(s.port);
    edClientId_->setText(QString::fromStdString(s.clientId));
    edUser_->setText(QString::fromStdString(s.user));
    edPasswordFile_->setText(QString::fromStdString(s.passwordFile));
    edPassword_->clear();
    edPassword_->setPlaceholderText(s.password.empty() ? tr("none stored") : tr("stored; type to replace it"));
    chkForgetPassword_->setChecked(false);
    chkForgetPassword_->setEnabled(!s.password.empty());
    chkTls_->setChecked(s.tls);
    edCaFile_->setText(QString::fromStdString(s.caFile));
    edPrefix_->setText(QString::fromStdString(s.topicPrefix));
    spnQos_->setValue(s.qos);
    chkRetain_->setChecked(s.retain);
    chkDiscovery_->setChecked(s.discovery);
    edDiscoveryPrefix_->setText(QString::fromStdString(s.discoveryPrefix));
}

bool MqttPage::apply()
{
    MqttSettings s = MqttSettings::load(store_);
    s.enabled = chkEnabled_->isChecked();
    s.host = edHost_->text().trimmed().toStdString();
    s.port = spnPort_->value();
    s.clientId = edClientId_->text().trimmed().toStdString();
    s.user = edUser_->text().toStdString();
    s.passwordFile = edPasswordFile_->text().trimmed().toStdString();
    if (chkForgetPassword_->isChecked()) s.password.clear();
    if (!edPassword_->text().isEmpty()) s.password = edPassword_->text().toStdString();
    s.tls = chkTls_->isChecked();
    s.caFile = edCaFile_->text().trimmed().toStdString();
    s.topicPrefix = edPrefix_->text().trimmed().toStdString();
    s.qos = spnQos_->value();
    s.retain = chkRetain_->isChecked();
    s.discovery = chkDiscovery_->isChecked();
    s.discoveryPrefix = edDiscoveryPrefix_->text().trimmed().toStdString();

    std::string error;
    auto problem = s.enabled ? s.problem() : std::nullopt;
    if (!problem && s.enabled && !s.loginPassword(error)) problem = error;
    if (problem) {
        lblProblem_->setText(QString::fromStdString(*problem));
        return false;
    }
    if (!s.save(store_)) {
        lblProblem_->setText(tr("The settings could not be stored; the log says why."));
        return false;
    }
    lblProblem_->clear();
    load(s);
    publisher_.apply(s);
    showStatus();
    return true;
}

void MqttPage::showStatus() { lblStatus_->setText(QString::fromStdString(publisher_.statusText())); }

} // namespace zulhost
