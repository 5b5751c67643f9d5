// A k-d tree over indexed points in N dimensions, with a parallel build, a
// radius search and a k-nearest search.
//
// Leaves hold at most 16 items; an internal node splits its items at the median
// of the widest axis of its box. The build measures the root's bounding box with
// an OpenMP loop, sorts with a merge of sorted runs on threads of its own while
// a node has threads to spare, and hands the left half of a large node to a
// thread of its own; it never has more threads at work than its thread budget.
// The sort scratch is taken for a node whose items are out of order and
// released once the last node below it that has threads to spare has sorted.
// Which items lie in which node follows from the points alone; only the order
// of items with equal coordinates inside a leaf may vary with the thread budget.
//
// A built tree is only read: any number of threads may query it at once, but a
// build must not overlap queries of the same tree.
#pragma once

#include "toolkit/platform.h"
#include "toolkit/vector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace pelvor {

inline constexpr std::size_t kdLeafCapacity = 16;       // a node of at most this many items is a leaf
inline constexpr std::size_t kdThreadMinItems = 128;    // larger half needed to start a build thread
inline constexpr std::size_t kdItemsPerBoxChunk = 64;   // items per chunk of the bounding-box loop
inline constexpr std::size_t kdSortRunItems = 500;      // longest run that the merge sort sorts whole
inline constexpr std::size_t kdSortThreadMinItems = 4096;  // least items of a sort step shared with a thread

// One indexed point: `index` is the position of its record in the built range.
template <std::size_t N>
struct KdItem {
    std::uint64_t index = 0;
    Vector<N, double, double> point;
};

// Extent of a box along one axis.
struct AxisRange {
    AxisRange() : lo(0.0), hi(0.0) {}
    double lo;
    double hi;
};

// A node of the tree. A leaf holds at least one item and no children; an
// internal node holds both children and no items. Along `axis`, every item of
// the left subtree lies at or below `lo`, every item of the right subtree at or
// above `hi`, and `lo` < `split` = (`lo` + `hi`) / 2 < `hi`; all three are NaN
// in a leaf. Members are declared so that a node destroys its items, then its
// right subtree, then its left subtree.
template <std::size_t N>
struct KdNode {
    std::unique_ptr<KdNode> left;
    std::unique_ptr<KdNode> right;
    std::uint32_t axis = 0;
    std::uint64_t count = 0;  // items in the subtree
    std::vector<KdItem<N>> items;
    double split = std::numeric_limits<double>::quiet_NaN();
    double lo = std::numeric_limits<double>::quiet_NaN();
    double hi = std::numeric_limits<double>::quiet_NaN();
};

// One search result. `point` refers into the tree and stays valid until the
// tree is rebuilt or destroyed.
template <std::size_t N>
struct KdNeighbour {
    std::uint64_t index;
    double squaredDistance;
    std::reference_wrapper<const Vector<N, double, double>> point;
};

// The item indices of a search result, in its order.
template <std::size_t N>
std::vector<std::uint64_t> neighbourIndices(const std::vector<KdNeighbour<N>>& list)
{
    std::vector<std::uint64_t> indices;
    indices.reserve(list.size());
    for (const KdNeighbour<N>& neighbour : list)
        indices.push_back(neighbour.index);
    return indices;
}

// Thread budget of a build on `hardwareThreads` threads: the smallest power of
// two that is at least their number, 1 for none or one.
inline unsigned kdThreadBudget(unsigned hardwareThreads)
{
    unsigned budget = 1;
    while (budget < hardwareThreads)
        budget *= 2;
    return budget;
}

// Runs `left` on a thread of its own and `right` on the calling thread, and
// returns when both are done. When no thread can be started
// (std::system_error), the calling thread runs `left` itself, before `right`.
// An exception that `left` throws on its thread is rethrown here once both are
// done; one that `right` throws leaves after the thread has ended.
template <typename Left, typename Right>
void runBeside(const Left& left, const Right& right)
{
    std::exception_ptr leftFailure;
    std::jthread thread;
    try {
        thread = std::jthread([&left, &leftFailure] {
            // An exception may not leave a thread: it is handed to the joining one.
            try {
                left();
            } catch (...) {
                leftFailure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        left();
    }
    right();
    if (thread.joinable())
        thread.join();
    if (leftFailure)
        std::rethrow_exception(leftFailure);
}

namespace detail {

// Calls part(k0, k1) for parts that cover [first, last) once each, on up to
// threadBudget threads (the caller's and ones of its own); a range of fewer
// than kdSortThreadMinItems items is one part.
template <typename Part>
void inParts(std::size_t first, std::size_t last, unsigned threadBudget, const Part& part)
{
    if (threadBudget >= 2 && last - first >= kdSortThreadMinItems) {
        const unsigned leftBudget = threadBudget / 2;
        const std::size_t middle = first + (last - first) * leftBudget / threadBudget;
        runBeside([&] { inParts(first, middle, leftBudget, part); },
                  [&] { inParts(middle, last, threadBudget - leftBudget, part); });
        return;
    }
    part(first, last);
}

// Number of items that the stable merge of the sorted runs a[0, aCount) and
// b[0, bCount) takes from `a` for its first k outputs (an item of `b` goes
// first only when it is less than the next item of `a`).
template <typename Item, typename Less>
std::size_t mergeCoRank(const Item* a, std::size_t aCount, const Item* b, std::size_t bCount,
                        std::size_t k, const Less& less)
{
    std::size_t lo = k > bCount ? k - bCount : 0;
    std::size_t hi = std::min(k, aCount);
    while (lo < hi) {
        const std::size_t i = lo + (hi - lo) / 2;
        if (less(b[k - i - 1], a[i]))
            hi = i;
        else
            lo = i + 1;
    }
    return lo;
}

// The stable merge of the sorted halves source[0, half) and source[half, n)
// into target[0, n), in parts: each part finds its start in both halves by
// co-ranks, writes its own range of `target` and reads only `source`.
template <typename Item, typename Less>
void mergeHalves(const Item* source, std::size_t half, std::size_t n, Item* target,
                 const Less& less, unsigned threadBudget)
{
    const Item* const a = source;
    const Item* const b = source + half;
    const std::size_t bCount = n - half;
    inParts(0, n, threadBudget, [&](std::size_t k0, std::size_t k1) {
        std::size_t i = mergeCoRank(a, half, b, bCount, k0, less);
        std::size_t j = k0 - i;
        const std::size_t iEnd = mergeCoRank(a, half, b, bCount, k1, less);
        const std::size_t jEnd = k1 - iEnd;
        Item* out = target + k0;
        while (i != iEnd && j != jEnd) {
            if (less(b[j], a[i]))
                *out++ = b[j++];
            else
                *out++ = a[i++];
        }
        out = std::copy(a + i, a + iEnd, out);
        std::copy(b + j, b + jEnd, out);
    });
}

// Copies the n items at `from` to `to`, in parts.
template <typename Item>
void copyInParts(const Item* from, std::size_t n, Item* to, unsigned threadBudget)
{
    inParts(0, n, threadBudget, [&](std::size_t k0, std::size_t k1) {
        std::copy(from + k0, from + k1, to + k0);
    });
}

// Sorts the n items at `items` into the order of sortInRuns, using the n
// places at `other` as scratch (their contents need not be items to begin
// with). Returns where the sorted items lie: true at `other`, false at `items`.
// Halves that are in order already are not merged, so items that are in order
// need no scratch: `other` may then be null.
template <typename Item, typename Less>
bool sortRuns(Item* items, Item* other, std::size_t n, const Less& less, unsigned threadBudget)
{
    if (n <= kdSortRunItems) {
        std::sort(items, items + n, less);
        return false;
    }
    const std::size_t half = n / 2;
    bool leftInOther = false;
    bool rightInOther = false;
    const auto sortLeft = [&](unsigned budget) {
        leftInOther = sortRuns(items, other, half, less, budget);
    };
    const auto sortRight = [&](unsigned budget) {
        rightInOther = sortRuns(items + half, other != nullptr ? other + half : nullptr, n - half,
                                less, budget);
    };
    if (threadBudget >= 2 && n >= kdSortThreadMinItems) {
        const unsigned leftBudget = threadBudget / 2;
        runBeside([&] { sortLeft(leftBudget); }, [&] { sortRight(threadBudget - leftBudget); });
    } else {
        sortLeft(1);
        sortRight(1);
    }
    // Both halves to one side: the left one joins the right one.
    if (leftInOther != rightInOther)
        copyInParts(leftInOther ? other : items, half, rightInOther ? other : items,
                    threadBudget);
    Item* const source = rightInOther ? other : items;
    if (!less(source[half], source[half - 1]))
        return rightInOther;
    mergeHalves(source, half, n, rightInOther ? items : other, less, threadBudget);
    return !rightInOther;
}

}  // namespace detail

// Room for items whose contents start undefined: no item is constructed, and
// every place is written before it is read. Room of 2 MiB or more is taken as
// a LargeBuffer, so that the thread that first writes a part of it takes one
// page fault per 2 MiB rather than one per 4 KiB.
template <typename Item>
class KdItemRoom {
    static_assert(std::is_trivially_copyable_v<Item> && std::is_trivially_destructible_v<Item>);
    static constexpr std::size_t largeBytes = std::size_t {1} << 21;

public:
    explicit KdItemRoom(std::size_t count) : count_(count)
    {
        if (count * sizeof(Item) >= largeBytes) {
            large_ = std::make_unique<LargeBuffer>(count * sizeof(Item));
            data_ = static_cast<Item*>(large_->data());
        } else if (count > 0) {
            data_ = std::allocator<Item>().allocate(count);
        }
    }
    ~KdItemRoom()
    {
        if (data_ != nullptr && large_ == nullptr)
            std::allocator<Item>().deallocate(data_, count_);
    }
    KdItemRoom(const KdItemRoom&) = delete;
    KdItemRoom& operator=(const KdItemRoom&) = delete;

    Item* data() const { return data_; }

private:
    std::unique_ptr<LargeBuffer> large_;
    Item* data_ = nullptr;
    std::size_t count_;
};

// Sorts [first, last) by `less`: the range is halved (the left half taking the
// lower half of an odd count) down to runs of at most kdSortRunItems items,
// each run is sorted with std::sort, and the halves are merged, an item of the
// right half going first only when it is less. With a threadBudget of 2 or
// more, the halves are sorted and the merges done on up to that many threads
// (the caller's and ones of the sort's own), which give the same order: it
// does not depend on the budget. `scratch` is room for as many items as the
// range holds; it may be null when the range is in order already.
template <typename Item, typename Less>
void sortInRuns(Item* first, Item* last, Item* scratch, Less less, unsigned threadBudget)
{
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (detail::sortRuns(first, scratch, n, less, threadBudget))
        detail::copyInParts(scratch, n, first, threadBudget);
}

// The same with scratch room of its own (std::bad_alloc when it cannot be had).
template <typename Item, typename Less>
void sortInRuns(Item* first, Item* last, Less less, unsigned threadBudget = 1)
{
    const std::size_t n = static_cast<std::size_t>(last - first);
    const KdItemRoom<Item> scratch(n > kdSortRunItems ? n : 0);
    sortInRuns(first, last, scratch.data(), less, threadBudget);
}

// Default way of reading a record's point: its first N coordinates through
// `record[i]` (a Vector, an array, ...).
template <std::size_t N>
struct KdRecordPoint {
    template <typename Record>
    Vector<N, double, double> operator()(const Record& record) const
    {
        Vector<N, double, double> point {};
        for (std::size_t i = 0; i < N; ++i)
            point[i] = static_cast<double>(record[i]);
        return point;
    }
};

template <std::size_t N>
class KdTree {
public:
    using Point = Vector<N, double, double>;
    using Item = KdItem<N>;
    using Node = KdNode<N>;
    using Box = std::array<AxisRange, N>;
    using Neighbours = std::vector<KdNeighbour<N>>;

    std::unique_ptr<Node> root;  // absent while the tree is empty

    KdTree() = default;
    KdTree(const KdTree&) = delete;
    KdTree& operator=(const KdTree&) = delete;
    KdTree(KdTree&&) noexcept = default;
    KdTree& operator=(KdTree&&) noexcept = default;

    // Builds the tree anew over the records [first, last), reading each record's
    // point with `pointOf(record)` (by default its first N coordinates through
    // `record[i]`). An item's index is its record's position in the range. A
    // NaN coordinate is a programming error (std::invalid_argument).
    template <std::forward_iterator Iterator, typename PointOf = KdRecordPoint<N>>
    void build(Iterator first, Iterator last, PointOf pointOf = PointOf {})
    {
        buildWithThreadBudget(first, last, pointOf,
                              kdThreadBudget(std::thread::hardware_concurrency()));
    }

    // The build with an explicit thread budget (1 builds serially); `build`
    // passes the budget of the machine.
    template <std::forward_iterator Iterator, typename PointOf>
    void buildWithThreadBudget(Iterator first, Iterator last, PointOf pointOf,
                               unsigned threadBudget);

    // Every item within `radius` of `point` (squared distance at most radius²),
    // nearest first; the order among equal distances is not fixed. Empty for an
    // empty tree or a negative radius.
    Neighbours radiusSearch(const Point& point, double radius) const;

    // The k items nearest to `point` (fewer when the tree holds fewer), nearest
    // first; among equal distances the item met later in the descent stands
    // first, and a full list takes an item only when it is strictly nearer than
    // its last entry. Empty for an empty tree or k = 0.
    Neighbours searchNearestK(const Point& point, std::size_t k) const;

    // The box of the items [first, last): per axis the smallest and largest
    // coordinate, measured by an OpenMP loop of at most `threadBudget` chunks
    // (one chunk per 64 items at most) that merges under the program-wide
    // critical section; serially on a thread that may not fork loops
    // (mayForkLoops). All zero for an empty range.
    static Box boundingBox(const Item* first, const Item* last, unsigned threadBudget);

private:
    using SortRoom = std::shared_ptr<KdItemRoom<Item>>;

    template <typename Sort>
    static Item* splitNode(Node& node, Item* first, Item* last, const Box& box, Box& leftBox,
                           Box& rightBox, const Sort& sort);
    static void buildNode(Node& node, Item* first, Item* last, const Box& box);
    static void buildShared(Node& node, Item* first, Item* last, SortRoom room, Item* scratch,
                            const Box& box, unsigned threadBudget);
    static double squaredDistance(const Point& a, const Point& b);
    static void collectInRadius(const Node& node, const Point& point, double radius,
                                double radiusSquared, Neighbours& list);
    static void collectNearest(const Node& node, const Point& point, std::size_t k,
                               Neighbours& list);
    static void insertNearest(Neighbours& list, const Item& item, double distanceSquared);
};

template <std::size_t N>
template <std::forward_iterator Iterator, typename PointOf>
void KdTree<N>::buildWithThreadBudget(Iterator first, Iterator last, PointOf pointOf,
                                      unsigned threadBudget)
{
    root.reset();
    if (first == last)
        return;

    const std::size_t count = static_cast<std::size_t>(std::distance(first, last));
    const KdItemRoom<Item> items(count);
    Item* const begin = items.data();
    Item* const end = begin + count;
    std::uint64_t index = 0;
    for (Iterator record = first; record != last; ++record, ++index) {
        const Item item {index, pointOf(*record)};
        for (std::size_t i = 0; i < N; ++i)
            if (std::isnan(item.point[i]))
                throw std::invalid_argument("KdTree::build: a point has a NaN coordinate");
        begin[index] = item;
    }

    const Box box = boundingBox(begin, end, threadBudget);
    auto node = std::make_unique<Node>();
    if (threadBudget >= 2)
        buildShared(*node, begin, end, nullptr, nullptr, box, threadBudget);
    else
        buildNode(*node, begin, end, box);
    root = std::move(node);
}

template <std::size_t N>
typename KdTree<N>::Box KdTree<N>::boundingBox(const Item* first, const Item* last,
                                               unsigned threadBudget)
{
    Box box;
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n == 0)
        return box;

    std::array<double, N> minimum;
    std::array<double, N> maximum;
    for (std::size_t a = 0; a < N; ++a)
        minimum[a] = maximum[a] = first->point.data()[a];
    const std::size_t chunks = std::min<std::size_t>(std::max(threadBudget, 1u),
                                                     std::max<std::size_t>(n / kdItemsPerBoxChunk, 1));

    // Chunk j visits the items j, j + chunks, j + 2 chunks, ...
    const auto measureChunk = [&](std::size_t j) {
        std::array<double, N> low;
        for (std::size_t a = 0; a < N; ++a)
            low[a] = first[j].point.data()[a];
        std::array<double, N> high = low;
        for (std::size_t i = j + chunks; i < n; i += chunks) {
            const double* p = first[i].point.data();
            for (std::size_t a = 0; a < N; ++a) {
                if (p[a] < low[a])
                    low[a] = p[a];
                if (p[a] > high[a])
                    high[a] = p[a];
            }
        }
#pragma omp critical
        {
            for (const std::array<double, N>* corner : {&low, &high})
                for (std::size_t a = 0; a < N; ++a) {
                    if ((*corner)[a] < minimum[a])
                        minimum[a] = (*corner)[a];
                    if ((*corner)[a] > maximum[a])
                        maximum[a] = (*corner)[a];
                }
        }
    };
    // A thread that forks no loops measures every chunk itself, outside any
    // parallel region.
    if (chunks > 1 && mayForkLoops()) {
#pragma omp parallel for schedule(static)
        for (std::size_t j = 0; j < chunks; ++j)
            measureChunk(j);
    } else {
        for (std::size_t j = 0; j < chunks; ++j)
            measureChunk(j);
    }

    for (std::size_t a = 0; a < N; ++a) {
        box[a].lo = minimum[a];
        box[a].hi = maximum[a];
    }
    return box;
}

// Sorts the node's items along the widest axis of its box with `sort` and
// splits them; returns the cut, or null when the node stays a leaf.
template <std::size_t N>
template <typename Sort>
typename KdTree<N>::Item* KdTree<N>::splitNode(Node& node, Item* first, Item* last,
                                                const Box& box, Box& leftBox, Box& rightBox,
                                                const Sort& sort)
{
    const std::size_t n = static_cast<std::size_t>(last - first);
    node.axis = 0;
    node.count = n;
    if (n <= kdLeafCapacity) {
        node.items.assign(first, last);
        return nullptr;
    }

    // Widest axis; a tie keeps the lower axis.
    std::uint32_t axis = 0;
    for (std::uint32_t i = 1; i < N; ++i)
        if (box[i].hi - box[i].lo > box[axis].hi - box[axis].lo)
            axis = i;
    const double middle = (box[axis].lo + box[axis].hi) * 0.5;
    if (!(box[axis].lo < middle && middle < box[axis].hi)) {
        node.items.assign(first, last);  // no usable extent
        return nullptr;
    }

    const auto below = [axis](const Item& a, const Item& b) {
        return a.point.data()[axis] < b.point.data()[axis];
    };
    sort(first, last, below);

    // Two cuts around the median: before the items equal to it (L) or after
    // them (U); the smaller imbalance wins, a tie goes to U.
    Item* const median = first + n / 2;
    const double v = median->point[axis];
    const auto coordinateBelow = [axis](const Item& item, double value) {
        return item.point.data()[axis] < value;
    };
    const auto valueBelow = [axis](double value, const Item& item) {
        return value < item.point.data()[axis];
    };
    Item* const lowerCut = std::lower_bound(first, median, v, coordinateBelow);
    Item* const upperCut = std::upper_bound(median, last, v, valueBelow);
    const auto imbalance = [first, last](const Item* cut) {
        const std::ptrdiff_t leftCount = cut - first;
        const std::ptrdiff_t rightCount = last - cut;
        return leftCount > rightCount ? leftCount - rightCount : rightCount - leftCount;
    };
    Item* const cut = imbalance(lowerCut) < imbalance(upperCut) ? lowerCut : upperCut;
    if (cut == first || cut == last) {
        node.items.assign(first, last);
        return nullptr;
    }

    node.axis = axis;
    node.lo = (cut - 1)->point[axis];
    node.hi = cut->point[axis];
    node.split = (node.lo + node.hi) * 0.5;
    leftBox = box;
    leftBox[axis].hi = node.lo;
    rightBox = box;
    rightBox[axis].lo = node.hi;
    node.left = std::make_unique<Node>();
    node.right = std::make_unique<Node>();
    return cut;
}

template <std::size_t N>
void KdTree<N>::buildNode(Node& node, Item* first, Item* last, const Box& box)
{
    Box leftBox;
    Box rightBox;
    Item* const cut = splitNode(node, first, last, box, leftBox, rightBox,
                                [](Item* from, Item* to, const auto& less) {
                                    std::sort(from, to, less);
                                });
    if (cut == nullptr)
        return;
    buildNode(*node.left, first, cut, leftBox);
    buildNode(*node.right, cut, last, rightBox);
}

// A node with threads to spare sorts on them; below them a subtree is built
// serially. The scratch of a range holds a place for each of its items, in its
// order, in `room`: a range out of order takes room of its own when its
// ancestors took none, and the room is released once no node that has threads
// to spare still needs it.
template <std::size_t N>
void KdTree<N>::buildShared(Node& node, Item* first, Item* last, SortRoom room, Item* scratch,
                            const Box& box, unsigned threadBudget)
{
    if (threadBudget < 2) {
        room.reset();
        buildNode(node, first, last, box);
        return;
    }
    Box leftBox;
    Box rightBox;
    Item* const cut = splitNode(
        node, first, last, box, leftBox, rightBox, [&](Item* from, Item* to, const auto& less) {
            const std::size_t n = static_cast<std::size_t>(to - from);
            if (scratch == nullptr && n > kdSortRunItems
                && !std::is_sorted(from, to, less)) {
                room = std::make_shared<KdItemRoom<Item>>(n);
                scratch = room->data();
            }
            sortInRuns(from, to, scratch, less, threadBudget);
        });
    if (cut == nullptr)
        return;

    const unsigned leftBudget = threadBudget / 2;
    const std::size_t leftCount = static_cast<std::size_t>(cut - first);
    const std::size_t rightCount = static_cast<std::size_t>(last - cut);
    Item* const rightScratch = scratch != nullptr ? scratch + leftCount : nullptr;
    // Each half holds the room while it needs it; this node no longer does.
    SortRoom leftRoom = room;
    SortRoom rightRoom = std::move(room);
    const auto buildLeft = [&] {
        buildShared(*node.left, first, cut, std::move(leftRoom), scratch, leftBox, leftBudget);
    };
    const auto buildRight = [&] {
        buildShared(*node.right, cut, last, std::move(rightRoom), rightScratch, rightBox,
                    threadBudget - leftBudget);
    };
    if (std::max(leftCount, rightCount) >= kdThreadMinItems) {
        runBeside(buildLeft, buildRight);
    } else {
        buildLeft();
        buildRight();
    }
}

template <std::size_t N>
double KdTree<N>::squaredDistance(const Point& a, const Point& b)
{
    const double* p = a.data();
    const double* q = b.data();
    double sum = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        const double d = p[i] - q[i];
        sum += d * d;
    }
    return sum;
}

template <std::size_t N>
typename KdTree<N>::Neighbours KdTree<N>::radiusSearch(const Point& point, double radius) const
{
    Neighbours list;
    if (!root || root->count == 0 || radius < 0.0)
        return list;
    collectInRadius(*root, point, radius, radius * radius, list);
    std::sort(list.begin(), list.end(), [](const KdNeighbour<N>& a, const KdNeighbour<N>& b) {
        return a.squaredDistance < b.squaredDistance;
    });
    return list;
}

template <std::size_t N>
void KdTree<N>::collectInRadius(const Node& node, const Point& point, double radius,
                                double radiusSquared, Neighbours& list)
{
    if (!node.items.empty()) {
        for (const Item& item : node.items) {
            const double d2 = squaredDistance(point, item.point);
            if (d2 <= radiusSquared)
                list.push_back({item.index, d2, std::cref(item.point)});
        }
        return;
    }
    const double x = point.data()[node.axis];
    if (x + radius >= node.hi)
        collectInRadius(*node.right, point, radius, radiusSquared, list);
    if (node.lo >= x - radius)
        collectInRadius(*node.left, point, radius, radiusSquared, list);
}

template <std::size_t N>
typename KdTree<N>::Neighbours KdTree<N>::searchNearestK(const Point& point, std::size_t k) const
{
    Neighbours list;
    if (!root || root->count == 0 || k == 0)
        return list;
    list.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(k, root->count)));
    collectNearest(*root, point, k, list);
    return list;
}

template <std::size_t N>
void KdTree<N>::insertNearest(Neighbours& list, const Item& item, double distanceSquared)
{
    // Before the first entry that is not nearer, so a later equal one stands first.
    const auto place = std::lower_bound(
        list.begin(), list.end(), distanceSquared,
        [](const KdNeighbour<N>& entry, double d2) { return entry.squaredDistance < d2; });
    list.insert(place, KdNeighbour<N> {item.index, distanceSquared, std::cref(item.point)});
}

template <std::size_t N>
void KdTree<N>::collectNearest(const Node& node, const Point& point, std::size_t k,
                               Neighbours& list)
{
    if (!node.items.empty()) {
        for (const Item& item : node.items) {
            const double d2 = squaredDistance(point, item.point);
            if (list.size() < k) {
                insertNearest(list, item, d2);
            } else if (d2 < list.back().squaredDistance) {
                list.pop_back();
                insertNearest(list, item, d2);
            }
        }
        return;
    }
    const double x = point.data()[node.axis];
    if (x > node.split) {
        collectNearest(*node.right, point, k, list);
        const double gap = x - node.lo;
        if (list.size() < k || list.back().squaredDistance > gap * gap)
            collectNearest(*node.left, point, k, list);
    } else {
        collectNearest(*node.left, point, k, list);
        const double gap = node.hi - x;
        if (list.size() < k || list.back().squaredDistance > gap * gap)
            collectNearest(*node.right, point, k, list);
    }
}

}  // namespace pelvor
