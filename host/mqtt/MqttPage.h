// The window's page of the MQTT settings: broker, login, TLS, topics, and what the publisher is
// doing now. "Apply" checks the settings, stores them and reconnects. The stored password is
// never shown: the field stays empty, and an empty field keeps it. [UI thread]
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace zulhost {

class HostStore;
class MqttPublisher;
struct MqttSettings;

class MqttPage : public QWidget {
    Q_OBJECT
public:
    MqttPage(MqttPublisher& publisher, HostStore& store, QWidget* parent = nullptr);

    // Stores what the page shows and hands it to the publisher; false (and the reason shown on
    // the page) when the settings cannot be used.
    bool apply();

private:
    void load(const MqttSettings& settings);
    void showStatus();

    MqttPublisher& publisher_;
    HostStore& store_;
    QCheckBox* chkEnabled_;
    QLineEdit* edHost_;
    QSpinBox* spnPort_;
    QLineEdit* edClientId_;
    QLineEdit* edUser_;
    QLineEdit* edPasswordFile_;
    QLineEdit* edPassword_;
    QCheckBox* chkForgetPassword_;
    QCheckBox* chkTls_;
    QLineEdit* edCaFile_;
    QLineEdit* edPrefix_;
    QSpinBox* spnQos_;
    QCheckBox* chkRetain_;
    QCheckBox* chkDiscovery_;
    QLineEdit* edDiscoveryPrefix_;
    QPushButton* btnApply_;
    QLabel* lblStatus_;
    QLabel* lblProblem_;
};

} // namespace zulhost
