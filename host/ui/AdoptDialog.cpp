#include "AdoptDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include "BusGate_Types.h"
#include "HostKernel.h"
#include "HostRules.h"
#include "NewSensor.h"
#include "SensorNode_Types.h"

namespace zulhost {

namespace {
// Longer than a bus the arbiter is busy on for a while: a search waits for its turn.
constexpr std::chrono::seconds kSearchTimeout{30};
enum Column { RomColumn, ModelColumn, NameColumn };
} // namespace

AdoptDialog::AdoptDialog(QWidget* parent, const AdoptOffer& offer) : QDialog(parent), offer_(offer)
{
    setObjectName("frmAdoptSensors");
    setWindowTitle(tr("Add all found sensors"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    bus_ = new QComboBox(this);
    bus_->setObjectName("cbBus");
    for (const auto& b : offer.buses) bus_->addItem(b.text, int(b.arbiter));
    form->addRow(tr("&Bus:"), bus_);
    // One bus needs no choosing.
    form->setRowVisible(bus_, offer.buses.size() > 1);
    layout->addLayout(form);
    status_ = new QLabel(this);
    status_->setObjectName("lblStatus");
    status_->setWordWrap(true);
    layout->addWidget(status_);
    table_ = new QTableWidget(0, 3, this);
    table_->setObjectName("tblDevices");
    table_->setHorizontalHeaderLabels({tr("Device"), tr("Model"), tr("Name")});
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(RomColumn, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(ModelColumn, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(table_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(bus_, &QComboBox::currentIndexChanged, this, &AdoptDialog::search);
    resize(560, 320);
    search();
}

void AdoptDialog::search()
{
    table_->setRowCount(0);
    found_.clear();
    const uint16_t arbiter = static_cast<uint16_t>(bus_->currentData().toInt());
    if (!arbiter || !offer_.search) return;
    status_->setText(tr("Searching the bus…"));
    std::string error;
    auto found = offer_.search(arbiter, &error);
    if (!found) {
        status_->setText(tr("The bus cannot be searched: %1").arg(QString::fromStdString(error)));
        return;
    }
    found_ = std::move(*found);
    status_->setText(found_.empty() ? tr("No device on this bus is without a sensor.")
                                    : tr("Tick the devices to become sensors, each with a float variable."));
    table_->setRowCount(int(found_.size()));
    for (int row = 0; row < int(found_.size()); ++row) {
        const FoundDevice& f = found_[size_t(row)];
        auto* rom = new QTableWidgetItem(QString::fromStdString(f.kernelRom));
        rom->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        rom->setCheckState(Qt::Checked);
        auto* model = new QTableWidgetItem(QString::fromStdString(f.model));
        model->setFlags(Qt::ItemIsEnabled);
        auto* name = new QTableWidgetItem(QString::fromStdString(offer_.defaultName ? offer_.defaultName(f) : f.kernelRom));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable);
        table_->setItem(row, RomColumn, rom);
        table_->setItem(row, ModelColumn, model);
        table_->setItem(row, NameColumn, name);
    }
}

AdoptChoice AdoptDialog::choice() const
{
    AdoptChoice c;
    c.arbiter = static_cast<uint16_t>(bus_->currentData().toInt());
    for (int row = 0; row < table_->rowCount(); ++row)
        if (table_->item(row, RomColumn)->checkState() == Qt::Checked)
            c.devices.push_back({found_[size_t(row)], table_->item(row, NameColumn)->text().trimmed().toStdString()});
    return c;
}

std::optional<AdoptChoice> AdoptDialog::run(QWidget* parent, const AdoptOffer& offer)
{
    AdoptDialog dialog(parent, offer);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.choice();
}

void adoptFoundSensors(QWidget* parent, HostKernel& kernel)
{
    const QString title = QObject::tr("Add all found sensors");
    AdoptOffer offer;
    for (const InstanceView& v : kernel.instances())
        if (!v.temporary && v.module == MODULE_GUID_BUSGATE)
            offer.buses.push_back({v.id, QString("%1 (#%2)").arg(QString::fromStdString(v.name)).arg(v.id)});
    if (!kernel.findModule(MODULE_GUID_SENSORNODE) || offer.buses.empty()) {
        HostDialogs::showError(parent, title,
                               QObject::tr("Sensors are found on the bus of an arbiter instance: add one first, with both "
                                           "1-Wire plug-ins in %1.")
                                   .arg(QString::fromStdString(kernel.config().pluginFolder)));
        return;
    }
    offer.search = [&kernel](uint16_t arbiter, std::string* error) -> std::optional<std::vector<FoundDevice>> {
        auto found = searchBehindArbiter(kernel, arbiter, kSearchTimeout, error);
        if (!found) return std::nullopt;
        const SensorsThereAre there(kernel.store());
        std::erase_if(*found, [&](const FoundDevice& f) { return !f.readable || there.has(f.rom); });
        return found;
    };
    offer.defaultName = [](const FoundDevice& f) { return SensorsThereAre::defaultName(f.model, f.kernelRom); };
    const auto choice = HostDialogs::adoptSensors(parent, offer);
    if (!choice) return;

    SensorsThereAre there(kernel.store());
    QStringList problems;
    for (const AdoptChoice::Device& d : choice->devices) {
        const FoundDevice& f = d.device;
        if (there.has(f.rom)) continue;
        // The name offered counts as none given, so the variable is named as adopt names it.
        const std::string given = d.name == SensorsThereAre::defaultName(f.model, f.kernelRom) ? std::string() : d.name;
        const SensorsThereAre::Names names = there.names(kNewSensorPrefix, f.model, f.kernelRom, given);
        auto fail = [&](const std::string& why) { problems << QString::fromStdString(f.kernelRom + ": " + why); };
        if (!validInstanceName(names.instance)) {
            fail("\"" + names.instance + "\": " + instanceNameRuleText());
            continue;
        }
        const auto existing = kernel.store().variable(names.variable);
        if (existing && existing->type != VAR_TYPE_FLOAT) {
            fail("the variable " + names.variable + " is no float");
            continue;
        }
        std::string error;
        if (!existing && ZULFailed(kernel.variables().create(names.variable, VAR_TYPE_FLOAT, &error))) {
            fail(error);
            continue;
        }
        const NewSensor sensor{f.rom, f.family, kNewSensorInterval, names.variable, f.unit};
        NewInstance how;
        how.settings = [&](uint16_t id) { return writeNewSensorSettings(kernel.store(), id, sensor); };
        if (ZULFailed(kernel.createInstance(MODULE_GUID_SENSORNODE, names.instance, choice->arbiter, nullptr, &error, how))) {
            fail(error);
            continue;
        }
        there.take(f.rom, names.variable);
    }
    if (!problems.empty())
        HostDialogs::showError(parent, title, QObject::tr("Not every sensor could be made:\n%1").arg(problems.join("\n")));
}

} // namespace zulhost
