#include "toolkit/kd_tree.h"

#include "support/test_support.h"
#include "support/thread_creation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pelvor {
namespace {

std::vector<Vector2> pointsOnX(int count, double y = 3.0)
{
    std::vector<Vector2> points;
    for (int i = 0; i < count; ++i)
        points.emplace_back(static_cast<double>(i), y);
    return points;
}

// x coordinates of a leaf's items, ascending.
std::vector<double> leafXs(const KdNode<2>& leaf)
{
    std::vector<double> xs;
    for (const KdItem<2>& item : leaf.items)
        xs.push_back(item.point.x());
    std::sort(xs.begin(), xs.end());
    return xs;
}

std::vector<double> range(int from, int to)
{
    std::vector<double> values;
    for (int i = from; i <= to; ++i)
        values.push_back(i);
    return values;
}

// Random points on a coarse grid, so that many coordinates repeat.
template <std::size_t N>
std::vector<Vector<N, double, double>> randomPoints(std::size_t count, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> cell(0, 60);
    std::uniform_real_distribution<double> fine(-50.0, 50.0);
    std::vector<Vector<N, double, double>> points(count);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t a = 0; a < N; ++a)
            points[i][a] = i % 3 == 0 ? cell(engine) * 0.5 : fine(engine);
    return points;
}

template <std::size_t N>
double squaredDistance(const Vector<N, double, double>& a, const Vector<N, double, double>& b)
{
    return squaredLength(a - b);
}

TEST(KdThreadBudget, IsTheNextPowerOfTwo)
{
    const unsigned cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {8, 8}, {12, 16}, {16, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(kdThreadBudget(c[0]), c[1]) << c[0];
}

using Items = std::vector<KdItem<2>>;

bool belowOnX(const KdItem<2>& a, const KdItem<2>& b)
{
    return a.point.x() < b.point.x();
}

// The order of the merge sort of runs, worked out plainly: halves (the left
// one the lower half of an odd count) down to runs of at most kdSortRunItems
// items, std::sort per run, and std::merge of the halves, which puts the left
// half's item first among equal ones.
Items referenceSort(Items items)
{
    if (items.size() <= kdSortRunItems) {
        std::sort(items.begin(), items.end(), belowOnX);
        return items;
    }
    const auto middle = items.begin() + static_cast<std::ptrdiff_t>(items.size() / 2);
    const Items left = referenceSort(Items(items.begin(), middle));
    const Items right = referenceSort(Items(middle, items.end()));
    Items merged;
    std::merge(left.begin(), left.end(), right.begin(), right.end(), std::back_inserter(merged),
               belowOnX);
    return merged;
}

std::vector<std::uint64_t> indicesOf(const Items& items)
{
    std::vector<std::uint64_t> indices;
    for (const KdItem<2>& item : items)
        indices.push_back(item.index);
    return indices;
}

// Items whose x follows `arrangement`: keys drawn at random from a few values
// (many equal keys, where the order among equals shows), two keys only,
// ascending (every merge finds its halves in order) or descending.
enum class Arrangement { fewKeys, twoKeys, ascending, descending };

Items arrangedItems(std::size_t n, Arrangement arrangement)
{
    std::mt19937 engine(static_cast<unsigned>(n) + 7);
    std::uniform_int_distribution<int> key(0, 40);
    Items items(n);
    for (std::size_t i = 0; i < n; ++i) {
        double x = 0.0;
        switch (arrangement) {
        case Arrangement::fewKeys: x = key(engine); break;
        case Arrangement::twoKeys: x = key(engine) % 2; break;
        case Arrangement::ascending: x = static_cast<double>(i / 7); break;
        case Arrangement::descending: x = -static_cast<double>(i / 7); break;
        }
        items[i] = {i, Vector2(x * 0.25, 0.0)};
    }
    return items;
}

// Every budget gives the plain order, item for item: at sizes around the run
// length, with odd counts to split, and at sizes whose halves and merges are
// shared among threads.
TEST(KdSortInRuns, GivesThePlainMergeOrderAtEveryThreadBudget)
{
    for (const std::size_t n : {0u, 1u, 2u, 499u, 500u, 501u, 1001u, 1237u, 4096u, 8193u,
                                30011u, 100003u})
        for (const Arrangement arrangement : {Arrangement::fewKeys, Arrangement::twoKeys,
                                              Arrangement::ascending, Arrangement::descending}) {
            const Items items = arrangedItems(n, arrangement);
            const std::vector<std::uint64_t> expected = indicesOf(referenceSort(items));
            for (const unsigned budget : {1u, 2u, 3u, 8u}) {
                Items sorted = items;
                sortInRuns(sorted.data(), sorted.data() + sorted.size(), belowOnX, budget);
                EXPECT_EQ(indicesOf(sorted), expected)
                    << n << " items, arrangement " << static_cast<int>(arrangement) << ", budget "
                    << budget;
            }
        }
}

std::thread::id testThread;

bool offTheTestThread()
{
    return std::this_thread::get_id() != testThread;
}

// A comparison that fails on a thread of the sort reaches the caller; where no
// thread can be started, the caller does all the work itself, in the same order.
TEST(KdSortInRuns, AFailureOnItsThreadsReachesTheCallerAndWithoutThreadsTheCallerSortsAlone)
{
    testThread = std::this_thread::get_id();
    const auto belowOnThisThread = [](const KdItem<2>& a, const KdItem<2>& b) {
        if (offTheTestThread())
            throw std::runtime_error("compared on another thread");
        return belowOnX(a, b);
    };
    const Items items = arrangedItems(30011, Arrangement::fewKeys);
    for (const unsigned budget : {2u, 8u}) {
        Items sorted = items;
        EXPECT_THROW(sortInRuns(sorted.data(), sorted.data() + sorted.size(), belowOnThisThread,
                                budget),
                     std::runtime_error)
            << budget;
        const test::FailingThreadCreation noThread(0);
        sorted = items;
        sortInRuns(sorted.data(), sorted.data() + sorted.size(), belowOnThisThread, budget);
        EXPECT_GT(noThread.failures(), 0);
        EXPECT_EQ(indicesOf(sorted), indicesOf(referenceSort(items))) << budget;
    }
}

// The caller and the sort's own threads are never more at work at once than
// the thread budget; comparisons that take a while make its threads overlap.
TEST(KdSortInRuns, HasNoMoreThreadsAtWorkThanItsBudget)
{
    const auto slowBelow = [](const KdItem<2>& a, const KdItem<2>& b) {
        volatile double work = 0.0;
        for (int i = 0; i < 40; ++i)
            work = work + i;
        return belowOnX(a, b);
    };
    const Items items = arrangedItems(100003, Arrangement::fewKeys);
    for (const unsigned budget : {1u, 2u, 3u, 8u}) {
        Items sorted = items;
        const test::ThreadPeak peak;
        sortInRuns(sorted.data(), sorted.data() + sorted.size(), slowBelow, budget);
        EXPECT_LE(peak.extraThreads(), static_cast<int>(budget) - 1) << budget;
    }
}

TEST(KdTreeBuild, EmptyRangeLeavesNoRootAndSearchesFindNothing)
{
    KdTree<2> tree;
    const std::vector<Vector2> points = pointsOnX(20);
    tree.build(points.begin(), points.end());
    ASSERT_TRUE(tree.root);
    tree.build(points.begin(), points.begin());
    EXPECT_FALSE(tree.root);
    EXPECT_TRUE(tree.radiusSearch(Vector2(0.0, 0.0), 100.0).empty());
    EXPECT_TRUE(tree.searchNearestK(Vector2(0.0, 0.0), 3).empty());
}

TEST(KdTreeBuild, SixteenPointsMakeOneLeafInRangeOrder)
{
    const std::vector<Vector2> points = {{5.0, 1.0}, {-2.0, 7.0}, {9.0, 9.0}};
    std::vector<Vector2> sixteen = pointsOnX(16);
    std::reverse(sixteen.begin(), sixteen.end());
    for (const std::vector<Vector2>& input : {points, sixteen}) {
        KdTree<2> tree;
        tree.build(input.begin(), input.end());
        ASSERT_TRUE(tree.root);
        const KdNode<2>& root = *tree.root;
        EXPECT_FALSE(root.left);
        EXPECT_FALSE(root.right);
        EXPECT_EQ(root.count, input.size());
        EXPECT_TRUE(std::isnan(root.split) && std::isnan(root.lo) && std::isnan(root.hi));
        ASSERT_EQ(root.items.size(), input.size());
        for (std::size_t i = 0; i < input.size(); ++i) {
            EXPECT_EQ(root.items[i].index, i);
            EXPECT_EQ(root.items[i].point, input[i]);
        }
    }
}

TEST(KdTreeBuild, MedianCutTakesTheSmallerImbalanceAndATieGoesToTheUpperBound)
{
    struct Case {
        int count;
        std::vector<double> left;
        std::vector<double> right;
    };
    const Case cases[] = {
        {17, range(0, 8), range(9, 16)},  // 8 | 9 against 9 | 8: the upper bound wins the tie
        {18, range(0, 8), range(9, 17)},  // 9 | 9 beats 10 | 8
    };
    for (const Case& c : cases) {
        std::vector<Vector2> points = pointsOnX(c.count);
        std::shuffle(points.begin(), points.end(), std::mt19937(7));
        KdTree<2> tree;
        tree.build(points.begin(), points.end());
        const KdNode<2>& root = *tree.root;
        ASSERT_TRUE(root.left && root.right) << c.count;
        EXPECT_TRUE(root.items.empty());
        EXPECT_EQ(root.axis, 0u);
        EXPECT_EQ(root.count, static_cast<std::uint64_t>(c.count));
        EXPECT_EQ(root.lo, 8.0);
        EXPECT_EQ(root.hi, 9.0);
        EXPECT_EQ(root.split, 8.5);
        EXPECT_EQ(leafXs(*root.left), c.left) << c.count;
        EXPECT_EQ(leafXs(*root.right), c.right) << c.count;
        EXPECT_EQ(root.left->count, c.left.size());
    }
}

TEST(KdTreeBuild, SplitsTheWidestAxisAndATieKeepsTheLowerOne)
{
    std::vector<Vector2> tall;
    std::vector<Vector2> square;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            tall.emplace_back(i * 0.1, j * 1.0);
            square.emplace_back(i * 1.0, j * 1.0);
        }
    KdTree<2> tree;
    tree.build(tall.begin(), tall.end());
    EXPECT_EQ(tree.root->axis, 1u);
    tree.build(square.begin(), square.end());
    EXPECT_EQ(tree.root->axis, 0u);
}

TEST(KdTreeBuild, BoxWithoutExtentGivesOneLeaf)
{
    const std::vector<Vector2> same(1000, Vector2(4.0, -1.0));
    KdTree<2> tree;
    tree.build(same.begin(), same.end());
    EXPECT_FALSE(tree.root->left);
    EXPECT_EQ(tree.root->items.size(), 1000u);
    EXPECT_EQ(tree.root->count, 1000u);
}

TEST(KdTreeBuild, NodeWhoseItemsShareTheSplitCoordinateBecomesALeaf)
{
    // The left half, twenty items at (0, 0.5), inherits the root's y range [0, 1]:
    // its widest axis is y, but every item has the same y.
    std::vector<Vector2> points(20, Vector2(0.0, 0.5));
    for (int i = 0; i < 20; ++i)
        points.emplace_back(5.0 + i * 0.25, i / 19.0);
    KdTree<2> tree;
    tree.build(points.begin(), points.end());
    const KdNode<2>& root = *tree.root;
    ASSERT_TRUE(root.left);
    EXPECT_EQ(root.axis, 0u);
    EXPECT_EQ(root.lo, 0.0);
    EXPECT_EQ(root.hi, 5.0);
    EXPECT_FALSE(root.left->left);
    EXPECT_EQ(root.left->items.size(), 20u);
    EXPECT_TRUE(std::isnan(root.left->split));
}

// One node of a tree in preorder: an internal node's split, or a leaf's count.
struct NodeShape {
    bool leaf;
    std::uint32_t axis;
    double split;
    double lo;
    double hi;
    std::uint64_t count;
};

void flatten(const KdNode<2>& node, std::vector<NodeShape>& shape)
{
    shape.push_back({!node.items.empty(), node.axis, node.split, node.lo, node.hi, node.count});
    if (node.left)
        flatten(*node.left, shape);
    if (node.right)
        flatten(*node.right, shape);
}

TEST(KdTreeBuild, NodesBelowTheRootSplitTheirNarrowedBoxes)
{
    // A: 16 items (0..15, 5). D: 17 items (100, 0 .. 8 in steps of 0.5).
    // C: 8 items (100, 10) and 9 items (100, q), q the double just above 10.
    const double q = std::nextafter(10.0, 20.0);
    std::vector<Vector2> points;
    for (int i = 0; i < 16; ++i)
        points.emplace_back(i, 5.0);
    for (int j = 0; j < 17; ++j)
        points.emplace_back(100.0, 0.5 * j);
    for (int j = 0; j < 17; ++j)
        points.emplace_back(100.0, j < 8 ? 10.0 : q);
    std::shuffle(points.begin(), points.end(), std::mt19937(3));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<NodeShape> expected = {
        // Box [0, 100] × [0, q]: x; the median x = 100 leaves A alone on the left.
        {false, 0, 57.5, 15.0, 100.0, 50},
        {true, 0, nan, nan, nan, 16},
        // Box narrowed to [100, 100] × [0, q]: y; the median y = 10 starts C.
        {false, 1, 9.0, 8.0, 10.0, 34},
        // D, box [100, 100] × [0, 8]: 8 | 9 and 9 | 8 tie at the median 4, the upper cut wins.
        {false, 1, 4.25, 4.0, 4.5, 17},
        {true, 0, nan, nan, nan, 9},
        {true, 0, nan, nan, nan, 8},
        // C, box [100, 100] × [10, q]: the middle of its y range rounds to 10, so no
        // usable extent though its items hold two y values.
        {true, 0, nan, nan, nan, 17},
    };
    for (unsigned budget : {1u, 8u}) {
        KdTree<2> tree;
        tree.buildWithThreadBudget(points.begin(), points.end(), KdRecordPoint<2> {}, budget);
        std::vector<NodeShape> shape;
        flatten(*tree.root, shape);
        ASSERT_EQ(shape.size(), expected.size()) << "budget " << budget;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "budget " << budget << ", node " << i);
            EXPECT_EQ(shape[i].leaf, expected[i].leaf);
            EXPECT_EQ(shape[i].count, expected[i].count);
            if (expected[i].leaf) {
                EXPECT_TRUE(std::isnan(shape[i].split) && std::isnan(shape[i].lo)
                            && std::isnan(shape[i].hi));
                continue;
            }
            EXPECT_EQ(shape[i].axis, expected[i].axis);
            EXPECT_EQ(shape[i].split, expected[i].split);
            EXPECT_EQ(shape[i].lo, expected[i].lo);
            EXPECT_EQ(shape[i].hi, expected[i].hi);
        }
    }
}

TEST(KdTreeBuild, NanCoordinateIsRejected)
{
    std::vector<Vector2> points = pointsOnX(30);
    points[12] = Vector2(1.0, std::nan(""));
    KdTree<2> tree;
    EXPECT_THROW(tree.build(points.begin(), points.end()), std::invalid_argument);
}

TEST(KdTreeBoundingBox, EqualsTheExtremesForEveryChunkCount)
{
    const std::vector<Vector3> points = randomPoints<3>(1000, 11);
    std::vector<KdItem<3>> items;
    for (const Vector3& p : points)
        items.push_back({items.size(), p});
    for (unsigned budget : {0u, 1u, 3u, 8u, 64u}) {
        const auto box = KdTree<3>::boundingBox(items.data(), items.data() + items.size(), budget);
        for (std::size_t a = 0; a < 3; ++a) {
            const auto [low, high] = std::minmax_element(
                points.begin(), points.end(),
                [a](const Vector3& p, const Vector3& q) { return p[a] < q[a]; });
            EXPECT_EQ(box[a].lo, (*low)[a]) << budget;
            EXPECT_EQ(box[a].hi, (*high)[a]) << budget;
        }
    }
    const auto empty = KdTree<3>::boundingBox(items.data(), items.data(), 8);
    for (const AxisRange& r : empty)
        EXPECT_TRUE(r.lo == 0.0 && r.hi == 0.0);
}

// Threads of this process, as the system lists them.
std::size_t processThreadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// A thread that keeps its loops measures the box on itself: it would keep a
// team of new threads for every later loop (and would end the program where
// no thread can be started).
TEST(KdTreeBoundingBox, AThreadThatKeepsItsLoopsStartsNoThreads)
{
    const std::vector<Vector3> points = randomPoints<3>(4096, 12);
    std::vector<KdItem<3>> items;
    for (const Vector3& p : points)
        items.push_back({items.size(), p});
    const auto expected = KdTree<3>::boundingBox(items.data(), items.data() + items.size(), 8);

    std::size_t before = 0;
    std::size_t after = 0;
    KdTree<3>::Box box;
    std::thread helper([&] {
        keepLoopsOnThisThread();
        omp_set_num_threads(4);  // a team would have three new threads
        before = processThreadCount();
        box = KdTree<3>::boundingBox(items.data(), items.data() + items.size(), 8);
        after = processThreadCount();
    });
    helper.join();
    EXPECT_EQ(after, before);
    for (std::size_t a = 0; a < 3; ++a) {
        EXPECT_EQ(box[a].lo, expected[a].lo);
        EXPECT_EQ(box[a].hi, expected[a].hi);
    }
}

template <std::size_t N>
void collectItems(const KdNode<N>& node, std::vector<const KdItem<N>*>& items)
{
    for (const KdItem<N>& item : node.items)
        items.push_back(&item);
    if (node.left)
        collectItems(*node.left, items);
    if (node.right)
        collectItems(*node.right, items);
}

// Checks the node invariants below `node` and counts how often each index occurs in a leaf.
template <std::size_t N>
void checkNode(const KdNode<N>& node, std::vector<int>& seen)
{
    if (!node.items.empty()) {
        EXPECT_FALSE(node.left || node.right);
        EXPECT_EQ(node.count, node.items.size());
        for (const KdItem<N>& item : node.items)
            ++seen.at(item.index);
        return;
    }
    ASSERT_TRUE(node.left && node.right);
    EXPECT_EQ(node.count, node.left->count + node.right->count);
    EXPECT_LT(node.lo, node.split);
    EXPECT_LT(node.split, node.hi);
    std::vector<const KdItem<N>*> left;
    std::vector<const KdItem<N>*> right;
    collectItems(*node.left, left);
    collectItems(*node.right, right);
    double leftMax = -INFINITY;
    double rightMin = INFINITY;
    for (const KdItem<N>* item : left)
        leftMax = std::max(leftMax, item->point[node.axis]);
    for (const KdItem<N>* item : right)
        rightMin = std::min(rightMin, item->point[node.axis]);
    EXPECT_EQ(leftMax, node.lo);
    EXPECT_EQ(rightMin, node.hi);
    checkNode(*node.left, seen);
    checkNode(*node.right, seen);
}

// Same split structure and the same set of items in every leaf.
template <std::size_t N>
void expectSameShape(const KdNode<N>& a, const KdNode<N>& b)
{
    ASSERT_EQ(a.count, b.count);
    ASSERT_EQ(a.items.empty(), b.items.empty());
    if (!a.items.empty()) {
        std::multiset<std::uint64_t> left;
        std::multiset<std::uint64_t> right;
        for (const KdItem<N>& item : a.items)
            left.insert(item.index);
        for (const KdItem<N>& item : b.items)
            right.insert(item.index);
        EXPECT_EQ(left, right);
        return;
    }
    EXPECT_EQ(a.axis, b.axis);
    EXPECT_EQ(a.lo, b.lo);
    EXPECT_EQ(a.hi, b.hi);
    EXPECT_EQ(a.split, b.split);
    expectSameShape(*a.left, *b.left);
    expectSameShape(*a.right, *b.right);
}

// Records that carry their point among other fields, read through a projection.
struct Column {
    double opticalSum;
    double origin[3];
};

template <std::size_t N>
class KdTreeOracle : public ::testing::Test {
protected:
    static constexpr std::size_t pointCount = 4000;

    void SetUp() override
    {
        const std::vector<Vector<N, double, double>> points = randomPoints<N>(pointCount, 2024);
        for (const auto& p : points) {
            Column column {1.0, {0.0, 0.0, -100.0}};
            for (std::size_t a = 0; a < N; ++a)
                column.origin[a] = p[a];
            columns.push_back(column);
        }
        serial.buildWithThreadBudget(columns.begin(), columns.end(), pointOf, 1);
        parallel.buildWithThreadBudget(columns.begin(), columns.end(), pointOf, 8);
        const auto queryPoints = randomPoints<N>(60, 99);
        queries.assign(queryPoints.begin(), queryPoints.end());
        queries.push_back(pointOf(columns[17]));  // exactly on an item
    }

    static Vector<N, double, double> pointOf(const Column& column)
    {
        Vector<N, double, double> p;
        for (std::size_t a = 0; a < N; ++a)
            p[a] = column.origin[a];
        return p;
    }

    // Squared distances of every item from `point`, ascending, with their indices.
    std::vector<std::pair<double, std::uint64_t>> bruteForce(const Vector<N, double, double>& point) const
    {
        std::vector<std::pair<double, std::uint64_t>> all;
        for (std::size_t i = 0; i < columns.size(); ++i)
            all.emplace_back(squaredDistance(point, pointOf(columns[i])), i);
        std::sort(all.begin(), all.end());
        return all;
    }

    std::vector<Column> columns;
    std::vector<Vector<N, double, double>> queries;
    KdTree<N> serial;
    KdTree<N> parallel;
};

using Dimensions = ::testing::Types<std::integral_constant<std::size_t, 2>,
                                    std::integral_constant<std::size_t, 3>>;
template <typename D>
class KdTreeAgainstBruteForce : public KdTreeOracle<D::value> {};
TYPED_TEST_SUITE(KdTreeAgainstBruteForce, Dimensions);

TYPED_TEST(KdTreeAgainstBruteForce, EveryItemLiesInOneLeafAndTheShapeIgnoresTheThreadBudget)
{
    std::vector<int> seen(this->columns.size());
    checkNode(*this->parallel.root, seen);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
    expectSameShape(*this->serial.root, *this->parallel.root);
}

TYPED_TEST(KdTreeAgainstBruteForce, RadiusSearchFindsExactlyTheItemsWithinTheRadius)
{
    for (const auto* tree : {&this->serial, &this->parallel})
        for (const auto& query : this->queries)
            for (double radius : {0.0, 0.7, 4.0, 25.0}) {
                const auto found = tree->radiusSearch(query, radius);
                std::vector<std::uint64_t> expected;
                for (const auto& [d2, index] : this->bruteForce(query))
                    if (d2 <= radius * radius)
                        expected.push_back(index);
                std::vector<std::uint64_t> indices = neighbourIndices(found);
                EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](const auto& a, const auto& b) {
                    return a.squaredDistance < b.squaredDistance;
                }));
                for (const auto& n : found) {
                    EXPECT_EQ(n.squaredDistance,
                              squaredDistance(query, this->pointOf(this->columns[n.index])));
                    EXPECT_EQ(n.point.get(), this->pointOf(this->columns[n.index]));
                }
                std::sort(indices.begin(), indices.end());
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(indices, expected) << "radius " << radius;
            }
}

TYPED_TEST(KdTreeAgainstBruteForce, NearestKMatchesTheSortedDistances)
{
    for (const auto* tree : {&this->serial, &this->parallel})
        for (const auto& query : this->queries)
            for (std::size_t k : {1u, 7u, 50u}) {
                const auto found = tree->searchNearestK(query, k);
                const auto all = this->bruteForce(query);
                ASSERT_EQ(found.size(), k);
                for (std::size_t i = 0; i < k; ++i) {
                    EXPECT_EQ(found[i].squaredDistance, all[i].first) << "k " << k << " rank " << i;
                    EXPECT_EQ(found[i].squaredDistance,
                              squaredDistance(query, this->pointOf(this->columns[found[i].index])));
                }
            }
}

// The item indices of every leaf, leaf after leaf in preorder, each in leaf order.
std::vector<std::uint64_t> leafOrder(const KdNode<2>& root)
{
    std::vector<const KdItem<2>*> items;
    collectItems(root, items);
    std::vector<std::uint64_t> indices;
    for (const KdItem<2>* item : items)
        indices.push_back(item->index);
    return indices;
}

// Enough points that every node with threads to spare also sorts on threads.
std::vector<Vector2> manyPoints()
{
    return randomPoints<2>(40000, 5);
}

KdTree<2> treeOver(const std::vector<Vector2>& points, unsigned budget)
{
    KdTree<2> tree;
    tree.buildWithThreadBudget(points.begin(), points.end(), KdRecordPoint<2> {}, budget);
    return tree;
}

// A failure on a thread that builds a left half ends the build with that
// failure, and no half-built tree is left.
TEST(KdTreeBuild, AFailureOnALeftHalfThreadEndsTheBuildAndLeavesNoTree)
{
    testThread = std::this_thread::get_id();
    const std::vector<Vector2> points = manyPoints();
    for (const unsigned budget : {2u, 8u}) {
        KdTree<2> tree = treeOver(points, budget);
        ASSERT_TRUE(tree.root);
        // Only the threads that build left halves allocate: the sorts do not.
        const test::FailingAllocation failure(0, offTheTestThread);
        EXPECT_THROW(
            tree.buildWithThreadBudget(points.begin(), points.end(), KdRecordPoint<2> {}, budget),
            std::bad_alloc)
            << budget;
        EXPECT_TRUE(failure.failed());
        EXPECT_FALSE(tree.root) << budget;
    }
}

// Where a thread of the build cannot be started, at any point of the build,
// its caller does that part itself: the tree is whole, with the splits of a
// serial build and the very leaves of a build on threads.
TEST(KdTreeBuild, AThreadThatCannotStartLeavesItsPartToItsCaller)
{
    const std::vector<Vector2> points = manyPoints();
    startWorkerThreads();  // the bounding box's loop then needs no new thread
    const KdTree<2> serial = treeOver(points, 1);
    const std::vector<std::uint64_t> threadedLeaves = leafOrder(*treeOver(points, 8).root);
    for (const long passing : {0L, 1L, 2L, 5L, 11L, 24L, 30L}) {
        const test::FailingThreadCreation failing(passing);
        const KdTree<2> tree = treeOver(points, 8);
        EXPECT_GT(failing.failures(), 0) << passing;
        expectSameShape(*serial.root, *tree.root);
        EXPECT_EQ(leafOrder(*tree.root), threadedLeaves) << passing;
    }
}

// The caller and the build's own threads are never more at work at once than
// the thread budget.
TEST(KdTreeBuild, HasNoMoreThreadsAtWorkThanItsBudget)
{
    const std::vector<Vector2> points = manyPoints();
    startWorkerThreads();  // the bounding box's team is at work before the count starts
    for (const unsigned budget : {1u, 2u, 3u, 8u}) {
        const test::ThreadPeak peak;
        treeOver(points, budget);
        EXPECT_LE(peak.extraThreads(), static_cast<int>(budget) - 1) << budget;
    }
}

TEST(KdTreeRadiusSearch, ZeroRadiusFindsTheItemsAtThePointAndANegativeOneNothing)
{
    std::vector<Vector2> points = pointsOnX(40);
    points.push_back(Vector2(6.0, 3.0));
    KdTree<2> tree;
    tree.build(points.begin(), points.end());
    std::vector<std::uint64_t> atSix = neighbourIndices(tree.radiusSearch(Vector2(6.0, 3.0), 0.0));
    std::sort(atSix.begin(), atSix.end());
    EXPECT_EQ(atSix, (std::vector<std::uint64_t> {6, 40}));
    EXPECT_TRUE(tree.radiusSearch(Vector2(6.0, 3.0), -1e-12).empty());
    EXPECT_TRUE(tree.radiusSearch(Vector2(6.5, 3.0), 0.0).empty());
}

TEST(KdTreeSearchNearestK, KBeyondTheTreeReturnsEveryItemNearestFirst)
{
    const std::vector<Vector2> points = pointsOnX(30);
    KdTree<2> tree;
    tree.build(points.begin(), points.end());
    const auto found = tree.searchNearestK(Vector2(29.25, 3.0), 1000);
    ASSERT_EQ(found.size(), 30u);
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i].index, 29 - i);
    EXPECT_TRUE(tree.searchNearestK(Vector2(0.0, 0.0), 0).empty());
}

TEST(KdTreeSearchNearestK, EqualDistancesKeepTheFirstWhenFullAndPutTheLaterFirstOtherwise)
{
    const std::vector<Vector2> points = {{-1.0, 0.0}, {1.0, 0.0}, {0.0, 5.0}};
    KdTree<2> tree;
    tree.build(points.begin(), points.end());
    EXPECT_EQ(neighbourIndices(tree.searchNearestK(Vector2(0.0, 0.0), 1)),
              (std::vector<std::uint64_t> {0}));
    EXPECT_EQ(neighbourIndices(tree.searchNearestK(Vector2(0.0, 0.0), 2)),
              (std::vector<std::uint64_t> {1, 0}));
}

}  // namespace
}  // namespace pelvor
