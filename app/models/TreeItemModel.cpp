#include "app/models/TreeItemModel.h"

namespace velmora {

namespace {
    constexpr int kPrefetchDistance = 16;

    // The top-level row that holds `node`.
    const TreeNode* topOf(const TreeNode* node)
    {
        while (node->parent()) {
            node = node->parent();
        }
        return node;
    }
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
        if (!parent && m.m_topChunk > 0) {
            // Rows among those the views know of, or right after all of them, are told; the views keep
            // knowing every row they knew.
            const int shown = m.shownTopCount();
            if (first >= shown && shown >= m.m_topLimit) {
                m.m_heldEnd = HeldEnd::Untold;
                return;
            }
            m.m_heldEnd = HeldEnd::Told;
            m.m_inChange = true;
            m.beginInsertRows({}, first, last);
            // Only now: the views ask for the rows they knew before the change.
            m.m_topLimit = std::max(m.m_topLimit, shown + (last - first + 1));
            return;
        }
        if (tell(parent)) {
            m.beginInsertRows(m.indexFromNode(parent), first, last);
        }
    }
    void endInsertRows() override
    {
        if (!m.m_deferred && m.m_heldEnd == HeldEnd::Told) {
            m.endInsertRows();
            m.m_inChange = false;
        }
        m.m_heldEnd = HeldEnd::Told;
    }
    void beginRemoveRows(TreeNode* parent, int first, int last) override
    {
        // The views must know the row before it goes.
        m.publish();
        if (!parent && m.m_topChunk > 0) {
            const int shown = m.shownTopCount();
            if (first >= shown) {
                m.m_heldEnd = HeldEnd::Untold;
                return;
            }
            last = std::min(last, shown - 1);
            const bool moreBeyond = m.topCount() > m.m_topLimit;
            m.m_heldEnd = HeldEnd::Told;
            m.m_inChange = true;
            m.beginRemoveRows({}, first, last);
            if (moreBeyond) {
                // The rows after those the views know of stay unknown to them.
                m.m_topLimit = shown - (last - first + 1);
            }
            return;
        }
        if (tell(parent)) {
            m.beginRemoveRows(m.indexFromNode(parent), first, last);
        }
    }
    void endRemoveRows() override
    {
        const bool told = m.m_heldEnd == HeldEnd::Told;
        m.m_heldEnd = HeldEnd::Told;
        if (!told) {
            return;
        }
        m.endRemoveRows();
        m.m_inChange = false;
        // Removing rows the views know of must not leave them with fewer than a chunk while more are there.
        if (m.m_topChunk > 0 && m.shownTopCount() < m.m_topChunk && m.topCount() > m.m_topLimit) {
            m.showTopRows(m.m_topChunk);
        }
    }
    void beginMoveRow(TreeNode* parent, int from, int to) override
    {
        if (m.m_deferred) {
            m.keepPublished(parent);
            return;
        }
        if (!parent && m.m_topChunk > 0) {
            // A row moving past the last row the views know of leaves them; one moving in from beyond comes.
            const int shown = m.shownTopCount();
            if (from >= shown && to >= shown) {
                m.m_heldEnd = HeldEnd::Untold;
                return;
            }
            if (to >= shown) {
                m.m_heldEnd = HeldEnd::Remove;
                m.m_inChange = true;
                m.beginRemoveRows({}, from, from);
                m.m_topLimit = shown - 1;
                return;
            }
            if (from >= shown) {
                m.m_heldEnd = HeldEnd::Insert;
                m.m_enteringRow = to;
                m.m_inChange = true;
                m.beginInsertRows({}, to, to);
                m.m_topLimit = shown + 1;
                return;
            }
        }
        if (tell(parent)) {
            // Qt counts the destination before the move: a row going down lands before the row after `to`.
            const QModelIndex index = m.indexFromNode(parent);
            m.beginMoveRows(index, from, from, index, to > from ? to + 1 : to);
        }
    }
    void endMoveRow() override
    {
        if (m.m_deferred) {
            return;
        }
        const HeldEnd held = m.m_heldEnd;
        m.m_heldEnd = HeldEnd::Told;
        switch (held) {
        case HeldEnd::Told:
            m.endMoveRows();
            m.m_inChange = false;
            break;
        case HeldEnd::Untold:
            break;
        case HeldEnd::Remove:
            m.endRemoveRows();
            m.m_inChange = false;
            break;
        case HeldEnd::Insert:
            m.endInsertRows();
            m.m_inChange = false;
            m.requestExpansions(m.index(m.m_enteringRow, 0));
            break;
        }
    }
    void layoutAboutToBeChanged(TreeNode* parent) override
    {
        if (m.m_deferred) {
            m.keepPublished(parent);
            return;
        }
        m.m_inChange = true;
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
        m.m_inChange = false;
        m.requestShownExpansions();
    }
    void nodeChanged(TreeNode* node) override
    {
        // With rows waiting, the row may be unknown to the views; the coming layout change repaints it anyway.
        if (m.hasUnpublishedRows() || m.beyondShown(node)) {
            return;
        }
        Q_EMIT m.dataChanged(m.indexFromNode(node, 0), m.indexFromNode(node, m.columnCount() - 1));
    }
    void beginReset() override
    {
        m.m_inChange = true;
        m.beginResetModel();
    }
    void endReset() override
    {
        m.m_published.clear();
        m.m_pendingExpansions.clear();
        m.m_pendingFocus = false;
        m.m_topLimit = m.m_topChunk > 0 ? m.m_topChunk : std::numeric_limits<int>::max();
        m.endResetModel();
        m.m_inChange = false;
    }
    void expandedChanged(TreeNode* node, bool expanded) override
    {
        if (m.hasUnpublishedRows()) {
            // With a chunk, the publish asks the views to expand every expanded row they know of, which may be
            // other rows than those expanded now.
            if (!expanded || m.m_topChunk == 0) {
                m.m_pendingExpansions.emplace_back(node, expanded);
            }
            return;
        }
        // A row the views do not know of yet is expanded when they are told of it.
        if (const QModelIndex index = m.indexFromNode(node); index.isValid()) {
            Q_EMIT m.expandRequested(index, expanded);
        }
    }
    void focusChanged(TreeNode* node) override
    {
        if (m.hasUnpublishedRows()) {
            m.m_pendingFocus = true;
            m.m_pendingFocusNode = node;
            return;
        }
        m.showTopRowOf(node);
        Q_EMIT m.focusRequested(m.indexFromNode(node));
    }

private:
    // Whether a change below `parent` reaches the views (not below a row they do not know of); notes what the
    // end of the change must do.
    bool tell(const TreeNode* parent)
    {
        if (m.beyondShown(parent)) {
            m.m_heldEnd = HeldEnd::Untold;
            return false;
        }
        m.m_heldEnd = HeldEnd::Told;
        m.m_inChange = true;
        return true;
    }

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
        m_inChange = true;
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        m_published.clear();
        if (m_pendingFocus && m_pendingFocusNode && m_topChunk > 0) {
            // The row to focus comes into the rows the views know of with this change.
            const TreeNode* top = topOf(m_pendingFocusNode);
            m_topLimit = std::max(m_topLimit, top->index() + 1);
        }
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            // A row sorted past the last row the views know of leaves them.
            after.append(indexFromNode(nodeFromIndex(index), index.column()));
        }
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        m_inChange = false;
        requestShownExpansions();
    }
    emitPending();
}

void TreeItemModel::emitPending()
{
    std::vector<std::pair<TreeNode*, bool>> expansions;
    expansions.swap(m_pendingExpansions);
    for (const auto& [node, expanded] : expansions) {
        // A row the views do not know of yet is expanded when they are told of it.
        if (const QModelIndex index = indexFromNode(node); index.isValid()) {
            Q_EMIT expandRequested(index, expanded);
        }
    }
    if (m_pendingFocus) {
        m_pendingFocus = false;
        Q_EMIT focusRequested(indexFromNode(m_pendingFocusNode));
    }
}

void TreeItemModel::setTopRowChunk(int chunk)
{
    publish();
    m_inChange = true;
    beginResetModel();
    m_topChunk = std::max(0, chunk);
    m_topLimit = m_topChunk > 0 ? m_topChunk : std::numeric_limits<int>::max();
    endResetModel();
    m_inChange = false;
    for (int row = 0, rows = rowCount(); row < rows; ++row) {
        requestExpansions(index(row, 0));
    }
}

int TreeItemModel::topCount() const
{
    if (const PublishedRows* kept = publishedRows(nullptr)) {
        return static_cast<int>(kept->rows.size());
    }
    return m_tree.childCount(nullptr);
}

bool TreeItemModel::beyondShown(const TreeNode* node) const
{
    if (m_topChunk == 0 || !node) {
        return false;
    }
    const TreeNode* top = topOf(node);
    const int row = publishedRow(top);
    return row < 0 || row >= m_topLimit;
}

void TreeItemModel::showTopRows(int count)
{
    const int shown = shownTopCount();
    const int target = std::min(count, topCount());
    if (target <= shown) {
        return;
    }
    m_inChange = true;
    beginInsertRows({}, shown, target - 1);
    m_topLimit = target;
    endInsertRows();
    m_inChange = false;
    for (int row = shown; row < target; ++row) {
        requestExpansions(index(row, 0));
    }
}

void TreeItemModel::showTopRowOf(const TreeNode* node)
{
    if (m_topChunk == 0 || !node) {
        return;
    }
    const TreeNode* top = topOf(node);
    const int row = publishedRow(top);
    if (row >= m_topLimit) {
        showTopRows(row + 1);
    }
}

void TreeItemModel::requestExpansions(const QModelIndex& index)
{
    const TreeNode* node = nodeFromIndex(index);
    if (!node || !node->isExpanded()) {
        return;
    }
    Q_EMIT expandRequested(index, true);
    const int rows = rowCount(index);
    for (int row = 0; row < rows; ++row) {
        requestExpansions(this->index(row, 0, index));
    }
}

void TreeItemModel::requestShownExpansions()
{
    // A sort may bring rows the views did not know of among those they know, expanded or not.
    if (m_topChunk == 0) {
        return;
    }
    for (int row = 0, rows = rowCount(); row < rows; ++row) {
        requestExpansions(index(row, 0));
    }
}

bool TreeItemModel::hasMoreTopRows() const
{
    return m_topChunk > 0 && topCount() > m_topLimit;
}

void TreeItemModel::showMoreTopRows()
{
    // Asked while the views are being told of a change (by one of them, from its handler), more rows would
    // reach the others in the middle of it.
    if (m_topChunk > 0 && !m_inChange) {
        showTopRows(shownTopCount() + m_topChunk);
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
    if (row < 0) {
        return {};
    }
    if (m_topChunk > 0 && (node->parent() ? beyondShown(node->parent()) : row >= m_topLimit)) {
        return {};
    }
    return createIndex(row, column, const_cast<TreeNode*>(node));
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
    if (!owner && row >= m_topLimit) {
        return {};
    }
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
    const PublishedRows* kept = publishedRows(node);
    const int count = kept ? static_cast<int>(kept->rows.size()) : m_tree.childCount(node);
    return node ? count : std::min(count, m_topLimit);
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
