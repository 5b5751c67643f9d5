// The sky dome from the zenith down to a maximum zenith angle, divided into k
// concentric rings of triangles, with one sample direction per triangle.
//
// The order of vertices, triangles and samples is fixed: the result table lists
// the samples in this order, and the first six samples belong to the six
// triangles around the zenith. A built mesh is only read; many threads may read
// it at once.
#pragma once

#include "toolkit/vector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelvor {

// A direction on the sky, degrees: zenith angle from straight up, azimuth from
// north (+y) through east (+x).
struct MeshVertex {
    double zenith;
    double azimuth;
};

// Three indices into `SphericalSamplingMesh::vertices`.
struct MeshTriangle {
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t third;
};

// The sample direction of one triangle, degrees.
struct MeshSample {
    double zenith;
    double azimuth;
};

class SphericalSamplingMesh {
public:
    std::vector<MeshVertex> vertices;     // 1 + 3k(k+1): the zenith, then ring by ring
    std::vector<MeshTriangle> triangles;  // 6k², ring by ring
    std::vector<MeshSample> samples;      // one per triangle, in triangle order

    // Replaces the contents by k rings evenly spaced in zenith angle down to
    // `maxZenith` degrees. Ring r holds 6r vertices and 12r - 6 triangles;
    // k <= 0 leaves the zenith vertex alone, without triangles.
    void build(std::int32_t k, const double& maxZenith);

    // Area of triangle i as the flat triangle through the unit vectors of its
    // three vertices. i must be below the number of triangles (not checked).
    double triangleArea(std::size_t i) const;

    // Centre direction of triangle i, degrees; false (and nothing written) when
    // i is not below the number of triangles.
    bool triangleDirection(std::size_t i, double& zenith, double& azimuth) const;

    void addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c);
};

// The ring count (1 to 128) whose 6k² samples come nearest `n`; a tie goes to
// the smaller k.
std::int32_t findMeshResolution(std::int64_t n);

// The angle t of the way from a to b along the shorter way round the circle,
// degrees in [0, 360]. A difference of exactly 180 keeps its direction.
double lerpAngle(double a, double b, double t);

// Unit vector of a direction given in degrees: azimuth 0 along +y, 90 along
// +x, the zenith along +z.
Vector<3, double, double> toUnitVector(double zenith, double azimuth);

}  // namespace pelvor
