// The host's main window: the instance tree (each I/O instance with what is connected to it),
// adding, renaming, deleting and configuring instances, the host variables updating live, and
// the log, and the history of the selected variables as a chart. [UI thread]
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include <QHash>
#include <QMainWindow>
#include <QTimer>

#include "HostStore.h"
#include "VariableDisplay.h"

namespace Ui {
class MainWindow;
}
class QLabel;
class QTreeWidgetItem;

namespace zulhost {

class HistoryChart;
class HostKernel;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(HostKernel& kernel, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The instance selected in the tree, 0 when none.
    uint16_t selectedInstance() const;
    void selectInstance(uint16_t id);
    void selectVariable(const QString& identifier);

    void addInstance();
    // "Add all found sensors…": the devices on a bus that no instance has become sensors.
    void adoptSensors();
    void renameInstance();
    void deleteInstance();
    void configureInstance();
    void newVariable();
    void deleteVariable();

    // A page of settings of the host's own (the MQTT page), opened from the Settings menu as a
    // window of its own. The window owns it.
    void addPage(const QString& menuText, QWidget* page);
    // The status bar's word (lblStoreProblem) that the store cannot be written, shown while it
    // cannot; followed every 5 s.
    void refreshStoreProblem();

private:
    void refreshInstances();
    void refreshVariables();
    void updateVariable(const QString& identifier);
    // The units of the instances whose declarations changed, read again.
    void takeDeclarations();
    void refreshAges();
    void appendLog(const QString& line, qint64 sequence);
    void showLastLogLine();
    void updateActions();
    void chartSelectedVariables();
    void fillVariableRow(int row, const StoredVariable& v);
    void closeEvent(QCloseEvent* event) override;

    HostKernel& kernel_;
    std::unique_ptr<Ui::MainWindow> ui_;
    QHash<QString, int> variableRows_; // case-folded identifier -> row
    VariableUnits units_;                // as the instances declare them, followed per instance
    int variableListener_ = 0;
    int settingListener_ = 0;
    std::mutex declaredMutex_;
    std::set<uint16_t> declared_; // instances whose declaration changed, not taken yet
    QTimer ageTimer_;                    // the age column follows the clock
    QLabel* storeProblem_ = nullptr;     // in the status bar while the store cannot be written
    qint64 shownLogSequence_ = 0;      // the last log line shown
    HistoryChart* historyChart_ = nullptr; // the history of the selected variables
};

} // namespace zulhost
