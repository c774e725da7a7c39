// "Add all found sensors": the devices found on the bus of an arbiter, one row each with a box to
// tick and the name to give; on OK every ticked device becomes a sensor instance under that
// arbiter with a float variable, as `zulkernel adopt` makes them. Modal, answered through
// HostDialogs::adoptSensors.
#pragma once

#include <QDialog>

#include "HostDialogs.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace zulhost {

class HostKernel;

class AdoptDialog : public QDialog {
    Q_OBJECT
public:
    // Searches the first bus at once, and each bus chosen after.
    AdoptDialog(QWidget* parent, const AdoptOffer& offer);
    AdoptChoice choice() const;
    QTableWidget* devices() const { return table_; } // column 0 ticked, column 2 the name

    static std::optional<AdoptChoice> run(QWidget* parent, const AdoptOffer& offer);

private:
    void search();

    const AdoptOffer& offer_;
    std::vector<FoundDevice> found_; // by row
    QComboBox* bus_;
    QLabel* status_;
    QTableWidget* table_;
};

// Asks which found devices become sensors and makes them; a message for what could not be made.
void adoptFoundSensors(QWidget* parent, HostKernel& kernel);

} // namespace zulhost
