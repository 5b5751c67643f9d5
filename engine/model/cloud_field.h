// The random broken cloud layer of a run: clouds made of spherical blobs,
// placed in a layer over a disc around the observer until the covered
// fraction of a dense grid of vertical columns reaches the target cover, and
// the cloud opacity that the layer gives along any line of sight.
//
// Field frame: lengths in km; x points east, y north, z up; the observer stands
// at the origin on the ground plane. An optical sum S of blob terms along a line
// gives the opacity 1 - 0.995^S.
#pragma once

#include "toolkit/kd_tree.h"
#include "toolkit/sky_mesh.h"
#include "toolkit/vector.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace pelvor {

// Settings of one cloud field; a plain value record, copied into the field.
struct CloudParameters {
    double cover;         // target cloud cover, fraction
    double fieldRadius;   // radius R of the field around the observer, km
    double volumeMin;     // smallest cloud volume, km^3
    double volumeMax;     // largest cloud volume, km^3
    double baseAltitude;  // base of the cloud layer, km
    double topAltitude;   // top of the cloud layer, km
    std::int32_t seed;    // seed of the random engine, not negative
    double density;       // factor on every reported opacity; no part in the generation
};

// Parameters with which a generation could not end (or would build clouds of no
// finite size) are refused before any cloud is generated. Returns an empty text
// when `parameters` can be used, else a message that names the offending
// setting. Only a generation is checked: a cover of 0 or less, or of 0.95 or
// more, generates nothing and is always accepted.
std::string findCloudParameterFault(const CloudParameters& parameters);

// Candidates in a row that leave the cover as it was, after which a generation
// gives up: the clouds are too small for the cover. Generations with usual
// settings have no such candidate at all; clouds of 0.37 km3 (a blob once in
// about 100 draws) have runs of a few thousand; clouds of 0.36 km3 (once in
// about 5800 draws, some 20 minutes to a cover of 0.15) stop within seconds.
inline constexpr std::size_t maxIdleCandidates = 10000;

// Memory that the clouds of one generation may hold, bytes: their records and
// their blobs. A generation gives up when its clouds hold more and the cover
// still falls short, or sooner, when over a run of accepted clouds (at least
// paceRunClouds of them, holding at least 1/paceRunsPerBound of the bound) the
// cover grew too slowly to reach the target at that pace within the bound: it
// can no longer reach its cover in bounded work and memory. Measured over 3984
// generations (covers 0.05 to 0.949, volumes 0.37 to 100000 km3, layers from
// -5 to 190 km, three seeds), the memory a pace foretells exceeds what a
// generation that ends holds by at most 12 %: every one that ends holding up
// to 240 MiB keeps its clouds (those ending within 128 MiB, nine in ten, test
// at most 127 MiB). The runs of fewer than paceRunClouds large clouds foretold
// up to 36 times too much.
inline constexpr std::size_t maxCloudBytes = std::size_t{256} << 20;
inline constexpr std::size_t paceRunsPerBound = 32;
inline constexpr std::size_t paceRunClouds = 1024;

// Why a generation gave up short of its target cover.
enum class CloudGenerationStop {
    none,        // the cover was reached, or nothing was generated
    idleClouds,  // maxIdleCandidates clouds in a row left the cover as it was
    slowCover,   // at the pace of its last clouds the cover would take more memory than allowed
};

class CloudField;

// Empty when `field` reached its cover (or had nothing to generate), else the
// message that tells why its generation stopped short of the cover.
std::string findCloudGenerationFault(const CloudField& field);

// The random draws of the cloud generation, all built from one engine. Which
// clouds a seed gives depends on the kind and order of these draws.
std::mt19937 makeCloudEngine(std::int32_t seed);  // seeded by the words 1, 2, 3, 4, 5, seed
double canonicalDraw(std::mt19937& engine);       // two outputs a, b: (a + b 2^32) / 2^64, in [0, 1]
double uniformDraw(double lo, double hi, std::mt19937& engine);
double normalDraw(double mean, double deviation, std::mt19937& engine);  // polar method
// Normal draws with the deviation factor * min(mean - lo, hi - mean), repeated
// until one lies in [lo, hi].
double truncatedNormal(double lo, double mean, double hi, double factor, std::mt19937& engine);

// Whether the grid of a disc of radius R (2.5 columns per km along each axis,
// from -R to R) holds at least one column.
bool gridHasColumns(double radius);

// A half line: the points origin + t direction, t >= 0.
struct CloudRay {
    Vector3 origin;     // km
    Vector3 direction;  // unit length in every use
};

// One sphere of cloud.
struct Blob {
    double x, y, z;  // centre, km
    double r;        // radius, km
    double w;        // weight: the density of its cloud, 0.2 to 1.4

    // Adds the blob's term (r^2 - q)^2 w^4 to `sum`, q being the squared distance
    // of the centre from the line, and tells whether the line met the blob. A
    // blob whose nearest line point lies behind the origin is not met; a tangent
    // line meets it and adds 0.
    bool addRay(const CloudRay& ray, double& sum) const;
};

// One cloud: its blobs and their bounding sphere.
struct Cloud {
    std::vector<Blob> blobs;
    Vector3 centre;       // middle of the blobs' bounding box, km
    double radius = 0.0;  // half the diagonal of that box, km
    double weight = 1.0;  // the bounding sphere's weight, always 1

    // The bounding sphere as a blob, for the same line test.
    Blob bounds() const { return {centre.x(), centre.y(), centre.z(), radius, weight}; }

    // Fills this empty cloud with a new random cloud drawn from `engine`, and
    // sets its bounds.
    void generate(const CloudParameters& parameters, std::mt19937& engine);
};

// Memory that `clouds` records holding `blobs` blobs in all take, bytes.
constexpr std::size_t cloudMemoryBytes(std::size_t clouds, std::size_t blobs)
{
    return clouds * sizeof(Cloud) + blobs * sizeof(Blob);
}

// A vertical line through one point of the grid, with the optical sums of the
// accepted clouds and of the candidate cloud along it.
struct CloudColumn {
    CloudRay ray;             // origin (x, y, -100), direction (0, 0, 1)
    double opticalSum = 0.0;  // S of the accepted clouds
    double pendingSum = 0.0;  // dS of the candidate cloud; left as it is by a rejected one

    static constexpr double baseHeight = -100.0;  // the origin's z, km

    CloudColumn(double x, double y) : ray{{x, y, baseHeight}, {0.0, 0.0, 1.0}} {}
};

// How a candidate cloud's optical sums are gathered over the columns. Both give
// the same bits in every sum, the same cover and the same clouds.
enum class CloudGainPath {
    // Blob after blob over the few columns of the blob's own disc, found by index
    // arithmetic on the grid.
    blobwise,
    // Column after column over the columns within the cloud's radius, found with
    // the column tree, every blob tested on each: the plain statement.
    columnwise,
};

// The cloud layer. Built completely by its constructor and only read
// afterwards. Members are declared so that destruction frees the column tree,
// then the columns, then the clouds.
class CloudField {
public:
    std::vector<Cloud> clouds;         // in order of acceptance
    double coverReached = 0.0;         // mean column cover; the target cover when overcast
    double gridRadius = 0.0;           // radius of the disc of columns, km; 0 when overcast
    std::vector<CloudColumn> columns;  // in grid order: x ascending, then y ascending;
                                       // none when overcast or when no cloud is offered
    KdTree<2> columnTree;              // over the columns' (x, y); empty without columns
    CloudParameters parameters;        // a copy of the parameters it was built from
    CloudGenerationStop stop = CloudGenerationStop::none;  // why generation gave up, if it did
    std::size_t memoryBound = maxCloudBytes;  // memory that its clouds may hold, bytes

    // Builds the grid and generates clouds until a candidate would take the cover
    // farther from the target, or until the generation gives up (`stop`): after
    // maxIdleCandidates candidates in a row that left the cover as it was, or
    // when at the pace of its last clouds the cover would take more than
    // `cloudMemoryBound` bytes of clouds (maxCloudBytes in a run; smaller in
    // tests).
    // A cover of 0.95 or more is overcast: no grid, no cloud, no random draw. A
    // cover of 0 or less, and parameters that findCloudParameterFault refuses,
    // offer no cloud: every column would stay clear, so only `gridRadius` is
    // set and the columns are not built.
    explicit CloudField(const CloudParameters& cloudParameters,
                        CloudGainPath path = CloudGainPath::blobwise,
                        std::size_t cloudMemoryBound = maxCloudBytes);
    CloudField(const CloudField&) = delete;
    CloudField& operator=(const CloudField&) = delete;

    // One opacity per triangle of `mesh`, in triangle order, times the density.
    std::vector<double> sampleOpacity(const SphericalSamplingMesh& mesh) const;

    // The field seen from above: a 4096 x 4096 grey picture of the nearest
    // column's cover, checkerboard outside the disc (drawn with the pictures).
    cv::Mat renderTopView() const;

    // Steps of the construction: the columns of the disc of radius R, 2.5 per km
    // along each axis, with their tree; and the offer of a candidate cloud, which
    // is moved into `clouds` when it takes the cover no farther from the target.
    void buildGrid(double radius);
    bool tryAddCloud(Cloud&& cloud, CloudGainPath path = CloudGainPath::blobwise);

private:
    void buildColumns(double radius);  // the columns and their rows; the tree is left as it was
    void buildColumnTree();

    // The grid by rows of equal x (one row per grid value, in grid order): the
    // index of a row's first column and the grid index of its first y value; a
    // row's columns take consecutive y values.
    std::vector<double> gridAxis_;
    std::vector<std::size_t> rowStart_;
    std::vector<std::size_t> rowFirstY_;
    std::vector<std::size_t> rowLength_;
    // Scratch of the blobwise offer, kept between candidates: the candidate
    // columns in grid order, and per column what the candidate does to it.
    std::vector<std::uint64_t> candidates_;
    std::vector<unsigned char> columnState_;

    void collectCandidates(const Cloud& cloud);      // fills candidates_
    double gatherBlobwise(const Cloud& cloud);       // the pending sums and the gain
    // Moves `cloud` into `clouds` and adds the pending sums of its `candidates`
    // when its `gain` takes the cover no farther from the target.
    bool acceptCloser(Cloud&& cloud, double gain, const std::vector<std::uint64_t>& candidates);
};

}  // namespace pelvor
