// QueueModel: the rows of the queue page's list — one row per queue item of the last snapshot,
// head first. The model keeps only the items; cell texts are made in data() when the view asks
// for them, so only painted rows cost any formatting. [UI thread]
#pragma once

#include <vector>

#include <QAbstractTableModel>

#include "BusGate_Types.h"

class QueueModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColIndex = 0, ColInstanceID = 1, ColQueued = 2, ColStatus = 3, ColumnCount = 4 };

    explicit QueueModel(QObject* parent = nullptr);

    // Takes over a new snapshot: the row count follows it (rows added or removed at the end),
    // rows whose item changed are reported as changed.
    void SetItems(const std::vector<TQueueItem>& items);

    // The text of one cell, as the list shows it.
    static QString CellText(const TQueueItem& item, int row, int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<TQueueItem> items_;
};
