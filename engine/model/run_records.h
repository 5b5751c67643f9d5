// The working records of one run: the prepared light sources with the
// atmosphere, band, data sets and observer they are computed with
// (`LightSourceSet`), and the arrays and results of the calculation
// (`Computation`). The run driver owns both for the whole run and hands them
// by reference to the steps, which write the public fields directly.
#pragma once

#include "model/cloud_field.h"
#include "toolkit/function1d.h"
#include "toolkit/polygon.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelvor {

class SphericalSamplingMesh;

// A run prepares at most this many light sources.
inline constexpr int maxLightSources = 100;

// Kinds of light source.
inline constexpr std::int32_t sourceTypePoint = 0;
inline constexpr std::int32_t sourceTypeCircle = 1;
inline constexpr std::int32_t sourceTypePolygon = 2;

// One cell of a light source's grid, as seen from the reference point.
struct PointSource {
    double distance = 0.0;  // distance of the cell's centre from the reference point, km
    double azimuth = 0.0;   // azimuth of the cell's centre from north through east, radians, 0..2pi
    double area = 0.0;      // area of the part of the cell inside the outline, km^2
};

// The block of the light-source set that every step of the calculation reads.
struct MandatoryData {
    double aod500 = 0.0;            // aerosol optical thickness at 500 nm
    double angstrom = 0.0;          // Angstrom exponent
    double scaleHeight = 0.0;       // scale height of the molecular atmosphere, km
    double aerosolGradient = 0.0;   // vertical gradient of the aerosol concentration, 1/km
    double cloudBase = 0.0;         // altitude of the cloud base, km
    double cloudCover = 0.15;       // cloud cover, fraction 0..1
    std::int32_t perceptionMode = 0;  // 1 luminance (scotopic weighting), 0 radiance
    double wavelengthMin = 0.0;     // lower end of the band of integration, nm
    double wavelengthMax = 0.0;     // upper end of the band of integration, nm
    Function1D asymmetry;           // aerosol asymmetry parameter by wavelength (nm)
    Function1D albedo;              // aerosol single-scattering albedo by wavelength (nm)
    Function1D cloudReflectance;    // reflectance of the cloud base by wavelength (nm)
    Function1D masking;             // elevation of the obstacle horizon (deg) by azimuth (deg)
    double observerLongitude = 0.0;  // degrees
    double observerLatitude = 0.0;   // degrees
};

// One prepared light source (a town).
struct LightSource {
    double normalization = 0.0;    // scales the spectrum to the total flux
    std::int32_t fluxId = 0;       // unit of totalFlux: 0 watts, 1 lumens
    double totalFlux = 0.0;        // total flux, W or lm
    double centreAzimuth = 0.0;    // azimuth of a circular source's centre, degrees
    double centreDistance = 0.0;   // distance of a circular source's centre, km
    double reflection = 0.0;       // share of the light reflected by the ground (G)
    double uplight = 0.0;          // share of the light sent directly upwards (F)
    double equivalentRadius = 0.0;  // radius of the smallest circle enclosing the outline, km
    std::int32_t pointSourceCount = 0;  // point sources produced by the preparation
    double thresholdAngle = 0.0;   // angle threshold of the point-source budget, degrees
    double averageAzimuth = 0.0;   // mean azimuth of the source, degrees
    double averageDistance = 0.0;  // mean distance of the source, km
    double referenceX = 0.0;       // point the point sources are measured from, km east
    double referenceY = 0.0;       // km north
    double xMin = 0.0;             // bounding box of the outline, km
    double xMax = 0.0;
    double yMin = 0.0;
    double yMax = 0.0;
    Function1D spectrum;           // relative spectral emission by wavelength (nm)
    Polygon polygon;               // outline around the observer, km: x east, y north
    std::string name;
    std::string shortName;
    std::vector<PointSource> pointSources;  // the grid that stands for the source
};

// The prepared scene of one run. Holds its light-source slots inline; it is
// never copied or moved.
struct LightSourceSet {
    LightSourceSet() = default;
    LightSourceSet(const LightSourceSet&) = delete;
    LightSourceSet& operator=(const LightSourceSet&) = delete;

    std::int32_t count = 0;       // slots 0 .. count - 1 of `sources` are in use
    std::int32_t sourceType = sourceTypePolygon;
    std::int32_t dataMode = 0;    // result values are scaled by 1000^dataMode (0 .. 5)
    std::array<std::string, maxLightSources> sourceNames;  // file each source came from
    MandatoryData data;
    std::array<LightSource, maxLightSources> sources;
    std::int32_t emissionPattern = 0;  // 0 cosine law, 1 Garstang
};

// The arrays and results of the calculation. Owns the cloud field exclusively
// and holds the sky mesh under shared ownership; never copied or moved.
struct Computation {
    Computation() = default;
    Computation(const Computation&) = delete;
    Computation& operator=(const Computation&) = delete;

    std::int32_t nrAltitudes = 0;    // nrBelowCloud + nrAboveCloud
    std::int32_t nrBelowCloud = 0;   // levels from the ground to the cloud base, both included
    std::int32_t nrAboveCloud = 0;   // levels above the cloud base up to 20 km
    std::vector<double> altitudes;   // altitude of every level, km, ascending
    std::int32_t nrWavels = 0;       // wavelengths of the band, 2 .. 80
    double molecularDepth = 0.0;     // molecular optical depth at the current wavelength
    double aerosolDepth = 0.0;       // aerosol optical depth at the current wavelength
    std::vector<double> molecularProfile;  // relative molecular concentration per level
    std::vector<double> aerosolProfile;    // relative aerosol concentration per level
    std::vector<std::vector<double>> scatteringTable;  // per level, 61 values at 0, 3, .., 180 deg
    std::vector<Function1D> transmittance;  // per level, transmittance by zenith angle
    std::vector<double> radiance;    // radiance or luminance per sky sample
    Function1D scotopic;             // scotopic perception function by wavelength (nm)
    Function1D photopic;             // photopic perception function by wavelength (nm)
    Function1D airMass;              // optical air mass by zenith angle
    double zenithValue = 0.0;        // radiance or luminance at the zenith
    double horizontalValue = 0.0;    // irradiance or illuminance on a horizontal surface
    double ratio = 0.0;              // zenithValue / horizontalValue
    std::shared_ptr<SphericalSamplingMesh> mesh;  // the sky samples of the run
    std::vector<double> cloudOpacity;  // cloud opacity per sky sample
    std::unique_ptr<CloudField> cloudField;
    CloudParameters cloudParameters {0.15, 200.0, 90.0, 350.0, 10.0, 20.0, 0, 1.0};
};

}  // namespace pelvor
