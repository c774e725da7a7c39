#include "MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextCursor>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <map>

#include "AdoptDialog.h"
#include "HistoryChart.h"
#include "VariableDisplay.h"
#include "HostDialogs.h"
#include "HostKernel.h"
#include "HostRules.h"
#include "HostUtil.h"
#include "InstanceTree.h"
#include "ZULDateTime.h"
#include "ui_MainWindow.h"

namespace zulhost {

enum VariableColumn { kColumnIdentifier, kColumnType, kColumnValue, kColumnState, kColumnChanged, kColumnAge };

// Identifiers compare case-blind by the host's one folding rule, as the store compares them.
static QString variableRowKey(const std::string& identifier) { return QString::fromStdString(foldCase(identifier)); }

MainWindow::MainWindow(HostKernel& kernel, QWidget* parent)
    : QMainWindow(parent), kernel_(kernel), ui_(std::make_unique<Ui::MainWindow>())
{
    ui_->setupUi(this);
    ui_->mmLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // At the default size the variables of a house (six to ten) show whole, without scrolling;
    // splitters share out their room by these proportions.
    ui_->splMain->setStretchFactor(0, 4);
    ui_->splMain->setStretchFactor(1, 3);
    ui_->splMain->setStretchFactor(2, 1);
    ui_->splMain->setSizes({400, 300, 100});
    ui_->splTop->setSizes({350, 650});
    QHeaderView* rows = ui_->tblVariables->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(ui_->tblVariables->fontMetrics().height() + 6);
    ui_->treeInstances->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui_->treeInstances->header()->setStretchLastSection(false);

    connect(ui_->btnAddInstance, &QPushButton::clicked, this, &MainWindow::addInstance);
    connect(ui_->btnRename, &QPushButton::clicked, this, &MainWindow::renameInstance);
    connect(ui_->btnDelete, &QPushButton::clicked, this, &MainWindow::deleteInstance);
    connect(ui_->btnConfigure, &QPushButton::clicked, this, &MainWindow::configureInstance);
    connect(ui_->btnNewVariable, &QPushButton::clicked, this, &MainWindow::newVariable);
    connect(ui_->btnDeleteVariable, &QPushButton::clicked, this, &MainWindow::deleteVariable);
    connect(ui_->actAddInstance, &QAction::triggered, this, &MainWindow::addInstance);
    connect(ui_->actAdoptSensors, &QAction::triggered, this, &MainWindow::adoptSensors);
    connect(ui_->actRename, &QAction::triggered, this, &MainWindow::renameInstance);
    connect(ui_->actDelete, &QAction::triggered, this, &MainWindow::deleteInstance);
    connect(ui_->actConfigure, &QAction::triggered, this, &MainWindow::configureInstance);
    connect(ui_->actNewVariable, &QAction::triggered, this, &MainWindow::newVariable);
    connect(ui_->actDeleteVariable, &QAction::triggered, this, &MainWindow::deleteVariable);
    connect(ui_->actQuit, &QAction::triggered, this, &QWidget::close);
    connect(ui_->treeInstances, &QTreeWidget::itemSelectionChanged, this, &MainWindow::updateActions);
    connect(ui_->treeInstances, &QTreeWidget::itemDoubleClicked, this, &MainWindow::configureInstance);
    connect(ui_->tblVariables, &QTableWidget::itemSelectionChanged, this, &MainWindow::updateActions);
    historyChart_ = new HistoryChart(kernel_.history(), ui_->grpHistory);
    historyChart_->setUnitSource([this](const std::string& id) { return units_.unitOf(id); });
    ui_->historyLayout->addWidget(historyChart_);
    connect(ui_->tblVariables, &QTableWidget::itemSelectionChanged, this, &MainWindow::chartSelectedVariables);

    connect(&kernel_, &HostKernel::instancesChanged, this, &MainWindow::refreshInstances, Qt::QueuedConnection);
    connect(&kernel_.variables(), &Variables::listChanged, this, &MainWindow::refreshVariables, Qt::QueuedConnection);
    units_ = VariableUnits::of(kernel_.store());
    // Values are written by reader threads: the table follows on this thread.
    variableListener_ = kernel_.variables().listeners().add([this](const VariableChange& c) {
        QMetaObject::invokeMethod(this, [this, id = QString::fromStdString(c.identifier)] { updateVariable(id); },
                                  Qt::QueuedConnection);
    });
    // Units, periods and health states change with a declaration, not with every reading; many
    // changes are taken at once.
    settingListener_ = kernel_.settingListeners().add([this](const SettingChange& c) {
        const DeclarationChange change = declarationChange(c.path, c.key);
        if (change == DeclarationChange::None || change == DeclarationChange::HealthFigure) return; // not after every reading
        std::lock_guard lock(declaredMutex_);
        if (declared_.insert(c.instance).second && declared_.size() == 1)
            QMetaObject::invokeMethod(this, &MainWindow::takeDeclarations, Qt::QueuedConnection);
    });
    connect(&kernel_, &HostKernel::logLine, this, &MainWindow::appendLog, Qt::QueuedConnection);
    // What was logged before the window opened; the queued lines that follow skip these.
    for (const QString& line : kernel_.recentLog(&shownLogSequence_)) ui_->mmLog->appendPlainText(line);
    showLastLogLine();

    storeProblem_ = new QLabel(this);
    storeProblem_->setObjectName("lblStoreProblem");
    storeProblem_->setStyleSheet("color: #b00020; font-weight: bold");
    storeProblem_->hide();
    statusBar()->addPermanentWidget(storeProblem_);
    refreshStoreProblem();
    connect(&ageTimer_, &QTimer::timeout, this, &MainWindow::refreshStoreProblem);
    connect(&ageTimer_, &QTimer::timeout, this, &MainWindow::refreshAges);
    ageTimer_.start(5000);

    setWindowTitle(tr("zulkernel - %1").arg(QString::fromStdString(kernel_.config().dataFolder)));
    refreshInstances();
    refreshVariables();
}

MainWindow::~MainWindow()
{
    kernel_.variables().listeners().remove(variableListener_);
    kernel_.settingListeners().remove(settingListener_);
}

void MainWindow::takeDeclarations()
{
    std::set<uint16_t> changed;
    {
        std::lock_guard lock(declaredMutex_);
        changed.swap(declared_);
    }
    for (uint16_t id : changed) units_.declare(id, declarationOf(kernel_.store(), id));
    refreshVariables();
}

void MainWindow::addPage(const QString& menuText, QWidget* page)
{
    QMenu* settings = menuBar()->findChild<QMenu*>("mnuSettings");
    if (!settings) {
        settings = menuBar()->addMenu(tr("&Settings"));
        settings->setObjectName("mnuSettings");
    }
    page->setParent(this, Qt::Window);
    QAction* open = settings->addAction(menuText);
    connect(open, &QAction::triggered, page, [page] {
        page->show();
        page->raise();
        page->activateWindow();
    });
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Plug-in pages and debug windows are windows of their own; closing the main window ends
    // the host all the same.
    event->accept();
    QCoreApplication::quit();
}

// Instances -----------------------------------------------------------------------------------

uint16_t MainWindow::selectedInstance() const
{
    auto items = ui_->treeInstances->selectedItems();
    return items.isEmpty() ? 0 : static_cast<uint16_t>(items.front()->data(1, Qt::UserRole).toUInt());
}

void MainWindow::selectInstance(uint16_t id)
{
    for (QTreeWidgetItemIterator it(ui_->treeInstances); *it; ++it)
        if ((*it)->data(1, Qt::UserRole).toUInt() == id) {
            ui_->treeInstances->setCurrentItem(*it);
            return;
        }
}

void MainWindow::refreshInstances()
{
    const uint16_t selected = selectedInstance();
    ui_->treeInstances->clear();
    std::map<uint16_t, QTreeWidgetItem*> items;
    auto all = kernel_.instances();
    std::erase_if(all, [](const InstanceView& v) { return v.temporary; });
    for (const auto& v : all) {
        auto* item = new QTreeWidgetItem({QString::fromStdString(v.name), QString::number(v.id),
                                          QString::fromStdString(v.moduleName)});
        item->setData(1, Qt::UserRole, uint(v.id));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        items[v.id] = item;
    }
    // Roots are the instances without a parent (or whose parent is not running); the devices
    // hang below the port they are connected to.
    // A stored tree with a loop in it shows the loop's members at the top instead of nowhere.
    const auto tree = InstanceTree::of(all, [](auto& v) { return v.id; }, [](auto& v) { return v.parent; });
    for (const auto& v : all) {
        if (tree.attached(v.id))
            items.at(v.parent)->addChild(items[v.id]);
        else
            ui_->treeInstances->addTopLevelItem(items[v.id]);
    }
    ui_->treeInstances->expandAll();
    for (int c = 1; c < 3; ++c) ui_->treeInstances->resizeColumnToContents(c);
    if (selected) selectInstance(selected);
    statusBar()->showMessage(tr("%n instance(s)", nullptr, int(all.size())));
    updateActions();
}

void MainWindow::updateActions()
{
    const bool instance = selectedInstance() != 0;
    for (QWidget* w : {static_cast<QWidget*>(ui_->btnRename), static_cast<QWidget*>(ui_->btnDelete),
                       static_cast<QWidget*>(ui_->btnConfigure)})
        w->setEnabled(instance);
    ui_->actRename->setEnabled(instance);
    ui_->actDelete->setEnabled(instance);
    ui_->actConfigure->setEnabled(instance);
    const bool variable = !ui_->tblVariables->selectedItems().isEmpty();
    ui_->btnDeleteVariable->setEnabled(variable);
    ui_->actDeleteVariable->setEnabled(variable);
}

void MainWindow::addInstance()
{
    AddInstanceOffer offer;
    for (const ModuleLibrary* m : kernel_.modules())
        if (!m->isBuiltIn())
            offer.modules.push_back({m->guid(), QString::fromStdString(m->name()), m->kind()});
    for (const auto& v : kernel_.instances())
        if (!v.temporary)
            offer.parents.push_back({v.id, QString("%1 (#%2, %3)").arg(QString::fromStdString(v.name)).arg(v.id).arg(
                                               QString::fromStdString(v.moduleName)),
                                     v.module});
    offer.parentAllowed = [this](const ZULGUID& child, const ZULGUID& parent) {
        const ModuleLibrary* c = kernel_.findModule(child);
        return c && c->acceptsParent(parent);
    };
    if (offer.modules.empty()) {
        HostDialogs::showError(this, tr("Add instance"),
                               tr("No plug-in is loaded. Plug-ins are read from %1.")
                                   .arg(QString::fromStdString(kernel_.config().pluginFolder)));
        return;
    }
    auto choice = HostDialogs::addInstance(this, offer);
    if (!choice) return;
    TZULModuleInstance* record = nullptr;
    std::string error;
    if (ZULFailed(kernel_.createInstance(choice->module, choice->name, choice->parent, &record, &error))) {
        HostDialogs::showError(this, tr("Add instance"), QString::fromStdString(error));
        return;
    }
    refreshInstances();
    selectInstance(record->InstanceID);
}

void MainWindow::adoptSensors()
{
    adoptFoundSensors(this, kernel_);
    refreshInstances();
}

void MainWindow::renameInstance()
{
    const uint16_t id = selectedInstance();
    auto view = kernel_.instance(id);
    if (!view) return;
    auto name = HostDialogs::askText(this, tr("Rename instance"), tr("Name of instance #%1:").arg(id),
                                     QString::fromStdString(view->name));
    if (!name) return;
    const std::string text = name->trimmed().toStdString();
    if (!validInstanceName(text) || ZULFailed(kernel_.renameInstance(id, text)))
        HostDialogs::showError(this, tr("Rename instance"), QString::fromStdString(instanceNameRuleText()));
    refreshInstances();
}

void MainWindow::deleteInstance()
{
    const uint16_t id = selectedInstance();
    auto view = kernel_.instance(id);
    if (!view) return;
    int children = 0;
    for (const auto& v : kernel_.instances())
        if (v.parent == id) ++children;
    QString question = tr("Delete instance #%1 \"%2\" (%3)? Its settings are deleted with it.")
                           .arg(id)
                           .arg(QString::fromStdString(view->name), QString::fromStdString(view->moduleName));
    if (children)
        question += QLatin1Char(' ') + tr("The %n instance(s) connected to it are kept, unconnected.", nullptr, children);
    if (!HostDialogs::confirm(this, tr("Delete instance"), question)) return;
    // The kernel hides the page before it lets the instance go.
    kernel_.deleteInstance(id);
    refreshInstances();
}

void MainWindow::configureInstance()
{
    const uint16_t id = selectedInstance();
    if (!id) return;
    ZULResult r = kernel_.showPropertyPage(id);
    if (ZULFailed(r))
        HostDialogs::showError(this, tr("Configure"),
                               r == ZUL_E_NOTIMPL ? tr("This module has no configuration page.")
                                                  : tr("The configuration page could not be opened."));
}

// Variables -----------------------------------------------------------------------------------

void MainWindow::fillVariableRow(int row, const StoredVariable& v)
{
    auto set = [&](int column, const QString& text) {
        auto* item = ui_->tblVariables->item(row, column);
        if (!item) ui_->tblVariables->setItem(row, column, item = new QTableWidgetItem);
        item->setText(text);
    };
    const double now = ZULNow();
    const VariableSource* source = units_.sourceOf(v.identifier);
    const VariableState state = variableState(v, source, now);
    set(kColumnIdentifier, QString::fromStdString(v.identifier));
    set(kColumnType, variableTypeName(v.type));
    set(kColumnValue, QString::fromStdString(variableDisplayText(v, source ? source->unit : std::string())));
    set(kColumnState, QString::fromStdString(state.text));
    ui_->tblVariables->item(row, kColumnState)->setToolTip(QString::fromStdString(state.cause));
    set(kColumnChanged, variableChangedText(v, now));
    ui_->tblVariables->item(row, kColumnChanged)->setToolTip(v.isSet ? ZULDateTimeText(v.changed) : QString());
    set(kColumnAge, QString::fromStdString(variableAgeText(v, now)));
}

void MainWindow::refreshStoreProblem()
{
    const auto problem = kernel_.store().writeProblem();
    storeProblem_->setText(problem ? tr("The store cannot be written: %1. Readings are kept in memory.")
                                         .arg(QString::fromStdString(*problem))
                                   : QString());
    storeProblem_->setVisible(problem.has_value());
}

// Age and state follow the clock (a value turns stale by waiting).
void MainWindow::refreshAges()
{
    for (const StoredVariable& v : kernel_.store().variables())
        if (auto it = variableRows_.find(variableRowKey(v.identifier)); it != variableRows_.end()) fillVariableRow(*it, v);
}

void MainWindow::refreshVariables()
{
    QString selected;
    if (auto items = ui_->tblVariables->selectedItems(); !items.isEmpty())
        selected = ui_->tblVariables->item(items.front()->row(), 0)->text();
    auto all = kernel_.store().variables();
    ui_->tblVariables->setRowCount(int(all.size()));
    variableRows_.clear();
    for (int r = 0; r < int(all.size()); ++r) {
        fillVariableRow(r, all[r]);
        variableRows_[variableRowKey(all[r].identifier)] = r;
    }
    ui_->tblVariables->resizeColumnsToContents();
    if (!selected.isEmpty()) selectVariable(selected);
    updateActions();
}

void MainWindow::selectVariable(const QString& identifier)
{
    auto it = variableRows_.find(variableRowKey(identifier.toStdString()));
    if (it != variableRows_.end()) ui_->tblVariables->selectRow(*it);
}

void MainWindow::updateVariable(const QString& identifier)
{
    auto it = variableRows_.find(variableRowKey(identifier.toStdString()));
    auto v = kernel_.store().variable(identifier.toStdString());
    if (it == variableRows_.end() || !v) {
        refreshVariables();
        return;
    }
    fillVariableRow(*it, *v);
}

void MainWindow::newVariable()
{
    auto choice = HostDialogs::newVariable(this, 0x1F);
    if (!choice) return;
    std::string error;
    if (ZULFailed(kernel_.variables().create(choice->identifier, choice->type, &error))) {
        HostDialogs::showError(this, tr("New variable"), QString::fromStdString(error));
        return;
    }
    refreshVariables();
    selectVariable(QString::fromStdString(choice->identifier));
}

void MainWindow::deleteVariable()
{
    auto items = ui_->tblVariables->selectedItems();
    if (items.isEmpty()) return;
    const QString identifier = ui_->tblVariables->item(items.front()->row(), 0)->text();
    const int answer = HostDialogs::choose(
        this, tr("Delete variable"),
        tr("Delete the variable \"%1\"? Instances that write it will fail to. Its history can stay, to be "
           "looked at later, or go with it.").arg(identifier),
        {tr("Delete, keep the history"), tr("Delete with the history")});
    if (answer < 0) return;
    kernel_.variables().remove(identifier.toStdString(), answer == 1);
    refreshVariables();
}

void MainWindow::chartSelectedVariables()
{
    QStringList identifiers;
    for (const QModelIndex& row : ui_->tblVariables->selectionModel()->selectedRows())
        identifiers << ui_->tblVariables->item(row.row(), 0)->text();
    historyChart_->setVariables(identifiers);
}

// Log -----------------------------------------------------------------------------------------

// The view follows its text cursor: keep it at the start of the newest line, so that the view
// shows the newest lines from their first column.
void MainWindow::showLastLogLine()
{
    QTextCursor cursor = ui_->mmLog->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock);
    ui_->mmLog->setTextCursor(cursor);
    ui_->mmLog->ensureCursorVisible();
    ui_->mmLog->horizontalScrollBar()->setValue(0);
}

void MainWindow::appendLog(const QString& line, qint64 sequence)
{
    if (sequence <= shownLogSequence_) return;
    shownLogSequence_ = sequence;
    // Follow new lines while the view is at the end; appending must not scroll sideways.
    QScrollBar* bar = ui_->mmLog->verticalScrollBar();
    QScrollBar* sideways = ui_->mmLog->horizontalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    const int column = sideways->value();
    ui_->mmLog->appendPlainText(line);
    if (atEnd) showLastLogLine();
    sideways->setValue(column);
}

} // namespace zulhost
