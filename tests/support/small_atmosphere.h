// A small atmosphere and town for the tests of the sky integration.
#pragma once

#include "model/run_records.h"
#include "model/scattering_kernel.h"
#include "toolkit/function1d.h"

#include <vector>

namespace pelvor::test {

// A straight line through (x0, y0) and (x1, y1) as a table.
inline Function1D lineTable(double x0, double y0, double x1, double y1)
{
    Function1D table;
    {
        Function1D::Builder builder(table);
        builder.setKeypoint(x0, y0);
        builder.setKeypoint(x1, y1);
    }
    return table;
}

// Five levels (0, 1, 3, 4 and 6 km, the cloud base at 3 km), transmittances
// that fall linearly with the zenith angle, scattering rows that grow linearly
// with the angle, and one light source of three point sources.
inline void makeSmallAtmosphere(Computation& computation, LightSourceSet& sources)
{
    constexpr double halfPi = 1.5707963267948966;
    computation.altitudes = {0.0, 1.0, 3.0, 4.0, 6.0};
    computation.nrAltitudes = 5;
    computation.nrBelowCloud = 3;
    computation.nrAboveCloud = 2;
    for (int j = 0; j < 5; ++j) {
        computation.transmittance.push_back(lineTable(0.0, 1.0 - 0.1 * j, halfPi, 0.5 - 0.1 * j));
        std::vector<double> row(61);
        for (int i = 0; i < 61; ++i)
            row[i] = (j + 1) * 0.01 * i + 0.2;
        computation.scatteringTable.push_back(row);
    }
    computation.airMass = lineTable(0.0, 1.0, halfPi, 3.0);

    sources.count = 1;
    sources.emissionPattern = emissionGarstang;
    sources.data.cloudBase = 3.0;
    sources.data.cloudCover = 0.3;
    LightSource& town = sources.sources[0];
    town.reflection = 0.15;
    town.uplight = 0.05;
    town.pointSources = {{5.0, 0.3, 0.25}, {12.0, 2.0, 1.0}, {2.5, 4.5, 0.5}};
}

}  // namespace pelvor::test
