/*
 * Reads the latitude and longitude pairs of a legacy town outline into a City and prints their
 * count. It then projects the vertices flat around the first one and sums the shoelace terms to
 * print and return the enclosed area in square kilometres.
 */
#include "tractsize/tractsize.h"

#include "common/legacy_text.h"

#include <cmath>
#include <fstream>
#include <iostream>

namespace pelvor::tools {

namespace {

constexpr std::size_t maxLineLength = 254;
constexpr double kmPerDegree = 111.19444444444444;  // 40030 km / 360
constexpr double pi = 3.141592653589793;

}  // namespace

City::City() : x {}, y {}, vertexCount(3)
{
    x[0] = 50;
    x[1] = 60;
    x[2] = 55;
    y[0] = 45;
    y[1] = 45;
    y[2] = 50;
}

void ReadCity(City* city, const std::string& fileName)
{
    std::ifstream input(fileName);
    int count = 0;
    std::string line;
    while (readLine(input, line, maxLineLength)) {
        // Once maxVertices are stored, further lines are still read but dropped.
        if (line.find('#') != std::string::npos || count == City::maxVertices)
            continue;
        double latitude = 0;
        double longitude = 0;
        if (readTwoNumbers(line, latitude, longitude)) {
            city->y[count] = latitude;
            city->x[count] = longitude;
            ++count;
        }
    }
    // A file that cannot be read, or one without number pairs, gives 0 vertices, and Tractsize
    // then prints an area of 0.
    city->vertexCount = count;
    std::cout << count << " vertices read from " << fileName << '\n';
}

double Tractsize(const City* city)
{
    // Flat projection around the first vertex, in km.
    const double longitude0 = city->x[0];
    const double latitude0 = city->y[0];
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it is 111.19 ×
    // 0.5 ≈ 55.6 km.
    const double xScale = kmPerDegree * std::cos(latitude0 * pi / 180);
    double sum = 0;
    for (int i = 0; i + 1 < city->vertexCount; ++i) {
        const double x0 = xScale * (city->x[i] - longitude0);
        const double y0 = kmPerDegree * (city->y[i] - latitude0);
        const double x1 = xScale * (city->x[i + 1] - longitude0);
        const double y1 = kmPerDegree * (city->y[i + 1] - latitude0);
        // The closing edge ends at the origin and adds nothing.
        sum += (x0 * y1 - y0 * x1) / 2;
    }
    const double area = std::fabs(sum);
    std::cout << "City area: " << area << " km2\n";
    return area;
}

}  // namespace pelvor::tools
