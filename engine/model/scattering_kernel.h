// The single-scattering kernel: for one sky sample, one wavelength and one
// light source, the light of the source's point sources scattered once towards
// the observer by the air below the cloud base, by the air above it, and
// reflected by the cloud base.
//
// Every function is pure over its inputs: the records and their tables are
// only read (they hold the current wavelength's tables, built beforehand on the
// main thread), the per-sample state lives in a SkySampleContext owned by one
// loop iteration, and the only lasting effect is the sum that
// integrateSkySample adds to its own sample's radiance. Nothing here allocates
// or locks, except the progress line that every few samples write.
#pragma once

#include "model/atmosphere.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace pelvor {

struct LightSourceSet;
struct Computation;
class SphericalSamplingMesh;
struct MeshSample;

// Emission functions of the light sources (LightSourceSet::emissionPattern).
inline constexpr int emissionCosineLaw = 0;
inline constexpr int emissionGarstang = 1;

// What a point-source contribution stands for.
inline constexpr int scatteringInAir = 0;        // scattered once by the air at a level
inline constexpr int reflectionAtCloudBase = 1;  // reflected by the cloud base

// Below these the sample direction is too flat, or the level too close to the
// ground, for the geometry of a contribution: the contribution is 0.
inline constexpr double maxContributionZenith = 1.5697963267948967;  // pi/2 - 0.001, rad
inline constexpr double minContributionAltitudeKm = 0.001;

// A direction whose cloud opacity (or clear share) is below this skips the term.
inline constexpr double negligibleShare = 1e-5;

// The pieces of one point-source contribution. The per-wavelength kernel below
// and the kernel that takes many wavelengths at once (wavelength_batch.h) both
// build their sums from these, so that they form every value with the same
// operations in the same order.

// True when a scattering point at `altitudeKm` on the direction `zenithRad`
// receives nothing from any point source.
inline bool contributesNothing(double zenithRad, double altitudeKm)
{
    return zenithRad > maxContributionZenith || altitudeKm < minContributionAltitudeKm;
}

// Angle psi at a point source between the vertical and the scattering point at
// altitude h on the sample direction, and its cosine.
struct EmissionAngle {
    double psi;   // rad
    double cPsi;  // cos(psi)
};

// r: distance of the point source, h: altitude of the scattering point, both
// km; tanZenith: tan of the sample's zenith angle; cosAzimuthDifference: cosine
// of the azimuth between the sample direction and the point source.
inline EmissionAngle emissionAngle(double r, double h, double tanZenith,
                                   double cosAzimuthDifference)
{
    // q is the squared horizontal distance between the point source and the
    // scattering point over h^2.
    double q = r * r / (h * h) + tanZenith * tanZenith
               - 2.0 * (r / h) * tanZenith * cosAzimuthDifference;
    // q is a square; rounding can take it just below 0 for a point source
    // right below the scattering point, where its root would be NaN.
    if (q < 0.0)
        q = 0.0;
    return {std::atan(std::sqrt(q)), 1.0 / std::sqrt(q + 1.0)};
}

// Emission of a point source towards a point seen at angle psi from the
// vertical (cosine cPsi), per unit area.
inline double emission(int pattern, double reflection, double uplight, double psi, double cPsi)
{
    constexpr double pi = 3.141592653589793;
    if (pattern == emissionGarstang) {
        const double psiSquared = psi * psi;
        const double psi4 = psiSquared * psiSquared;
        return (2.0 * reflection * (1.0 - uplight) * cPsi + 0.554 * uplight * psi4) / (2.0 * pi);
    }
    return reflection / pi * cPsi;
}

// Cosine of the scattering angle at the scattering point (1 is forward
// scattering), clamped to [-1, 1].
inline double scatteringCosine(double cosZenith, double r, double h, double cPsi)
{
    return std::clamp(
        (cosZenith * (r * r) * cPsi / (h * h) - cPsi / cosZenith - cosZenith / cPsi) / 2.0,
        -1.0, 1.0);
}

// Where a scattering angle falls in a row of the scattering table: between
// columns `column` and `column` + 1, or on the last column.
struct PhasePosition {
    int column;
    double fraction;  // weight of the difference to the next column
    bool between;     // false: the last column's value
};

inline PhasePosition locatePhase(double thetaRad)
{
    const double x = thetaRad / scatteringAngleStep / 1.0001;
    const int k = static_cast<int>(x);
    if (k < scatteringAngleCount - 1)
        return {k, x - k, true};
    return {scatteringAngleCount - 1, 0.0, false};
}

// The linear interpolation between two neighbouring columns of a row.
inline double interpolatePhase(double lower, double upper, double fraction)
{
    return lower + (upper - lower) * fraction;
}

// Weight of level a on the line of sight: half the distance between its
// neighbours (the level itself where a neighbour is missing).
inline double levelWeight(const std::vector<double>& altitudes, int nrAltitudes, int a)
{
    const double h = altitudes[a];
    const double upper = a + 1 < nrAltitudes ? altitudes[a + 1] : h;
    const double lower = a > 0 ? altitudes[a - 1] : h;
    return (upper - lower) / 2.0;
}

// What one pair of wavelength and light source adds to a sample's radiance:
// the term above the clouds through the clear share, the cloud-base term
// through the opacity, and the term below the clouds.
inline double skySampleIncrement(double opacity, double cloudCover, double first, double second,
                                 double top)
{
    return ((1.0 - opacity) * top * (1.0 - cloudCover) + opacity * first + second) / 1000000.0;
}

// State of one sky-sample iteration, passed down the kernel by reference; the
// kernel moves `level`, `altitude`, `pointDistance` and `pointAzimuth` as it goes.
struct SkySampleContext {
    int sourceIndex = 0;         // light source in the LightSourceSet
    int level = 0;               // current level of Computation::altitudes
    double zenith = 0.0;         // zenith angle of the sample direction, rad
    double azimuth = 0.0;        // azimuth of the sample direction from north through east, rad
    double cosZenith = 1.0;      // cos(zenith)
    double pointDistance = 0.0;  // distance of the current point source from the observer, km
    double pointAzimuth = 0.0;   // azimuth of the current point source, rad
    double altitude = 0.0;       // altitude of the current scattering level or the cloud base, km
    double tanZenith = 0.0;      // tan(zenith), taken once per sample rather than per point source
    // cos(azimuth - pointAzimuth) for every point source of the light source, in
    // list order, taken once per sample rather than once per level; none when
    // the sum over the point sources takes each cosine itself.
    const double* cosAzimuthDifferences = nullptr;
};

// The context of sample direction (zenithRad, azimuthRad) at `level` and `altitudeKm`.
SkySampleContext makeSkySampleContext(int sourceIndex, int level, double zenithRad,
                                      double azimuthRad, double altitudeKm);

// The context in which a sky sample's terms start: the sample's direction
// (given in degrees), standing at the cloud base.
SkySampleContext startingContext(const LightSourceSet& sources, const Computation& computation,
                                 const MeshSample& direction, int sourceIndex);

// Mean of light source `sourceIndex`'s spectrum over [wavelength - width/2,
// wavelength + width/2]: a 31-point trapezoid in which points beyond the
// spectrum's ends count 0.
double bandAveragedSpectrum(const LightSourceSet& sources, int sourceIndex, double wavelengthNm,
                            double bandWidthNm);

// Contribution of the context's point source at the context's level (mode
// scatteringInAir) or at the cloud base (mode reflectionAtCloudBase), with the
// observer-side transmittance `observerTransmittance`.
double pointSourceContribution(const LightSourceSet& sources, const Computation& computation,
                               const SkySampleContext& context, double observerTransmittance,
                               int mode);

// Area-weighted sum of pointSourceContribution over the point sources of the
// context's light source, at the context's level.
double sumOverPointSources(const LightSourceSet& sources, const Computation& computation,
                           SkySampleContext& context, int mode);

// Sum over the levels firstLevel .. endLevel - 1 of the line of sight of the
// scattered light, each level weighted by half the distance between its neighbours.
double integrateAlongLineOfSight(const LightSourceSet& sources, const Computation& computation,
                                 SkySampleContext& context, int firstLevel, int endLevel);

// What all samples of one pair of wavelength and light source share.
struct SkySamplePass {
    double sourceTerm;         // Q: band-averaged spectrum at the wavelength x normalisation
    int sourceIndex;           // c
    double cloudBaseFactor;    // C = R dLambda K / pi / Hc^2
    double perceptionFactor;   // K: 1, or 1700 x scotopic perception
    int wavelengthIndex;       // w
    double startMs;            // start of the integration on getTimeMs's clock, ms
    const SphericalSamplingMesh& mesh;
    double wavelengthStep;     // dLambda, nm
    const LightSourceSet& sources;
    Computation& computation;  // only radiance[sample] is written
    FILE* logFile;
};

// Adds the three terms of sky sample `sample` to its radiance and writes the
// progress line every progressPeriod samples.
void integrateSkySample(const SkySamplePass& pass, int sample);

// integrateSkySample over every sample of the mesh: one parallel loop with a
// dynamic schedule, chunk 1; joined before it returns.
void integrateSkyDome(const SkySamplePass& pass);

// Samples between two progress lines for a machine with `hardwareThreads` threads.
int progressPeriod(unsigned hardwareThreads);

// The share of the run done when sample `sample` of the pair (wavelength
// `wavelengthIndex`, light source `sourceIndex`) is done, counting the pairs in
// wavelength order, then light-source order, as equal parts.
double progressDoneFraction(int sample, int sampleCount, int sourceIndex, int sourceCount,
                            int wavelengthIndex, int wavelengthCount);

// A remaining time in seconds, brought to a readable unit ("s", "m", "h" or "d").
struct RemainingTime {
    double value;
    const char* unit;
};
RemainingTime scaleRemainingTime(double seconds);

// The progress line of a sample; with an ETA when more than half a second has passed.
std::string progressLine(int sample, int sampleCount, double azimuthDeg, double zenithDeg,
                         double first, double second, double top, double elapsedSeconds,
                         double doneFraction);

}  // namespace pelvor
