/*
 * Keeps a tree of heap-allocated TreeNode rows under an invisible root and reports each change to
 * the registered observers as begin/end pairs. It also calls the owner's events for
 * initialisation, freeing, texts, comparison, ticks and focus. Automatic sorting is lazy: appends
 * and data changes mark the parent list pending and shrink its sorted count. The outermost
 * endUpdate, or the expansion of a row, then puts lists that can be seen into the header's order,
 * sorting them fully when the generation moved and otherwise placing or merging only the unsorted
 * tail. Ticks spread down and up through tri-state rows, and a running count of ticked rows is
 * kept. Deletion tells observers and fires the free event while the rows still exist, then deletes
 * them after the removal ends.
 */
#include "tree/TreeModel.h"

#include <algorithm>

namespace velmora {

namespace {

    // Up to this many new rows are placed one by one (each a row move); more are merged in one pass.
    constexpr int SmallBatch = 8;

} // namespace

TreeNode* TreeNode::parent() const
{
    // The invisible root has no parent itself; top-level rows report none.
    return (m_parent && m_parent->m_parent) ? m_parent : nullptr;
}

int TreeNode::level() const
{
    // A top-level row's parent is the root, whose own parent is null, so the loop stops at once
    // and gives 0; a grandchild of a top-level row gives 2.
    int level = 0;
    for (const TreeNode* node = m_parent; node && node->m_parent; node = node->m_parent) {
        ++level;
    }
    return level;
}

int TreeNode::index() const
{
    // The root has no parent and reports 0.
    return m_parent ? m_parent->m_children.indexOf(this) : 0;
}

TreeModel::TreeModel() = default;

TreeModel::~TreeModel()
{
    // Observers and the focus handler are dropped first, so clear() sends no reset or focus
    // notification during destruction; the free event still fires for every row.
    m_observers.clear();
    m_onFocusChanged = nullptr;
    clear();
}

void TreeModel::setOnCompareNodes(CompareEvent handler)
{
    m_onCompare = std::move(handler);
    // A new compare event changes what the stored order means, so every list is stale for the next
    // automatic sort.
    invalidateOrder();
}

void TreeModel::setOnSortPrefix(SortPrefixEvent handler)
{
    m_onSortPrefix = std::move(handler);
    invalidateOrder();
}

void TreeModel::addObserver(TreeModelObserver* observer)
{
    m_observers.push_back(observer);
}

void TreeModel::removeObserver(TreeModelObserver* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void TreeModel::setColumnWidth(int column, int width)
{
    if (column < 0 || column >= columnCount()) {
        return;
    }
    // For example, 5 becomes 10 and 20000 becomes 10000.
    m_columns[static_cast<size_t>(column)].width = std::clamp(width, 10, 10000);
}

void TreeModel::setColumnHidden(int column, bool hidden)
{
    if (column < 0 || column >= columnCount()) {
        return;
    }
    m_columns[static_cast<size_t>(column)].hidden = hidden;
}

TreeNode* TreeModel::appendChild(TreeNode* parent, TTreeData data)
{
    // A null parent means the top level.
    TreeNode* owner = node(parent);
    auto* created = new TreeNode;
    created->m_data = std::move(data);
    created->m_parent = owner;
    // The new row's position is the old child count, announced as both first and last row before
    // it is added.
    const int row = owner->childCount();
    notify([&](TreeModelObserver& o) { o.beginInsertRows(observerParent(owner), row, row); });
    owner->m_children.push_back(created);
    notify([](TreeModelObserver& o) { o.endInsertRows(); });
    // The row is not placed in order here; it waits in the unsorted tail until the next outermost
    // endUpdate or the expansion of its parent.
    markPending(owner);
    return created;
}

void TreeModel::deleteNode(TreeNode* target)
{
    if (!target) {
        return;
    }
    // For a top-level row the owner is the invisible root.
    TreeNode* owner = target->m_parent;
    const int row = owner->m_children.indexOf(target);
    // Focus is lost when the focused row is the target or lies anywhere below it, found by
    // climbing from the focused row.
    const bool focusLost = [&] {
        for (const TreeNode* n = m_focused; n; n = n->m_parent) {
            if (n == target) {
                return true;
            }
        }
        return false;
    }();
    notify([&](TreeModelObserver& o) { o.beginRemoveRows(observerParent(owner), row, row); });
    // Counts, pending entries and the free event are handled while every row is still linked and
    // alive.
    forgetSubtree(target);
    owner->m_children.erase(row);
    // A row inside the sorted prefix shrinks that prefix by one, and the rows after it stay in
    // order: with 5 sorted rows, deleting row 2 leaves 4. A row in the unsorted tail leaves the
    // count alone.
    if (row < owner->m_sortedCount) {
        --owner->m_sortedCount;
    }
    // Cleared before the removal ends, so focusedNode() never returns a row that is about to be
    // freed.
    if (focusLost) {
        m_focused = nullptr;
    }
    notify([](TreeModelObserver& o) { o.endRemoveRows(); });
    // Memory goes only after observers have finished the removal.
    freeSubtree(target);
    if (focusLost) {
        notify([](TreeModelObserver& o) { o.focusChanged(nullptr); });
        if (m_onFocusChanged) {
            m_onFocusChanged(nullptr);
        }
    }
}

void TreeModel::clear()
{
    const bool hadFocus = m_focused != nullptr;
    notify([](TreeModelObserver& o) { o.beginReset(); });
    // Copied because the root's list is emptied before the rows are freed.
    const std::vector<TreeNode*> top = m_root.m_children.toVector();
    for (TreeNode* n : top) {
        forgetSubtree(n);
    }
    m_root.m_children.clear();
    m_root.m_sortedCount = 0;
    m_focused = nullptr;
    // forgetSubtree already took every forgotten row off the pending list, so only the root can
    // remain; its flag is reset here.
    for (TreeNode* n : m_pendingSort) {
        n->m_pendingSort = false;
    }
    m_pendingSort.clear();
    m_checkedCount = 0;
    for (TreeNode* n : top) {
        freeSubtree(n);
    }
    notify([](TreeModelObserver& o) { o.endReset(); });
    if (hadFocus) {
        notify([](TreeModelObserver& o) { o.focusChanged(nullptr); });
        if (m_onFocusChanged) {
            m_onFocusChanged(nullptr);
        }
    }
}

TreeNode* TreeModel::child(const TreeNode* parent, int row) const
{
    const TreeNode* owner = node(parent);
    // Out-of-range rows give null, so firstNode() is null on an empty tree.
    if (row < 0 || row >= owner->childCount()) {
        return nullptr;
    }
    return owner->m_children.at(row);
}

void TreeModel::prefetchChild(const TreeNode* parent, int row) const
{
    const TreeNode* owner = node(parent);
    if (row >= 0 && row < owner->childCount()) {
        ChildList::prefetch(owner->m_children.at(row));
    }
}

TreeNode* TreeModel::nextInPreOrder(const TreeNode* current, bool descend) const
{
    if (!current) {
        return nullptr;
    }
    if (descend && current->childCount() > 0) {
        return current->m_children.at(0);
    }
    // Climbs until some ancestor-or-self has a next sibling: from the last row under the last
    // child of top-level row A, this reaches A and returns A's next sibling. It returns null after
    // the last row of the tree.
    for (const TreeNode* n = current; n != &m_root; n = n->m_parent) {
        const TreeNode* owner = n->m_parent;
        const int row = owner->m_children.indexOf(n);
        if (row + 1 < owner->childCount()) {
            return owner->m_children.at(row + 1);
        }
    }
    return nullptr;
}

TreeNode* TreeModel::nextNode(const TreeNode* current) const
{
    return nextInPreOrder(current, true);
}

TreeNode* TreeModel::nextSibling(const TreeNode* current) const
{
    if (!current) {
        return nullptr;
    }
    const TreeNode* owner = current->m_parent;
    // For a top-level row the owner is the root, so siblings are the other top-level rows.
    const int row = owner->m_children.indexOf(current);
    return row + 1 < owner->childCount() ? owner->m_children.at(row + 1) : nullptr;
}

void TreeModel::notifyDataChanged(TreeNode* changed)
{
    TreeNode* owner = changed->m_parent;
    // The row may now be out of place among siblings that were in order.
    if (owner->m_children.indexOf(changed) < owner->m_sortedCount) {
        // With the count at 0 the whole list counts as new: up to SmallBatch rows are placed one
        // by one, and more are stable-sorted in one pass. A row already in the unsorted tail needs
        // no change.
        owner->m_sortedCount = 0;
    }
    markPending(owner);
    notify([&](TreeModelObserver& o) { o.nodeChanged(changed); });
}

void TreeModel::initializeNode(TreeNode* target)
{
    if (!target || target->m_initialized) {
        return;
    }
    // Set before the event runs, so a call from inside the init handler returns at once.
    target->m_initialized = true;
    if (m_onInit) {
        m_onInit(target);
    }
}

void TreeModel::setCheckType(TreeNode* target, CheckType type)
{
    if (target->m_checkType == type) {
        return;
    }
    // The tick state and the checked count stay as they were, even when the type becomes None.
    target->m_checkType = type;
    notify([&](TreeModelObserver& o) { o.nodeChanged(target); });
}

void TreeModel::changeState(TreeNode* target, CheckState state)
{
    if (target->m_checkState == state) {
        return;
    }
    // Keeps m_checkedCount equal to the number of Checked rows; Mixed never counts, so Checked to
    // Mixed decrements it.
    if (target->m_checkState == CheckState::Checked) {
        --m_checkedCount;
    }
    if (state == CheckState::Checked) {
        ++m_checkedCount;
    }
    target->m_checkState = state;
    notify([&](TreeModelObserver& o) { o.nodeChanged(target); });
}

void TreeModel::propagateDown(TreeNode* target, CheckState state)
{
    std::vector<TreeNode*> stack { target };
    while (!stack.empty()) {
        TreeNode* n = stack.back();
        stack.pop_back();
        for (int i = 0; i < n->childCount(); ++i) {
            TreeNode* c = n->m_children.at(i);
            // Rows without a tick box are left alone, but the rows below them are still reached.
            if (c->m_checkType != CheckType::None) {
                changeState(c, state);
            }
            stack.push_back(c);
        }
    }
}

void TreeModel::propagateUp(TreeNode* target)
{
    // Stops at the root or at the first ancestor that is not tri-state.
    for (TreeNode* p = target->m_parent; p != &m_root && p->m_checkType == CheckType::TriState; p = p->m_parent) {
        int checkable = 0;
        int ticked = 0;
        int touched = 0; // ticked or mixed
        for (int i = 0; i < p->childCount(); ++i) {
            const TreeNode* c = p->m_children.at(i);
            if (c->m_checkType == CheckType::None) {
                continue;
            }
            ++checkable;
            ticked += c->m_checkState == CheckState::Checked ? 1 : 0;
            touched += c->m_checkState != CheckState::Unchecked ? 1 : 0;
        }
        // With no checkable children the parent keeps its state, and the climb ends here.
        if (checkable == 0) {
            return;
        }
        // For example, 3 checkable children with 2 ticked and 1 unticked give ticked 2 of 3 and
        // touched 2, so the parent becomes Mixed; with all 3 unticked it becomes Unchecked.
        changeState(
            p, ticked == checkable ? CheckState::Checked : (touched == 0 ? CheckState::Unchecked : CheckState::Mixed));
    }
}

void TreeModel::setCheckState(TreeNode* target, CheckState state)
{
    if (!target || target->m_checkType == CheckType::None) {
        return;
    }
    changeState(target, state);
    // Mixed does not spread down, and a plain CheckBox row never does; both still update tri-state
    // parents above.
    if (target->m_checkType == CheckType::TriState && state != CheckState::Mixed) {
        propagateDown(target, state);
    }
    propagateUp(target);
    // Fires once, for the target only, not for rows changed by propagation.
    if (m_onChecked) {
        m_onChecked(target);
    }
}

void TreeModel::toggleCheckState(TreeNode* target)
{
    if (!target) {
        return;
    }
    // Mixed counts as not ticked and becomes Checked.
    setCheckState(target, target->m_checkState == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked);
}

void TreeModel::setCheckStateDirect(TreeNode* target, CheckState state)
{
    if (target) {
        changeState(target, state);
    }
}

TreeNode* TreeModel::firstChecked() const
{
    // A zero count spares a pre-order walk over the whole tree.
    if (m_checkedCount == 0) {
        return nullptr;
    }
    TreeNode* n = firstNode();
    while (n && n->m_checkState != CheckState::Checked) {
        n = nextNode(n);
    }
    return n;
}

TreeNode* TreeModel::nextChecked(const TreeNode* current) const
{
    if (m_checkedCount == 0) {
        return nullptr;
    }
    TreeNode* n = nextNode(current);
    while (n && n->m_checkState != CheckState::Checked) {
        n = nextNode(n);
    }
    return n;
}

std::vector<TreeNode*> TreeModel::checkedNodes() const
{
    std::vector<TreeNode*> nodes;
    // Each search starts after the previous hit, so the tree is walked once in all.
    for (TreeNode* n = firstChecked(); n; n = nextChecked(n)) {
        nodes.push_back(n);
    }
    return nodes;
}

void TreeModel::setExpanded(TreeNode* target, bool expanded)
{
    if (!target || target->m_expanded == expanded) {
        return;
    }
    target->m_expanded = expanded;
    notify([&](TreeModelObserver& o) { o.expandedChanged(target, expanded); });
    // Collapsing, or expanding with automatic sorting off, changes no order.
    if (!expanded || !m_autoSort) {
        return;
    }
    if (needsSort(target)) {
        // Sorted at once, even inside an update, so the children appear in order as soon as they
        // are shown.
        sortChildrenAutomatically(target);
    }
    // Expanded rows below it became reachable: the next end of an update orders them.
    std::vector<TreeNode*> stack { target };
    while (!stack.empty()) {
        TreeNode* n = stack.back();
        stack.pop_back();
        for (int i = 0; i < n->childCount(); ++i) {
            TreeNode* c = n->m_children.at(i);
            if (c->m_expanded && c->childCount() > 0) {
                if (needsSort(c)) {
                    // Only rows reached through expanded rows are marked; collapsed branches wait
                    // for their own expansion.
                    markPending(c);
                }
                stack.push_back(c);
            }
        }
    }
}

void TreeModel::prefetchAhead(const ChildList& list, int pos)
{
    // Expanding a row reads the row, its children's entries and its children. Rows of a long list lie all
    // over memory; loading them a few rows ahead overlaps those waits instead of queueing them.
    const int size = list.size();
    // Lists under 64 rows are not prefetched.
    if (size < 64) {
        return;
    }
    // Each row further ahead is at an earlier stage: four ahead the row itself, three ahead its
    // list's blocks, two ahead its entries, one ahead up to 8 children. By the time the walk
    // reaches a row, each load has had a few steps to finish.
    if (pos + 4 < size) {
        ChildList::prefetch(list.at(pos + 4));
    }
    if (pos + 3 < size) {
        list.at(pos + 3)->m_children.prefetchBlocks();
    }
    if (pos + 2 < size) {
        list.at(pos + 2)->m_children.prefetchEntries();
    }
    if (pos + 1 < size) {
        list.at(pos + 1)->m_children.prefetchRows(8);
    }
}

void TreeModel::expandAll(const std::function<void()>& pump)
{
    // Pre-order, walking each list by position: going through nextNode would look up every row's position
    // again. Expanding a row reorders only its own children, never the list being walked.
    struct Frame
    {
        TreeNode* parent;
        int next;
    };
    // Counted in top-level rows only, because the pump is considered only while the stack holds
    // the root alone.
    constexpr int kRowsPerPump = 2048;
    int sincePump = 0;
    std::vector<Frame> stack { { &m_root, 0 } };
    while (!stack.empty()) {
        // A reference into the stack; it is not used after the push below, which may move the
        // stack.
        Frame& top = stack.back();
        if (top.next >= top.parent->childCount()) {
            stack.pop_back();
            continue;
        }
        // Only between two top-level rows, where the walk holds no row but the root.
        if (pump && stack.size() == 1 && ++sincePump >= kRowsPerPump) {
            sincePump = 0;
            // A sort of the top level during the pump bumps the generation; comparing detects it.
            const quint64 generation = m_generation;
            pump();
            if (m_generation != generation) {
                // The top level was sorted anew: rows before the present position may have moved after it.
                stack.back().next = 0;
            }
            // The frame is checked again before going on, since the pump may have changed the
            // top-level list.
            continue;
        }
        const ChildList& siblings = top.parent->m_children;
        prefetchAhead(siblings, top.next);
        TreeNode* n = siblings.at(top.next++);
        if (n->childCount() > 0) {
            if (!n->m_expanded) {
                // Expanding sorts the row's children before their frame is pushed, so the walk
                // reads them in their new order.
                setExpanded(n, true);
            }
            stack.push_back({ n, 0 });
        }
    }
}

void TreeModel::setFocusedNode(TreeNode* target)
{
    if (m_focused == target) {
        return;
    }
    m_focused = target;
    notify([&](TreeModelObserver& o) { o.focusChanged(target); });
    if (m_onFocusChanged) {
        m_onFocusChanged(target);
    }
}

void TreeModel::beginUpdate()
{
    ++m_updateCount;
}

void TreeModel::endUpdate()
{
    // An endUpdate without a matching beginUpdate is ignored.
    if (m_updateCount == 0) {
        return;
    }
    if (--m_updateCount == 0) {
        applyAutomaticOrder();
    }
}

void TreeModel::setSortColumn(int column)
{
    if (m_sortColumn != column) {
        m_sortColumn = column;
        invalidateOrder();
    }
}

void TreeModel::setSortDirection(SortDirection direction)
{
    if (m_sortDirection != direction) {
        m_sortDirection = direction;
        invalidateOrder();
    }
}

void TreeModel::invalidateOrder()
{
    // The new generation makes needsSort true for every list, and the flag makes the next
    // automatic pass walk the whole reachable tree instead of only the pending lists.
    ++m_generation;
    m_allStale = true;
}

bool TreeModel::lessInOrder(const TreeNode* a, const TreeNode* b, int column, SortDirection direction) const
{
    if (!m_onCompare) {
        // Without a compare event all rows are equal, so the stable sorts keep the present order.
        return false;
    }
    const int result = m_onCompare(a, b, column);
    // Descending flips the sign test, and equal rows stay unordered either way, so ties keep their
    // order in both directions.
    return direction == SortDirection::Ascending ? result < 0 : result > 0;
}

bool TreeModel::isReachable(const TreeNode* target) const
{
    // A list can be seen only if its own row and every row above it are expanded; the root gives
    // true.
    for (const TreeNode* n = target; n != &m_root; n = n->m_parent) {
        if (!n->m_expanded) {
            return false;
        }
    }
    return true;
}

bool TreeModel::needsSort(const TreeNode* target) const
{
    // For example, the current generation with 10 of 12 children sorted gives true.
    return target->m_sortedGeneration != m_generation || target->m_sortedCount < target->childCount();
}

void TreeModel::markPending(TreeNode* target)
{
    // The flag keeps a list from being entered twice in the pending vector.
    if (!target->m_pendingSort) {
        target->m_pendingSort = true;
        m_pendingSort.push_back(target);
    }
}

void TreeModel::applyAutomaticOrder()
{
    if (m_autoSort && m_allStale) {
        // Cleared only when automatic sorting is on, so a full pass still comes once it is turned
        // on again.
        m_allStale = false;
        std::vector<TreeNode*> stack { &m_root };
        while (!stack.empty()) {
            TreeNode* n = stack.back();
            stack.pop_back();
            if (needsSort(n)) {
                sortChildrenAutomatically(n);
            }
            for (int i = 0; i < n->childCount(); ++i) {
                TreeNode* c = n->m_children.at(i);
                if (c->m_expanded && c->childCount() > 0) {
                    stack.push_back(c);
                }
            }
        }
    }
    // Lists that got rows and can be seen now are placed; the others wait until their row is expanded, which
    // keeps this cheap however many collapsed rows received children.
    std::vector<TreeNode*> pending;
    // The pending list is taken over and emptied before any sorting.
    pending.swap(m_pendingSort);
    for (TreeNode* n : pending) {
        // Flags are cleared even with automatic sorting off; those lists stay stale by needsSort
        // and are sorted when their row is expanded.
        n->m_pendingSort = false;
    }
    if (!m_autoSort) {
        return;
    }
    for (TreeNode* n : pending) {
        // Lists hidden under a collapsed row are dropped here; setExpanded handles them later.
        if (needsSort(n) && isReachable(n)) {
            sortChildrenAutomatically(n);
        }
    }
}

void TreeModel::sortChildrenAutomatically(TreeNode* parent)
{
    const int column = m_sortColumn;
    const SortDirection direction = m_sortDirection;
    ChildList& children = parent->m_children;
    const int size = children.size();
    if (parent->m_sortedGeneration != m_generation) {
        // A stale generation means the sort column, direction or events changed, so the stored
        // prefixes and order count for nothing.
        sortChildrenFully(parent, column, direction);
    } else if (size - parent->m_sortedCount <= SmallBatch) {
        // Each new row goes after every row that compares equal to it, which is what a stable sort of the
        // whole list would give.
        for (int from = parent->m_sortedCount; from < size; ++from) {
            const ChildList::Entry placed { children.at(from), sortPrefix(children.at(from), column) };
            // Stored so that later comparisons in this list read the prefix without calling the
            // event again.
            children.setPrefix(from, placed.prefix);
            const int to = children.upperBound(
                from, [&](const ChildList::Entry& e) { return lessInOrder(placed, e, column, direction); });
            // A row that already belongs at its position is not moved and sends no notification.
            if (to == from) {
                continue;
            }
            notify([&](TreeModelObserver& o) { o.beginMoveRow(observerParent(parent), from, to); });
            children.move(from, to);
            notify([](TreeModelObserver& o) { o.endMoveRow(); });
        }
    } else {
        // For example, 100 sorted rows and 50 new: prefixes are computed for the 50, the 50 are
        // stable-sorted, then merged with the 100. Equal rows keep the earlier-sorted ones first,
        // since inplace_merge is stable.
        std::vector<ChildList::Entry> entries = children.entries();
        for (auto it = entries.begin() + parent->m_sortedCount; it != entries.end(); ++it) {
            it->prefix = sortPrefix(it->node, column);
        }
        const auto middle = entries.begin() + parent->m_sortedCount;
        auto less = [&](const ChildList::Entry& a, const ChildList::Entry& b) {
            return lessInOrder(a, b, column, direction);
        };
        if (!std::is_sorted(middle, entries.end(), less)) {
            std::stable_sort(middle, entries.end(), less);
        }
        std::inplace_merge(entries.begin(), middle, entries.end(), less);
        assignSorted(parent, entries);
    }
    // The whole list now follows the current order, so the next call starts from this size.
    parent->m_sortedGeneration = m_generation;
    parent->m_sortedCount = size;
}

void TreeModel::sortChildrenFully(TreeNode* parent, int column, SortDirection direction)
{
    std::vector<ChildList::Entry> entries = parent->m_children.entries();
    for (ChildList::Entry& entry : entries) {
        // Every prefix is computed again, since the column may differ from the one the stored
        // prefixes were made for.
        entry.prefix = sortPrefix(entry.node, column);
    }
    auto less
        = [&](const ChildList::Entry& a, const ChildList::Entry& b) { return lessInOrder(a, b, column, direction); };
    // Most lists are in order already (a group's rows in the order they were found): no buffer, no moves.
    if (!std::is_sorted(entries.begin(), entries.end(), less)) {
        std::stable_sort(entries.begin(), entries.end(), less);
    }
    assignSorted(parent, entries);
}

void TreeModel::assignSorted(TreeNode* parent, const std::vector<ChildList::Entry>& sorted)
{
    ChildList& children = parent->m_children;
    bool moved = false;
    // Stops at the first position whose row differs.
    for (int pos = 0; pos < children.size() && !moved; ++pos) {
        moved = children.at(pos) != sorted[static_cast<size_t>(pos)].node;
    }
    if (!moved) {
        // The rows keep their places and take their new prefixes.
        children.setPrefixes(sorted);
        return;
    }
    // One layout change covers the whole list, instead of one move per row.
    notify([&](TreeModelObserver& o) { o.layoutAboutToBeChanged(observerParent(parent)); });
    children.assign(sorted);
    notify([&](TreeModelObserver& o) { o.layoutChanged(observerParent(parent)); });
}

void TreeModel::sortTree(int column, SortDirection direction)
{
    // Sorting by the header's own order counts as the automatic sort, so lists sorted here are
    // stamped current and not sorted again.
    const bool automatic = column == m_sortColumn && direction == m_sortDirection;
    std::vector<TreeNode*> lists;
    std::vector<TreeNode*> stack { &m_root };
    while (!stack.empty()) {
        TreeNode* n = stack.back();
        stack.pop_back();
        lists.push_back(n);
        for (int i = 0; i < n->childCount(); ++i) {
            TreeNode* c = n->m_children.at(i);
            // Each child of a visited list is initialised, including collapsed rows, but not the
            // children of collapsed rows.
            initializeNode(c);
            if (c->m_expanded && c->childCount() > 0) {
                stack.push_back(c);
            }
        }
    }
    for (TreeNode* n : lists) {
        // Runs whatever the automatic-sort setting, and includes the top level.
        sortChildrenFully(n, column, direction);
        if (automatic) {
            n->m_sortedGeneration = m_generation;
            n->m_sortedCount = n->childCount();
        }
    }
    if (!automatic) {
        // Lists now follow another order; the next automatic sort starts afresh.
        invalidateOrder();
    }
}

QString TreeModel::text(const TreeNode* target, int column) const
{
    return m_onText ? m_onText(target, column) : QString();
}

int TreeModel::imageIndex(const TreeNode* target, int column) const
{
    return m_onImage ? m_onImage(target, column) : -1;
}

void TreeModel::forgetSubtree(TreeNode* target)
{
    std::vector<TreeNode*> stack { target };
    while (!stack.empty()) {
        TreeNode* n = stack.back();
        stack.pop_back();
        if (n->m_checkState == CheckState::Checked) {
            --m_checkedCount;
        }
        if (n->m_pendingSort) {
            // Removed from the pending list so that it never holds a freed row.
            m_pendingSort.erase(std::remove(m_pendingSort.begin(), m_pendingSort.end(), n), m_pendingSort.end());
            n->m_pendingSort = false;
        }
        if (m_onFree) {
            // Fires parent before children, while every row is still linked and allocated.
            m_onFree(n);
        }
        for (int i = 0; i < n->childCount(); ++i) {
            stack.push_back(n->m_children.at(i));
        }
    }
}

void TreeModel::freeSubtree(TreeNode* target)
{
    std::vector<TreeNode*> stack { target };
    while (!stack.empty()) {
        TreeNode* n = stack.back();
        stack.pop_back();
        for (int i = 0; i < n->childCount(); ++i) {
            // The children are read before their parent is deleted.
            stack.push_back(n->m_children.at(i));
        }
        delete n;
    }
}

} // namespace velmora
