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

#include <cstdio>
#include <string>

namespace pelvor {

struct LightSourceSet;
struct Computation;
class SphericalSamplingMesh;

// Emission functions of the light sources (LightSourceSet::emissionPattern).
inline constexpr int emissionCosineLaw = 0;
inline constexpr int emissionGarstang = 1;

// What a point-source contribution stands for.
inline constexpr int scatteringInAir = 0;        // scattered once by the air at a level
inline constexpr int reflectionAtCloudBase = 1;  // reflected by the cloud base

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
