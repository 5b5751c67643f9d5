#include "model/calculation.h"

#include "model/atmosphere.h"
#include "model/cloud_field.h"
#include "model/configuration.h"
#include "model/run_records.h"
#include "model/scattering_kernel.h"
#include "toolkit/platform.h"
#include "toolkit/sky_mesh.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>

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

Status refuse(const std::string& text, FILE* log)
{
    reportMessage(text.c_str(), "", statusInvalid, log, reportToBoth);
    return statusInvalid;
}

}  // namespace

double fluxNormalization(const LightSourceSet& set, int sourceIndex, double laStep,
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

    double sum = 0.0;
    double wavelength = x0;
    for (int j = 0; j <= m; ++j) {
        const double weight = source.fluxId == 1 ? 683.0 * photopic.getValue(wavelength) : 1.0;
        const double end = j == 0 || j == m ? 0.5 : 1.0;
        sum += end * h * area * bandAveragedSpectrum(set, sourceIndex, wavelength, h) * weight;
        wavelength += h;
    }
    return sum > 0.0 ? source.totalFlux / sum : 1.0;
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
                      Computation& computation, FILE* log)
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
        return refuse(fault, log);
    consoleLine(format("\nBuilding clouds with total cover of %.4f...", data.cloudCover));
    const double t0 = getTimeMs();
    computation.cloudField = std::make_unique<CloudField>(clouds);
    const double t1 = getTimeMs();
    const std::string stalled = findCloudGenerationFault(*computation.cloudField);
    if (!stalled.empty())
        return refuse(stalled, log);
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
        source.normalization = fluxNormalization(set, i, configuration.laStep, computation.photopic);
    }

    // Integration over wavelengths, light sources and sky samples.
    const double start = getTimeMs();
    for (int w = 0; w < computation.nrWavels; ++w) {
        const double wavelength = w * step + data.wavelengthMin;
        reportLine(format("\nIntegration step [%d] of [%d] (current wavelength=%.2f [nm])...", w + 1,
                          computation.nrWavels, wavelength),
                   log);
        status = getSpcValue(set, computation, wavelength, log);
        if (status != statusOk)
            continue;
        status = computeTransmittanceTables(computation);
        if (status != statusOk)
            continue;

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

        for (int c = 0; c < set.count; ++c) {
            if (set.count > 1)
                reportFormatted(">> Calculation for city [%s]...", log, reportToBoth,
                                set.sources[c].name.c_str());
            const double source =
                bandAveragedSpectrum(set, c, wavelength, step) * set.sources[c].normalization;
            integrateSkyDome(SkySamplePass {source, c, cloudFactor, perception, w, start, *mesh,
                                             step, set, computation, log});
        }
    }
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
