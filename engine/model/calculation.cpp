#include "model/calculation.h"

#include "model/atmosphere.h"
#include "model/cloud_field.h"
#include "model/configuration.h"
#include "model/run_records.h"
#include "model/scattering_kernel.h"
#include "model/wavelength_batch.h"
#include "toolkit/platform.h"
#include "toolkit/sky_mesh.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pelvor {

namespace {

constexpr double maxMeshZenithDeg = 85.0;
constexpr double minCloudBaseKm = 0.001;  // below it no light reaches the cloud base
constexpr double maskedShare = 0.025;     // a masked sample keeps this share of its band's mean

void consoleLine(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
}

void reportLine(const std::string& text, FILE* log, const char* suffix = "")
{
    reportMessage(text.c_str(), suffix, statusOk, log, reportToBoth);
}

// The factors of one wavelength, once its tables are built.
struct WavelengthFactors {
    double cloudBase;   // C = R dLambda K / pi / Hc^2
    double perception;  // K
};

WavelengthFactors wavelengthFactorsOf(const MandatoryData& data, const Computation& computation,
                                      double wavelength, double step)
{
    double reflectance = data.cloudReflectance.getValue(wavelength);
    if (reflectance == -1111.0)
        reflectance = 0.0;
    const double perception =
        data.perceptionMode == 1 ? 1700.0 * computation.scotopic.getValue(wavelength) : 1.0;
    // Light never reaches a cloud base below 1 m, so it reflects nothing.
    const double cloudBase = data.cloudBase;
    const double cloudFactor =
        cloudBase < minCloudBaseKm
            ? 0.0
            : reflectance * step * perception / std::numbers::pi / (cloudBase * cloudBase);
    return {cloudFactor, perception};
}

// Q of light source c: its band-averaged spectrum at the wavelength x its normalisation.
double sourceTermOf(const LightSourceSet& set, int c, double wavelength, double step)
{
    return bandAveragedSpectrum(set, c, wavelength, step) * set.sources[c].normalization;
}

// The trapezoid sum S of a light source's band-averaged spectrum over the
// spectrum's own range, with the first node whose band average is not a
// finite number.
struct FluxSum {
    double sum = 0.0;
    double bandWidthNm = 0.0;  // h
    double nonFiniteNm = std::numeric_limits<double>::quiet_NaN();  // NaN: none
    double nonFiniteValue = 0.0;
};

FluxSum fluxSumOf(const LightSourceSet& set, int sourceIndex, double laStep,
                  const Function1D& photopic)
{
    const LightSource& source = set.sources[sourceIndex];
    const double x0 = source.spectrum.xMin;
    const double x1 = source.spectrum.xMax;
    // A step that does not divide the range into a countable number of nodes
    // (zero, or a quotient beyond the int range) leaves a single node.
    const double quotient = (x1 - x0) / laStep;
    const int m = quotient >= 0.0 && quotient < 2147483647.0 ? static_cast<int>(quotient) : 0;
    const double h = m >= 1 ? (x1 - x0) / m : x1 - x0;

    double area = 0.0;
    for (const PointSource& point : source.pointSources)
        area += point.area;

    FluxSum flux;
    flux.bandWidthNm = h;
    double wavelength = x0;
    for (int j = 0; j <= m; ++j) {
        const double weight = source.fluxId == 1 ? 683.0 * photopic.getValue(wavelength) : 1.0;
        const double end = j == 0 || j == m ? 0.5 : 1.0;
        const double band = bandAveragedSpectrum(set, sourceIndex, wavelength, h);
        if (!std::isfinite(band) && std::isnan(flux.nonFiniteNm)) {
            flux.nonFiniteNm = wavelength;
            flux.nonFiniteValue = band;
        }
        flux.sum += end * h * area * band * weight;
        wavelength += h;
    }
    return flux;
}

double normalizationOf(const LightSource& source, double sum)
{
    return sum > 0.0 ? source.totalFlux / sum : 1.0;
}

// The refusal of what a light source has, and why.
std::string sourceRefusal(const LightSourceSet& set, int sourceIndex, const std::string& what,
                          const std::string& reason)
{
    return format("Invalid %s of town '%s' (city %d): %s.", what.c_str(),
                  set.sources[sourceIndex].name.c_str(), sourceIndex + 1, reason.c_str());
}

// The refusal of a light source's quantity that is not a finite number.
std::string sourceFault(const LightSourceSet& set, int sourceIndex, const std::string& quantity,
                        double value)
{
    return sourceRefusal(set, sourceIndex, format("%s %g", quantity.c_str(), value),
                         "it must be a finite number");
}

// The refusal of a light source whose spectrum covers no range of wavelengths,
// or whose band-averaged spectrum at a node of its flux sum, flux sum,
// normalisation, or band-averaged spectrum or source term at a wavelength of
// the integration is not a finite number; empty when none is.
std::string findSpectrumFault(const LightSourceSet& set, int sourceIndex, const FluxSum& flux,
                              const Computation& computation, double step)
{
    // Its band averages would divide by a band of no width.
    const Function1D& spectrum = set.sources[sourceIndex].spectrum;
    if (!(spectrum.xMax > spectrum.xMin))
        return sourceRefusal(set, sourceIndex, "spectrum",
                             format("it covers no wavelength range (every keypoint lies at %g nm); "
                                    "it needs keypoints at two or more wavelengths",
                                    spectrum.xMin));
    if (!std::isnan(flux.nonFiniteNm))
        return sourceFault(set, sourceIndex,
                           format("band-averaged spectrum at %g nm over %g nm", flux.nonFiniteNm,
                                  flux.bandWidthNm),
                           flux.nonFiniteValue);
    if (!std::isfinite(flux.sum))
        return sourceFault(set, sourceIndex, "flux normalisation sum", flux.sum);
    const double normalization = set.sources[sourceIndex].normalization;
    if (!std::isfinite(normalization))
        return sourceFault(set, sourceIndex, "flux normalisation", normalization);
    for (int w = 0; w < computation.nrWavels; ++w) {
        const double wavelength = w * step + set.data.wavelengthMin;  // as the integration takes it
        const double band = bandAveragedSpectrum(set, sourceIndex, wavelength, step);
        if (!std::isfinite(band))
            return sourceFault(set, sourceIndex,
                               format("band-averaged spectrum at %g nm over %g nm", wavelength,
                                      step),
                               band);
        const double term = sourceTermOf(set, sourceIndex, wavelength, step);
        if (!std::isfinite(term))
            return sourceFault(set, sourceIndex,
                               format("source term (band-averaged spectrum x flux normalisation) "
                                      "at %g nm",
                                      wavelength),
                               term);
    }
    return {};
}

// A report line of a wavelength step.
struct StepLine {
    std::string text;
    Status code;
};

// The heading of wavelength step w, then its optical depths and tables: adds
// the lines that tell them to `lines` and returns the status of the step (0,
// or the failed lookup's code).
Status startWavelengthStep(const LightSourceSet& set, Computation& computation, int w,
                           double wavelength, std::vector<StepLine>& lines)
{
    lines.push_back({format("\nIntegration step [%d] of [%d] (current wavelength=%.2f [nm])...",
                            w + 1, computation.nrWavels, wavelength),
                     statusOk});
    std::string told;
    const Status status = lookUpSpectralValues(set, computation, wavelength, told);
    lines.push_back({std::move(told), status});
    if (status != statusOk)
        return status;
    return computeTransmittanceTables(computation);
}

void reportStepLines(std::span<const StepLine> lines, FILE* log)
{
    for (const StepLine& line : lines)
        reportMessage(line.text, "", line.code, log, reportToBoth);
}

void reportSourceStart(const LightSourceSet& set, int c, FILE* log)
{
    if (set.count > 1)
        reportFormatted(">> Calculation for city [%s]...", log, reportToBoth,
                        set.sources[c].name.c_str());
}

// The integration with one parallel loop per pair of wavelength and light source.
Status integratePerWavelength(LightSourceSet& set, Computation& computation,
                              const SphericalSamplingMesh& mesh, double step, double start,
                              FILE* log)
{
    Status status = statusOk;
    std::vector<StepLine> lines;
    for (int w = 0; w < computation.nrWavels; ++w) {
        const double wavelength = w * step + set.data.wavelengthMin;
        lines.clear();
        status = startWavelengthStep(set, computation, w, wavelength, lines);
        reportStepLines(lines, log);
        if (status != statusOk)
            continue;
        const WavelengthFactors factors =
            wavelengthFactorsOf(set.data, computation, wavelength, step);
        for (int c = 0; c < set.count; ++c) {
            reportSourceStart(set, c, log);
            integrateSkyDome(SkySamplePass {sourceTermOf(set, c, wavelength, step), c,
                                             factors.cloudBase, factors.perception, w, start,
                                             mesh, step, set, computation, log});
        }
    }
    return status;
}

// The report lines of the wavelength steps of a batch, held in memory until
// the batch's progress lines, which follow them in the log, are known.
class HeldSteps {
public:
    std::vector<StepLine>& lines() { return lines_; }

    // Ends the held lines of a wavelength step; lane -1 for a failed lookup.
    void endStep(int lane) { steps_.push_back({lines_.size(), lane}); }

    // Reports every held step, each followed by the batch's lines of its lane:
    // per light source the heading and the progress lines. They go to the
    // console and the log, in the order of the per-wavelength integration.
    void release(const LightSourceSet& set, const SphericalSamplingMesh& mesh,
                 const WavelengthBatch& batch, FILE* log)
    {
        const int n = static_cast<int>(mesh.samples.size());
        std::size_t reported = 0;
        for (const Step& step : steps_) {
            reportStepLines(std::span(lines_).subspan(reported, step.end - reported), log);
            reported = step.end;
            if (step.lane < 0)
                continue;
            for (int c = 0; c < set.count; ++c) {
                reportSourceStart(set, c, log);
                for (int record = 0; record < batch.progressRecordCount(); ++record) {
                    const int i = batch.progressSample(record);
                    const WavelengthBatch::Terms& t = batch.progressTerms(record, step.lane, c);
                    const WavelengthBatch::ProgressMoment moment =
                        batch.progressMoment(record, step.lane, c);
                    const MeshSample& direction = mesh.samples[static_cast<std::size_t>(i)];
                    reportMessage(progressLine(i, n, direction.azimuth, direction.zenith, t.first,
                                               t.second, t.top, moment.elapsedSeconds,
                                               moment.doneFraction),
                                  "", statusOk, log, reportToBoth);
                }
            }
        }
        lines_.clear();
        steps_.clear();
    }

private:
    struct Step {
        std::size_t end;  // index in the held lines where the step's lines end
        int lane;
    };

    std::vector<StepLine> lines_;
    std::vector<Step> steps_;
};

// The integration in batches of wavelengths: the tables of a batch's
// wavelengths first (their log lines held), then one parallel loop over the
// sky samples for the whole batch.
Status integrateInBatches(LightSourceSet& set, Computation& computation,
                          const SphericalSamplingMesh& mesh, double step, double start,
                          FILE* log)
{
    Status status = statusOk;
    HeldSteps held;
    WavelengthBatch batch;
    batch.reset(computation, mesh, set.count);
    std::vector<double> sourceTerms(static_cast<std::size_t>(set.count));
    auto integrateBatch = [&] {
        batch.integrate(set, computation, mesh, step, start);
        held.release(set, mesh, batch, log);
        batch.clear();
    };
    for (int w = 0; w < computation.nrWavels; ++w) {
        const double wavelength = w * step + set.data.wavelengthMin;
        status = startWavelengthStep(set, computation, w, wavelength, held.lines());
        if (status != statusOk) {
            held.endStep(-1);
            continue;
        }
        const WavelengthFactors factors =
            wavelengthFactorsOf(set.data, computation, wavelength, step);
        for (int c = 0; c < set.count; ++c)
            sourceTerms[static_cast<std::size_t>(c)] = sourceTermOf(set, c, wavelength, step);
        held.endStep(batch.size());
        batch.add(computation, {w, factors.cloudBase, factors.perception}, sourceTerms);
        if (batch.full())
            integrateBatch();
    }
    integrateBatch();
    return status;
}

}  // namespace

double fluxNormalization(const LightSourceSet& set, int sourceIndex, double laStep,
                         const Function1D& photopic)
{
    return normalizationOf(set.sources[sourceIndex],
                           fluxSumOf(set, sourceIndex, laStep, photopic).sum);
}

void applyObstacleMasking(const SphericalSamplingMesh& mesh, const Function1D& masking,
                          std::vector<double>& radiance, FILE* log)
{
    const std::size_t n = mesh.samples.size();
    std::vector<bool> masked(n, false);
    bool anyMasked = false;
    for (std::size_t i = 0; i < n; ++i) {
        const MeshSample& sample = mesh.samples[i];
        if (masking.getValue(sample.azimuth) > 90.0 - sample.zenith) {
            masked[i] = true;
            anyMasked = true;
            reportLine(format("sky element (a=%.2f [deg], z=%.2f [deg]) is masked by an obstacle",
                              sample.azimuth, sample.zenith),
                       log);
        }
    }
    if (!anyMasked)
        return;

    // Zenith bands of 0.2 degree: samples with equal round(5 z).
    std::map<double, std::vector<std::uint32_t>> bands;
    for (std::size_t i = 0; i < n; ++i)
        bands[std::round(5.0 * mesh.samples[i].zenith)].push_back(static_cast<std::uint32_t>(i));
    for (const auto& [key, members] : bands) {
        double sum = 0.0;
        for (std::uint32_t i : members)
            sum += radiance[i];
        const double mean = sum / static_cast<double>(members.size());
        for (std::uint32_t i : members)
            if (masked[i])
                radiance[i] = maskedShare * mean;
    }
}

double horizontalValueOf(const SphericalSamplingMesh& mesh, const std::vector<double>& radiance)
{
    double weighted = 0.0;
    double totalArea = 0.0;
    for (std::size_t i = 0; i < mesh.samples.size(); ++i) {
        const double area = mesh.triangleArea(i);
        weighted += std::cos(mesh.samples[i].zenith * std::numbers::pi / 180.0) * area * radiance[i];
        totalArea += area;
    }
    return 2.0 * std::numbers::pi * weighted / totalArea;
}

Status runCalculation(const Configuration& configuration, LightSourceSet& set,
                      Computation& computation, FILE* log, IntegrationPath path)
{
    Profiler::SegmentTracker segment(45);
    lowerProcessPriority();
    Status status = statusOk;
    const MandatoryData& data = set.data;

    const double step = wavelengthStepNm(data, computation.nrWavels);

    consoleLine(configuration.projectName.empty()
                    ? std::string("\nProject name not set")
                    : format("\nProject name: '%s'", configuration.projectName.c_str()));
    consoleLine(configuration.calculationName.empty()
                    ? std::string("\nCalculation name not set\n")
                    : format("\nCalculation name: '%s'\n", configuration.calculationName.c_str()));

    // Sky mesh.
    const std::uint32_t requested = static_cast<std::uint32_t>(configuration.sphereSamples);
    const int rings = findMeshResolution(static_cast<std::int64_t>(requested));
    auto mesh = std::make_shared<SphericalSamplingMesh>();
    double maxZenith = maxMeshZenithDeg;
    mesh->build(rings, maxZenith);
    computation.mesh = mesh;
    const int n = static_cast<int>(mesh->triangles.size());

    // Cloud field.
    CloudParameters& clouds = computation.cloudParameters;
    clouds.cover = configuration.cloudFraction;
    clouds.volumeMin = configuration.cloudVolumeMin;
    clouds.volumeMax = configuration.cloudVolumeMax;
    clouds.baseAltitude = configuration.cloudBaseAltitude;
    clouds.topAltitude = configuration.cloudTopAltitude;
    clouds.seed = configuration.cloudRandomSeed >= 0 ? configuration.cloudRandomSeed : random15();
    clouds.density = configuration.cloudDensity;
    const std::string fault = findCloudParameterFault(clouds);
    if (!fault.empty())
        return reportRefusal(log, fault);
    consoleLine(format("\nBuilding clouds with total cover of %.4f...", data.cloudCover));
    const double t0 = getTimeMs();
    computation.cloudField = std::make_unique<CloudField>(clouds);
    const double t1 = getTimeMs();
    const std::string stalled = findCloudGenerationFault(*computation.cloudField);
    if (!stalled.empty())
        return reportRefusal(log, stalled);
    consoleLine(format("\nGeneration produced %d clouds covering %.3f%% of the sky and took %.2f seconds.",
                       static_cast<int>(computation.cloudField->clouds.size()),
                       computation.cloudField->coverReached * 100.0, (t1 - t0) / 1000.0));
    computation.cloudOpacity = computation.cloudField->sampleOpacity(*mesh);

    // Per-wavelength tables and the result array.
    computation.scatteringTable.assign(computation.nrAltitudes, std::vector<double>(61, 0.0));
    computation.transmittance.assign(computation.nrAltitudes, Function1D());
    computation.radiance.assign(n, 0.0);
    reportLine("\nThe arrays allocated and initialized successfully", log, "\n");
    reportLine(format("observer : [%.4f, %.4f]", data.observerLongitude, data.observerLatitude), log);

    // Flux normalisation.
    for (int i = 0; i < set.count; ++i) {
        LightSource& source = set.sources[i];
        if (source.name.empty())
            reportLine(format("city[%d] : %s", i, set.sourceNames[i].c_str()), log);
        else
            reportLine(format("city[%d] : %s : %s", i, source.name.c_str(),
                              set.sourceNames[i].c_str()),
                       log);
        const FluxSum flux = fluxSumOf(set, i, configuration.laStep, computation.photopic);
        source.normalization = normalizationOf(source, flux.sum);
        const std::string unusable = findSpectrumFault(set, i, flux, computation, step);
        if (!unusable.empty())
            return reportRefusal(log, unusable);
    }

    // Integration over wavelengths, light sources and sky samples.
    const double start = getTimeMs();
    status = path == IntegrationPath::batched
                 ? integrateInBatches(set, computation, *mesh, step, start, log)
                 : integratePerWavelength(set, computation, *mesh, step, start, log);
    reportLine(format("Integration steps took %.2f [s].", (getTimeMs() - start) / 1000.0), log);

    applyObstacleMasking(*mesh, data.masking, computation.radiance, log);

    computation.horizontalValue = horizontalValueOf(*mesh, computation.radiance);
    double zenithSum = 0.0;
    for (int i = 0; i < 6 && i < n; ++i)
        zenithSum += computation.radiance[i];
    computation.zenithValue = zenithSum / 6.0;
    computation.ratio = computation.zenithValue / computation.horizontalValue;
    return status;
}

}  // namespace pelvor
