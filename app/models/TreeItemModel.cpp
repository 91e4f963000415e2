#include "app/models/TreeItemModel.h"

namespace velmora {

namespace {
    constexpr int kPrefetchDistance = 16;
}

class TreeItemModel::Observer : public TreeModelObserver
{
public:
    explicit Observer(TreeItemModel& model)
        : m(model)
    {
    }

    void beginInsertRows(TreeNode* parent, int first, int last) override
    {
        if (m.m_deferred) {
            m.keepPublished(parent);
            return;
        }
        m.beginInsertRows(m.indexFromNode(parent), first, last);
    }
    void endInsertRows() override
    {
        if (!m.m_deferred) {
            m.endInsertRows();
        }
    }
    void beginRemoveRows(TreeNode* parent, int first, int last) override
    {
        // The views must know the row before it goes.
        m.publish();
        m.beginRemoveRows(m.indexFromNode(parent), first, last);
    }
    void endRemoveRows() override { m.endRemoveRows(); }
    void beginMoveRow(TreeNode* parent, int from, int to) override
    {
        if (m.m_deferred) {
            m.keepPublished(parent);
            return;
        }
        // Qt counts the destination before the move: a row going down lands before the row after `to`.
        const QModelIndex index = m.indexFromNode(parent);
        m.beginMoveRows(index, from, from, index, to > from ? to + 1 : to);
    }
    void endMoveRow() override
    {
        if (!m.m_deferred) {
            m.endMoveRows();
        }
    }
    void layoutAboutToBeChanged(TreeNode* parent) override
    {
        if (m.m_deferred) {
            m.keepPublished(parent);
            return;
        }
        Q_EMIT m.layoutAboutToBeChanged();
        m.m_layoutIndexes = m.persistentIndexList();
        m.m_layoutNodes.clear();
        for (const QModelIndex& index : m.m_layoutIndexes) {
            m.m_layoutNodes.emplace_back(m.nodeFromIndex(index), index.column());
        }
    }
    void layoutChanged(TreeNode*) override
    {
        if (m.m_deferred) {
            return;
        }
        QModelIndexList moved;
        moved.reserve(m.m_layoutIndexes.size());
        for (const auto& [node, column] : m.m_layoutNodes) {
            moved.append(m.indexFromNode(node, column));
        }
        m.changePersistentIndexList(m.m_layoutIndexes, moved);
        m.m_layoutIndexes.clear();
        m.m_layoutNodes.clear();
        Q_EMIT m.layoutChanged();
    }
    void nodeChanged(TreeNode* node) override
    {
        // With rows waiting, the row may be unknown to the views; the coming layout change repaints it anyway.
        if (m.hasUnpublishedRows()) {
            return;
        }
        Q_EMIT m.dataChanged(m.indexFromNode(node, 0), m.indexFromNode(node, m.columnCount() - 1));
    }
    void beginReset() override { m.beginResetModel(); }
    void endReset() override
    {
        m.m_published.clear();
        m.m_pendingExpansions.clear();
        m.m_pendingFocus = false;
        m.endResetModel();
    }
    void expandedChanged(TreeNode* node, bool expanded) override
    {
        if (m.hasUnpublishedRows()) {
            m.m_pendingExpansions.emplace_back(node, expanded);
            return;
        }
        Q_EMIT m.expandRequested(m.indexFromNode(node), expanded);
    }
    void focusChanged(TreeNode* node) override
    {
        if (m.hasUnpublishedRows()) {
            m.m_pendingFocus = true;
            m.m_pendingFocusNode = node;
            return;
        }
        Q_EMIT m.focusRequested(m.indexFromNode(node));
    }

private:
    TreeItemModel& m;
};

TreeItemModel::TreeItemModel(TreeModel& tree, QObject* parent)
    : QAbstractItemModel(parent)
    , m_tree(tree)
    , m_observer(std::make_unique<Observer>(*this))
{
    m_tree.addObserver(m_observer.get());
}

TreeItemModel::~TreeItemModel()
{
    m_tree.removeObserver(m_observer.get());
}

void TreeItemModel::setDeferred(bool deferred)
{
    if (m_deferred == deferred) {
        return;
    }
    if (!deferred) {
        publish();
    }
    m_deferred = deferred;
}

void TreeItemModel::keepPublished(TreeNode* parent)
{
    if (m_published.find(parent) != m_published.end()) {
        return;
    }
    PublishedRows& kept = m_published[parent];
    const int count = m_tree.childCount(parent);
    kept.rows.reserve(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row) {
        kept.rows.push_back(m_tree.child(parent, row));
    }
}

const TreeItemModel::PublishedRows* TreeItemModel::publishedRows(const TreeNode* parent) const
{
    if (m_published.empty()) {
        return nullptr;
    }
    const auto it = m_published.find(parent);
    return it == m_published.end() ? nullptr : &it->second;
}

int TreeItemModel::publishedRow(const TreeNode* node) const
{
    const PublishedRows* kept = publishedRows(node->parent());
    if (!kept) {
        return node->index();
    }
    if (kept->positions.empty()) {
        kept->positions.reserve(kept->rows.size());
        for (size_t row = 0; row < kept->rows.size(); ++row) {
            kept->positions.emplace(kept->rows[row], static_cast<int>(row));
        }
    }
    const auto it = kept->positions.find(node);
    return it == kept->positions.end() ? -1 : it->second;
}

TreeNode* TreeItemModel::publishedChild(const TreeNode* parent, int row) const
{
    if (const PublishedRows* kept = publishedRows(parent)) {
        return row >= 0 && row < static_cast<int>(kept->rows.size()) ? kept->rows[static_cast<size_t>(row)] : nullptr;
    }
    return m_tree.child(parent, row);
}

void TreeItemModel::publish()
{
    if (!m_published.empty()) {
        // The views save what they hold while the model still shows them the rows they know; every index the
        // model gave out names its row's node, which is still there (removals publish first).
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        m_published.clear();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            after.append(indexFromNode(nodeFromIndex(index), index.column()));
        }
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    emitPending();
}

void TreeItemModel::emitPending()
{
    std::vector<std::pair<TreeNode*, bool>> expansions;
    expansions.swap(m_pendingExpansions);
    for (const auto& [node, expanded] : expansions) {
        Q_EMIT expandRequested(indexFromNode(node), expanded);
    }
    if (m_pendingFocus) {
        m_pendingFocus = false;
        Q_EMIT focusRequested(indexFromNode(m_pendingFocusNode));
    }
}

TreeNode* TreeItemModel::nodeFromIndex(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<TreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TreeItemModel::indexFromNode(const TreeNode* node, int column) const
{
    if (!node) {
        return {};
    }
    const int row = publishedRow(node);
    return row < 0 ? QModelIndex() : createIndex(row, column, const_cast<TreeNode*>(node));
}

void TreeItemModel::setExpandedFromView(const QModelIndex& index, bool expanded)
{
    if (TreeNode* node = nodeFromIndex(index)) {
        m_tree.setExpanded(node, expanded);
    }
}

void TreeItemModel::setCurrentFromView(const QModelIndex& index)
{
    m_tree.setFocusedNode(nodeFromIndex(index));
}

QModelIndex TreeItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column >= columnCount(parent) || (parent.isValid() && parent.column() != 0)) {
        return {};
    }
    const TreeNode* owner = nodeFromIndex(parent);
    TreeNode* node = publishedChild(owner, row);
    if (node && column == 0 && !publishedRows(owner)) {
        // A view lays out its rows in order, asking each for its flags and children: the rows then wait on
        // memory one after another unless those a few rows ahead are already on their way.
        m_tree.prefetchChild(owner, row + kPrefetchDistance);
    }
    return node ? createIndex(row, column, node) : QModelIndex();
}

QModelIndex TreeItemModel::parent(const QModelIndex& child) const
{
    const TreeNode* node = nodeFromIndex(child);
    return node ? indexFromNode(node->parent()) : QModelIndex();
}

int TreeItemModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0) {
        return 0;
    }
    const TreeNode* node = nodeFromIndex(parent);
    if (const PublishedRows* kept = publishedRows(node)) {
        return static_cast<int>(kept->rows.size());
    }
    return m_tree.childCount(node);
}

int TreeItemModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return std::max(1, m_tree.columnCount());
}

bool TreeItemModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant TreeItemModel::data(const QModelIndex& index, int role) const
{
    const TreeNode* node = nodeFromIndex(index);
    if (!node) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return m_tree.text(node, treeColumn(index.column()));
    case Qt::DecorationRole: {
        const int image = m_tree.imageIndex(node, treeColumn(index.column()));
        if (image >= 0 && m_icons) {
            return m_icons(image);
        }
        return {};
    }
    case Qt::ToolTipRole: {
        const QString tip = m_toolTips ? m_toolTips(node, index.column()) : QString();
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::CheckStateRole:
        if (index.column() != 0 || node->checkType() == CheckType::None) {
            return {};
        }
        switch (node->checkState()) {
        case CheckState::Checked:
            return Qt::Checked;
        case CheckState::Mixed:
            return Qt::PartiallyChecked;
        case CheckState::Unchecked:
            return Qt::Unchecked;
        }
        return {};
    default:
        return {};
    }
}

bool TreeItemModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TreeNode* node = nodeFromIndex(index);
    if (!node || role != Qt::CheckStateRole || index.column() != 0 || node->checkType() == CheckType::None) {
        return false;
    }
    const auto state = static_cast<Qt::CheckState>(value.toInt());
    // Through the tree's check logic, so that ticks spread and the checked event fires.
    m_tree.setCheckState(node,
                         state == Qt::Checked                ? CheckState::Checked
                             : state == Qt::PartiallyChecked ? CheckState::Mixed
                                                             : CheckState::Unchecked);
    return true;
}

Qt::ItemFlags TreeItemModel::flags(const QModelIndex& index) const
{
    const TreeNode* node = nodeFromIndex(index);
    if (!node) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0 && node->checkType() != CheckType::None) {
        result |= Qt::ItemIsUserCheckable;
    }
    if (m_leafLevel >= 0 && node->level() == m_leafLevel) {
        result |= Qt::ItemNeverHasChildren;
    }
    return result;
}

QVariant TreeItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_tree.columnCount()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return m_tree.columns()[static_cast<size_t>(section)].title;
    }
    return {};
}

} // namespace velmora
