// The outline of a town as a legacy light-source file (".cty") draws it, and its
// area on a flat projection.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pelvor::tools {

struct City {
    static constexpr int maxVertices = 100;

    std::array<double, maxVertices> x;  // longitudes of the vertices, degrees
    std::array<double, maxVertices> y;  // latitudes of the vertices, degrees
    std::int32_t vertexCount;

    // Starts as the triangle of longitudes 50, 60, 55 and latitudes 45, 45, 50.
    City();
};

// Reads the vertex lines of `fileName` (latitude, then longitude; lines holding
// "#" skipped; vertices after the 100th ignored) into `city`, then prints
// "<count> vertices read from <fileName>". A file that cannot be opened gives
// no vertices; reading ends at a line longer than 254 characters, of which no
// more than the first 255 are read.
void ReadCity(City* city, const std::string& fileName);

// Prints "City area: <area> km2" and returns the area of the outline in km2.
double Tractsize(const City* city);

}  // namespace pelvor::tools
