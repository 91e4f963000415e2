#pragma once

#include "tree/TreeModel.h"

#include <QAbstractItemModel>
#include <QIcon>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace velmora {

// A QAbstractItemModel over a TreeModel for a QTreeView: texts and pictures through the tree's events, tick
// boxes routed through the tree's check logic, the tree's columns as header, and every change of the tree
// passed on row by row, or, while deferred, gathered and passed on in one layout change per publish().
class TreeItemModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // The picture of an image index (the image list of the window).
    using IconProvider = std::function<QIcon(int imageIndex)>;

    explicit TreeItemModel(TreeModel& tree, QObject* parent = nullptr);
    ~TreeItemModel() override;

    TreeModel& tree() const { return m_tree; }
    void setIconProvider(IconProvider provider) { m_icons = std::move(provider); }
    // The tooltip of a cell (empty: none).
    using ToolTipProvider = std::function<QString(const TreeNode* node, int column)>;
    void setToolTipProvider(ToolTipProvider provider) { m_toolTips = std::move(provider); }
    // Rows at this level (0 for the top) never have children: a view then need not ask each of them for
    // children or look up whether it is expanded, which for hundreds of thousands of rows it does on every layout.
    void setLeafLevel(int level) { m_leafLevel = level; }
    // The views are told of the top-level rows `chunk` at a time, and of the next chunk when showMoreTopRows()
    // is called (as a view scrolls to the end): a view lays out every row it knows of on each change, which for
    // hundreds of thousands of rows keeps input waiting. 0 (the default) tells them of every row. Not through
    // canFetchMore()/fetchMore(): QTreeView fetches more on every layout, which would soon tell it of all.
    void setTopRowChunk(int chunk);
    bool hasMoreTopRows() const;
    void showMoreTopRows();

    // While deferred, the views keep seeing the rows as they were at the last publish, and new, moved and
    // sorted rows reach them together at the next one: a view lays out all its rows for each change it is
    // told of, which per row would cost far more than a search. Removing rows, a reset and leaving the
    // deferred state publish first.
    void setDeferred(bool deferred);
    bool isDeferred() const { return m_deferred; }
    void publish();
    // Whether rows changed since the last publish.
    bool hasUnpublishedRows() const { return !m_published.empty(); }

    TreeNode* nodeFromIndex(const QModelIndex& index) const;
    QModelIndex indexFromNode(const TreeNode* node, int column = 0) const;

    // What the view did: passed on to the tree (expanding sorts the row's children; the current row is the
    // tree's focus).
    void setExpandedFromView(const QModelIndex& index, bool expanded);
    void setCurrentFromView(const QModelIndex& index);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // The tree expanded or collapsed a row by itself (expand all, restored ticks); the view should follow.
    void expandRequested(const QModelIndex& index, bool expanded);
    // The tree's focused row changed (for example it was deleted).
    void focusRequested(const QModelIndex& index);

private:
    class Observer;
    friend class Observer;

    // The children of one parent as the views last saw them, kept from just before the parent's first change
    // after a publish.
    struct PublishedRows
    {
        std::vector<TreeNode*> rows;
        mutable std::unordered_map<const TreeNode*, int> positions; // filled when first asked
    };
    void keepPublished(TreeNode* parent);
    const PublishedRows* publishedRows(const TreeNode* parent) const;
    // The row of `node` as the views know it.
    int publishedRow(const TreeNode* node) const;
    TreeNode* publishedChild(const TreeNode* parent, int row) const;
    void emitPending();
    // The top-level rows as the views would see them without a limit, and how many of them they know of.
    int topCount() const;
    int shownTopCount() const { return std::min(topCount(), m_topLimit); }
    // Whether `node` lies under a top-level row the views have not been told of yet.
    bool beyondShown(const TreeNode* node) const;
    // Tells the views of the top-level rows up to `count`, and of the expansions below them.
    void showTopRows(int count);
    // Tells the views of the rows up to the top-level row that holds `node`.
    void showTopRowOf(const TreeNode* node);
    void requestExpansions(const QModelIndex& index);
    void requestShownExpansions();

    // The column the tree's events are asked with: -1 when the tree has no columns.
    int treeColumn(int column) const { return m_tree.columnCount() == 0 ? -1 : column; }

    TreeModel& m_tree;
    IconProvider m_icons;
    ToolTipProvider m_toolTips;
    std::unique_ptr<Observer> m_observer;
    QModelIndexList m_layoutIndexes;
    std::vector<std::pair<TreeNode*, int>> m_layoutNodes;
    int m_leafLevel = -1;
    int m_topChunk = 0;
    int m_topLimit = std::numeric_limits<int>::max(); // top-level rows the views may know of
    // What the end of a change of the tree must tell the views: a change below a row they do not know of is
    // not told, and a row that moves into or out of the rows they know of comes or goes.
    enum class HeldEnd { Told, Untold, Insert, Remove };
    HeldEnd m_heldEnd = HeldEnd::Told;
    int m_enteringRow = 0; // where a row moving in from beyond lands
    bool m_inChange = false; // between telling the views a change begins and that it ended
    bool m_deferred = false;
    // Keyed by parent, null for the top level; empty when the views are up to date.
    std::unordered_map<const TreeNode*, PublishedRows> m_published;
    // What the tree asked of the views while they could not be told yet.
    std::vector<std::pair<TreeNode*, bool>> m_pendingExpansions;
    bool m_pendingFocus = false;
    TreeNode* m_pendingFocusNode = nullptr;
};

} // namespace velmora
