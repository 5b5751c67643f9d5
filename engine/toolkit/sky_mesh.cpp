#include "toolkit/sky_mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace pelvor {

namespace {

constexpr double degreesPerRadian = 57.29577951308232;
constexpr double radiansPerDegree = 0.017453292519943295;
constexpr std::int32_t maxResolution = 128;

// Samples of a mesh of k rings.
constexpr std::int64_t sampleCount(std::int64_t k)
{
    return 6 * k * k;
}

// Brings an angle into [0, 360]: as if 360 were subtracted while it is above
// 360 and added while it is negative (360 itself stays). The remainder is
// exact, so it equals the repeated steps; it also ends for huge and infinite
// angles, which give NaN.
double wrapDegrees(double angle)
{
    if (angle > 360.0) {
        angle = std::fmod(angle, 360.0);
        if (angle == 0.0)
            angle = 360.0;
    } else if (angle < 0.0) {
        angle = std::fmod(angle, 360.0);
        if (angle < 0.0)
            angle += 360.0;
        else if (angle == 0.0)
            angle = 0.0;  // a whole number of turns: +0, as the last addition gives
    }
    return angle;
}

}  // namespace

void SphericalSamplingMesh::build(std::int32_t k, const double& maxZenith)
{
    vertices.clear();
    triangles.clear();
    samples.clear();

    const std::uint64_t rings = static_cast<std::uint64_t>(std::max<std::int32_t>(k, 0));
    const std::uint64_t vertexCount = 1 + 3 * rings * (rings + 1);  // no overflow below 2^31 rings
    if (vertexCount - 1 > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("SphericalSamplingMesh::build: too many rings for 32-bit indices");
    vertices.reserve(static_cast<std::size_t>(vertexCount));
    triangles.reserve(static_cast<std::size_t>(6 * rings * rings));

    vertices.push_back({0.0, 0.0});  // the zenith, ring 0
    const double step = rings > 0 ? maxZenith / k : 0.0;
    double zenith = 0.0;
    std::uint32_t previousStart = 0;
    std::uint32_t previousCount = 1;
    for (std::uint32_t r = 1; r <= rings; ++r) {
        zenith += step;
        const std::uint32_t count = 6 * r;
        const std::uint32_t start = static_cast<std::uint32_t>(vertices.size());
        for (std::uint32_t l = 0; l < count; ++l)
            vertices.push_back({zenith, (2.0 * l * std::numbers::pi / count) * degreesPerRadian});

        // C(l): vertex l of this ring, P(j): vertex j of the previous one; both close their ring.
        const auto current = [start, count](std::uint32_t l) { return start + l % count; };
        const auto previous = [previousStart, previousCount](std::uint32_t j) {
            return previousStart + j % previousCount;
        };
        std::uint32_t j = 0;
        for (std::uint32_t l = 0; l < count; ++l) {
            if (l % r == 0) {
                addTriangle(previous(j), current(l), current(l + 1));  // one of the six corners
            } else {
                addTriangle(previous(j + 1), previous(j), current(l));
                addTriangle(previous(j + 1), current(l), current(l + 1));
                ++j;
            }
        }
        previousStart = start;
        previousCount = count;
    }

    samples.reserve(triangles.size());
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        MeshSample sample {};
        triangleDirection(i, sample.zenith, sample.azimuth);
        samples.push_back(sample);
    }
}

double SphericalSamplingMesh::triangleArea(std::size_t i) const
{
    const MeshTriangle& triangle = triangles[i];
    const MeshVertex& a = vertices[triangle.first];
    const MeshVertex& b = vertices[triangle.second];
    const MeshVertex& c = vertices[triangle.third];
    const Vector3 pa = toUnitVector(a.zenith, a.azimuth);
    const Vector3 pb = toUnitVector(b.zenith, b.azimuth);
    const Vector3 pc = toUnitVector(c.zenith, c.azimuth);
    // The length sums the squared components of the cross product as x, y, z.
    return 0.5 * length(cross(pb - pa, pc - pa));
}

bool SphericalSamplingMesh::triangleDirection(std::size_t i, double& zenith, double& azimuth) const
{
    if (i >= triangles.size())
        return false;
    const MeshTriangle& triangle = triangles[i];
    const MeshVertex& a = vertices[triangle.first];
    const MeshVertex& b = vertices[triangle.second];
    const MeshVertex& c = vertices[triangle.third];
    constexpr double twoThirds = 2.0 / 3.0;
    zenith = lerpAngle(a.zenith, lerpAngle(b.zenith, c.zenith, 0.5), twoThirds);
    const double middle = lerpAngle(b.azimuth, c.azimuth, 0.5);
    // The zenith vertex of the six first triangles has no azimuth of its own.
    azimuth = i < 6 ? middle : lerpAngle(a.azimuth, middle, twoThirds);
    return true;
}

void SphericalSamplingMesh::addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    triangles.push_back({a, b, c});
}

std::int32_t findMeshResolution(std::int64_t n)
{
    if (n <= sampleCount(1))
        return 1;
    if (n >= sampleCount(maxResolution))
        return maxResolution;
    std::int32_t lower = 1;
    std::int32_t upper = maxResolution;
    while (upper != lower + 1) {
        const std::int32_t middle = (lower + upper) / 2;
        if (sampleCount(middle) == n)
            return middle;
        if (sampleCount(middle) < n)
            lower = middle;
        else
            upper = middle;
    }
    return std::abs(sampleCount(lower) - n) <= std::abs(sampleCount(upper) - n) ? lower : upper;
}

double lerpAngle(double a, double b, double t)
{
    b = wrapDegrees(b);
    a = wrapDegrees(a);
    if (a > b)
        return lerpAngle(b, a, 1.0 - t);
    if (b - a > 180.0)
        b -= 360.0;
    return wrapDegrees((b - a) * t + a);
}

Vector3 toUnitVector(double zenith, double azimuth)
{
    const double elevation = (90.0 - zenith) * radiansPerDegree;
    const double alpha = azimuth * radiansPerDegree;
    return Vector3(std::sin(alpha) * std::cos(elevation), std::cos(alpha) * std::cos(elevation),
                   std::sin(elevation));
}

}  // namespace pelvor
