/*
 * Adds the sky radiance of every mesh sample for one light source at one wavelength by summing the
 * contributions of that source's point sources. integrateSkyDome runs integrateSkySample for each
 * sample in a parallel loop. Each sample builds a context at the cloud base, caches the azimuth
 * cosines of the point sources, then adds cloud-base reflection and two integrals along the line
 * of sight, one below and one above the cloud base. sumOverPointSources and
 * integrateAlongLineOfSight rewrite the level, altitude and point fields of the caller's context
 * and leave them where they stopped, so their call order within a sample matters. Progress lines
 * report a done fraction and an estimate of the remaining time, built from the sample, source and
 * wavelength indices.
 */
#include "model/scattering_kernel.h"

#include "model/atmosphere.h"
#include "model/run_records.h"
#include "toolkit/allocation_failure.h"
#include "toolkit/function1d.h"
#include "toolkit/report.h"
#include "toolkit/sky_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

namespace pelvor {

namespace {

constexpr double pi = 3.141592653589793;
// A band mean exactly equal to this mark is returned as 0.
constexpr double missingValue = -1111.0;  // a spectrum's mark for "no value here"

// The band average is a trapezoid over 31 points.
constexpr int bandIntervals = 30;

// Linear interpolation in a row of the scattering table at scattering angle theta.
double phaseValue(const std::vector<double>& row, double theta)
{
    // The row is linearly interpolated between two table columns; when locatePhase reports the
    // angle is not between columns, the column value is used as is.
    const PhasePosition at = locatePhase(theta);
    return at.between ? interpolatePhase(row[at.column], row[at.column + 1], at.fraction)
                      : row[at.column];
}

// Keeps each worker's table of azimuth cosines from one sample to the next.
thread_local std::vector<double> azimuthCosines;

}  // namespace

// Cosine and tangent of the zenith are stored once, so the per-point loops do not recompute them;
// the point fields start at 0 and are set for each point later.
SkySampleContext makeSkySampleContext(int sourceIndex, int level, double zenithRad,
                                      double azimuthRad, double altitudeKm)
{
    SkySampleContext context;
    context.sourceIndex = sourceIndex;
    context.level = level;
    context.zenith = zenithRad;
    context.azimuth = azimuthRad;
    context.cosZenith = std::cos(zenithRad);
    context.pointDistance = 0.0;
    context.pointAzimuth = 0.0;
    context.altitude = altitudeKm;
    context.tanZenith = std::tan(zenithRad);
    return context;
}

// Starts at level nrBelowCloud - 1, the highest level counted below the cloud, at the cloud-base
// altitude. For example, zenith 60 deg becomes 60 x pi / 180 = 1.0472 rad.
SkySampleContext startingContext(const LightSourceSet& sources, const Computation& computation,
                                 const MeshSample& direction, int sourceIndex)
{
    // Degrees to radians as degrees x pi / 180, the product taken first.
    return makeSkySampleContext(sourceIndex, computation.nrBelowCloud - 1,
                                direction.zenith * pi / 180.0, direction.azimuth * pi / 180.0,
                                sources.data.cloudBase);
}

// A trapezoid over 31 points spanning the band centred on the wavelength; points outside the
// spectrum's range count as 0. For example, at 550 nm with a 30 nm band, x runs from 535 to 565 in
// 1 nm steps; a constant spectrum of 2 gives sum 29 x 2 + 2 x 1 = 60 and mean 60 x 1/30 = 2.
double bandAveragedSpectrum(const LightSourceSet& sources, int sourceIndex, double wavelengthNm,
                            double bandWidthNm)
{
    const Function1D& spectrum = sources.sources[sourceIndex].spectrum;
    const double step = bandWidthNm / bandIntervals;
    double x = wavelengthNm - bandWidthNm / 2.0;
    double sum = 0.0;
    for (int k = 0; k <= bandIntervals; ++k) {
        double v = 0.0;
        if (spectrum.xMin <= x && x <= spectrum.xMax) {
            v = spectrum.getValue(x);
            if (k == 0 || k == bandIntervals)
                v *= 0.5;
        }
        sum += v;
        x += step;
    }
    const double mean = sum * (step / bandWidthNm);
    return mean == missingValue ? 0.0 : mean;
}

namespace {

// The contribution of the context's point source, given the cosine of the
// azimuth difference between the sample direction and the point source.
double contribution(const LightSourceSet& sources, const Computation& computation,
                    const SkySampleContext& context, double observerTransmittance, int mode,
                    double cosAzimuthDifference)
{
    const double h = context.altitude;
    // Returns before any table lookup when this zenith and altitude contribute nothing.
    if (contributesNothing(context.zenith, h))
        return 0.0;

    const double r = context.pointDistance;
    const auto [psi, cPsi] = emissionAngle(r, h, context.tanZenith, cosAzimuthDifference);
    // Powers of cPsi are factors of their own in the products.
    const double cPsiSquared = cPsi * cPsi;

    // Source transmittance is taken from the context level's table at psi; the observer
    // transmittance arrives already looked up.
    const double sourceTransmittance = computation.transmittance[context.level].getValue(psi);
    const LightSource& source = sources.sources[context.sourceIndex];
    const double e =
        emission(sources.emissionPattern, source.reflection, source.uplight, psi, cPsi);

    // Reflection at the cloud base uses the fourth power of cPsi and no phase function; scattering
    // in air uses the square and the phase at the scattering angle acos(x).
    if (mode == reflectionAtCloudBase)
        return e * (cPsiSquared * cPsiSquared) * observerTransmittance * sourceTransmittance;

    const double x = scatteringCosine(context.cosZenith, r, h, cPsi);
    const double phase = phaseValue(computation.scatteringTable[context.level], std::acos(x));
    return e * cPsiSquared * observerTransmittance * sourceTransmittance * phase;
}

}  // namespace

double pointSourceContribution(const LightSourceSet& sources, const Computation& computation,
                               const SkySampleContext& context, double observerTransmittance,
                               int mode)
{
    // Computes the azimuth cosine itself, whereas sumOverPointSources may take a cached one.
    return contribution(sources, computation, context, observerTransmittance, mode,
                        std::cos(context.azimuth - context.pointAzimuth));
}

double sumOverPointSources(const LightSourceSet& sources, const Computation& computation,
                           SkySampleContext& context, int mode)
{
    // The observer transmittance depends only on the level and zenith, so it is looked up once,
    // outside the point loop.
    const double observerTransmittance =
        computation.transmittance[context.level].getValue(context.zenith);
    const std::vector<PointSource>& points = sources.sources[context.sourceIndex].pointSources;
    double sum = 0.0;
    for (std::size_t p = 0; p < points.size(); ++p) {
        const PointSource& point = points[p];
        context.pointDistance = point.distance;
        context.pointAzimuth = point.azimuth;
        // A cached entry p must belong to points[p]; integrateSkySample fills the cache from the
        // same pointSources vector.
        const double cosAzimuthDifference =
            context.cosAzimuthDifferences != nullptr
                ? context.cosAzimuthDifferences[p]
                : std::cos(context.azimuth - context.pointAzimuth);
        sum += contribution(sources, computation, context, observerTransmittance, mode,
                            cosAzimuthDifference)
               * point.area;
    }
    return sum;
}

double integrateAlongLineOfSight(const LightSourceSet& sources, const Computation& computation,
                                 SkySampleContext& context, int firstLevel, int endLevel)
{
    const std::vector<double>& altitudes = computation.altitudes;
    double sum = 0.0;
    // Covers levels firstLevel .. endLevel - 1. The callers pass nrBelowCloud - 1 and nrAltitudes
    // - 1, so the last level of each range is not summed.
    for (int a = firstLevel; a < endLevel; ++a) {
        const double h = altitudes[a];
        context.level = a;
        context.altitude = h;
        const double weight = levelWeight(altitudes, computation.nrAltitudes, a);
        // The ground itself scatters nothing.
        const double term =
            a == 0 ? 0.0
                   : sumOverPointSources(sources, computation, context, scatteringInAir) / (h * h);
        sum += term * weight;
    }
    return sum;
}

void integrateSkySample(const SkySamplePass& pass, int sample)
{
    const LightSourceSet& sources = pass.sources;
    Computation& computation = pass.computation;
    const MeshSample& direction = pass.mesh.samples[static_cast<std::size_t>(sample)];

    SkySampleContext context = startingContext(sources, computation, direction, pass.sourceIndex);

    // The azimuth difference to a point source is the same at every level.
    const std::vector<PointSource>& points = sources.sources[pass.sourceIndex].pointSources;
    // The buffer is thread_local, so each worker reuses its own buffer across samples and only
    // grows it for a source with more points; the context points into it only during this call.
    azimuthCosines.resize(points.size());
    for (std::size_t p = 0; p < points.size(); ++p)
        azimuthCosines[p] = std::cos(context.azimuth - points[p].azimuth);
    context.cosAzimuthDifferences = azimuthCosines.data();

    // The air mass at the sample's zenith scales only the two in-air terms, not the cloud-base
    // reflection.
    const double airMass = computation.airMass.getValue(context.zenith);
    const double scale = pass.sourceTerm * pass.perceptionFactor * pass.wavelengthStep * airMass;
    // The sample's opacity decides which terms are computed: reflection is skipped when opacity is
    // at most negligibleShare, and the above-cloud term is skipped when the clear share is; a
    // skipped term enters as 0.
    const double opacity = computation.cloudOpacity[static_cast<std::size_t>(sample)];

    // Light reflected by the cloud base, taken while the context still stands
    // at the cloud base.
    const double first =
        opacity > negligibleShare
            ? sumOverPointSources(sources, computation, context, reflectionAtCloudBase)
                  * (2.0 * pass.sourceTerm) * pass.cloudBaseFactor
            : 0.0;
    // Light scattered by the air between the ground and the cloud base.
    const double second =
        scale * integrateAlongLineOfSight(sources, computation, context, 0,
                                          computation.nrBelowCloud - 1);
    // Light scattered by the air above the cloud base.
    const double top =
        1.0 - opacity > negligibleShare
            ? scale * integrateAlongLineOfSight(sources, computation, context,
                                                computation.nrBelowCloud,
                                                computation.nrAltitudes - 1)
            : 0.0;

    // Accumulates over sources and wavelengths; each sample index is handled by a single loop
    // iteration, so threads never update the same element.
    computation.radiance[static_cast<std::size_t>(sample)] +=
        skySampleIncrement(opacity, sources.data.cloudCover, first, second, top);

    // Computed once, on the first call in any thread; sample 0 always reports.
    static const int period = progressPeriod(std::thread::hardware_concurrency());
    if (sample % period == 0) {
        const int sampleCount = static_cast<int>(pass.mesh.samples.size());
        const double elapsedSeconds = (getTimeMs() - pass.startMs) / 1000.0;
        const double done = progressDoneFraction(sample, sampleCount, pass.sourceIndex,
                                                 sources.count, pass.wavelengthIndex,
                                                 computation.nrWavels);
        reportMessage(progressLine(sample, sampleCount, direction.azimuth, direction.zenith,
                                   first, second, top, elapsedSeconds, done)
                          .c_str(),
                      "", statusOk, pass.logFile, reportToBoth);
    }
}

void integrateSkyDome(const SkySamplePass& pass)
{
    const int sampleCount = static_cast<int>(pass.mesh.samples.size());
    // An exception may not leave an OpenMP parallel loop, so each body runs through failure.run,
    // and failure.rethrow is called once, on the calling thread, after the loop.
    AllocationFailure failure;
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < sampleCount; ++i)
        failure.run([&] { integrateSkySample(pass, i); });
    failure.rethrow();
}

int progressPeriod(unsigned hardwareThreads)
{
    // Fewer than 4 hardware threads count as 4, giving round(1) x 50 = 50; 8 threads give round(2)
    // x 50 = 100.
    const double threads = std::max(hardwareThreads, 4u);
    return static_cast<int>(std::round(threads * 0.25)) * 50;
}

double progressDoneFraction(int sample, int sampleCount, int sourceIndex, int sourceCount,
                            int wavelengthIndex, int wavelengthCount)
{
    // Nests the position as sample within source within wavelength. For example, sample 50 of 200,
    // source 1 of 2 and wavelength 3 of 10 give ((0.25 + 1) / 2 + 3) / 10 = 0.3625.
    return ((static_cast<double>(sample) / sampleCount + sourceIndex) / sourceCount
            + wavelengthIndex)
           / wavelengthCount;
}

RemainingTime scaleRemainingTime(double seconds)
{
    // The units step up at 70 s, 70 min and 30 h. For example, 5000 s is 83.3 min, which is at
    // least 70, so it is shown as 1.39 h.
    if (seconds < 70.0)
        return {seconds, "s"};
    const double minutes = seconds / 60.0;
    if (minutes < 70.0)
        return {minutes, "m"};
    const double hours = minutes / 60.0;
    if (hours < 30.0)
        return {hours, "h"};
    return {hours / 24.0, "d"};
}

std::string progressLine(int sample, int sampleCount, double azimuthDeg, double zenithDeg,
                         double first, double second, double top, double elapsedSeconds,
                         double doneFraction)
{
    std::string eta;
    // The estimate appears only after half a second and is (1 - done) x elapsed / done; done 0.25
    // after 40 s gives 120 s, shown as 2.0m.
    if (elapsedSeconds > 0.5) {
        const RemainingTime remaining =
            scaleRemainingTime((1.0 - doneFraction) * elapsedSeconds / doneFraction);
        eta = format("  <ETA: %.1f%s>", remaining.value, remaining.unit);
    }
    return format("Integrating dome sample [%03d/%03d]:  azimuth: %5.1f, zenith: %5.1f;  "
                  "FirstPartOfEq30_H = %.4E, SecondPartOfEq30_H = %.4E, "
                  "SecondPartOfEq30_TOP = %.4E%s",
                  sample, sampleCount, azimuthDeg, zenithDeg, first, second, top, eta.c_str());
}

}  // namespace pelvor
