#include "toolkit/kd_tree.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <execution>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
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

// The merge of sorted runs puts items with equal keys in the order of the
// standard library's parallel sort, bit for bit: at sizes around the run length
// and with odd counts to split, on repeating keys drawn at random, ascending
// (every merge finds its halves in order) and descending.
TEST(KdSortInRuns, GivesTheOrderOfTheParallelSort)
{
    const auto below = [](const KdItem<2>& a, const KdItem<2>& b) {
        return a.point.x() < b.point.x();
    };
    std::mt19937 engine(7);
    std::uniform_int_distribution<int> key(0, 40);
    for (const std::size_t n : {0u, 1u, 2u, 499u, 500u, 501u, 1001u, 1237u, 4096u, 30011u}) {
        for (const int arrangement : {0, 1, -1}) {
            std::vector<KdItem<2>> items(n);
            for (std::size_t i = 0; i < n; ++i) {
                const double x = arrangement == 0 ? key(engine) : arrangement * double(i / 7);
                items[i] = {i, Vector2(x * 0.25, 0.0)};
            }
            std::vector<KdItem<2>> expected = items;
            std::sort(std::execution::par, expected.begin(), expected.end(), below);
            sortInRuns(items.data(), items.data() + items.size(), below);
            std::vector<std::uint64_t> got;
            std::vector<std::uint64_t> want;
            for (std::size_t i = 0; i < n; ++i) {
                got.push_back(items[i].index);
                want.push_back(expected[i].index);
            }
            EXPECT_EQ(got, want) << n << " items, arrangement " << arrangement;
        }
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
