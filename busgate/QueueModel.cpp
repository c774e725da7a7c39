#include "QueueModel.h"

#include <algorithm>

#include "UUtils.h"

namespace {

bool SameItem(const TQueueItem& a, const TQueueItem& b)
{
    return a.InstanceID == b.InstanceID && a.Queued == b.Queued && a.Status == b.Status && a.Origin == b.Origin;
}

} // namespace

QueueModel::QueueModel(QObject* parent) : QAbstractTableModel(parent) {}

void QueueModel::SetItems(const std::vector<TQueueItem>& items)
{
    const int oldCount = static_cast<int>(items_.size());
    const int newCount = static_cast<int>(items.size());
    if (newCount < oldCount) {
        beginRemoveRows(QModelIndex(), newCount, oldCount - 1);
        items_.resize(items.size());
        endRemoveRows();
    } else if (newCount > oldCount) {
        beginInsertRows(QModelIndex(), oldCount, newCount - 1);
        items_.insert(items_.end(), items.begin() + oldCount, items.end());
        endInsertRows();
    }
    // The rows both snapshots have: report the span of those that changed.
    int first = -1, last = -1;
    for (int row = 0; row < std::min(oldCount, newCount); ++row) {
        if (SameItem(items_[row], items[row])) continue;
        items_[row] = items[row];
        if (first < 0) first = row;
        last = row;
    }
    if (first >= 0) emit dataChanged(index(first, 0), index(last, ColumnCount - 1), {Qt::DisplayRole});
}

QString QueueModel::CellText(const TQueueItem& item, int row, int column)
{
    switch (column) {
    case ColIndex: return QString::number(row);
    case ColInstanceID: return QString::number(item.InstanceID);
    case ColQueued: return DateTimeText(item.Queued);
    case ColStatus: {
        // An item the alarm search put in says so.
        const QString alarm = item.Origin == QUEUE_ORIGIN_ALARM ? QStringLiteral(" (alarm)") : QString();
        if (item.Status == QUEUE_STATUS_WAITING) return QStringLiteral("Waiting") + alarm;
        if (item.Status == QUEUE_STATUS_RUNNING) return QStringLiteral("Running") + alarm;
        return QString();
    }
    default: return QString();
    }
}

int QueueModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int QueueModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QueueModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    return CellText(items_[static_cast<size_t>(index.row())], index.row(), index.column());
}

QVariant QueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ColIndex: return QStringLiteral("Index");
    case ColInstanceID: return QStringLiteral("InstanceID");
    case ColQueued: return QStringLiteral("Queued");
    case ColStatus: return QStringLiteral("Status");
    default: return QVariant();
    }
}

Qt::ItemFlags QueueModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
