#include "model/wavelength_batch.h"

#include "model/atmosphere.h"
#include "model/run_records.h"
#include "model/scattering_kernel.h"
#include "toolkit/allocation_failure.h"
#include "toolkit/report.h"
#include "toolkit/sky_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <omp.h>
#include <stdexcept>
#include <thread>

namespace pelvor {

namespace {

// Lanes are padded to a whole number of vectors of this many doubles.
constexpr int laneGroup = 4;

// The tables and progress records of a batch stay within this many bytes.
constexpr double batchBudgetBytes = 128.0 * 1024.0 * 1024.0;

// Point sources of every light source as parallel arrays, in list order.
struct PointArrays {
    std::vector<double> distance;  // km
    std::vector<double> azimuth;   // rad
    std::vector<double> area;      // km^2
    std::vector<std::size_t> first;  // [source]: index of its first point; [count]: the end
};

PointArrays pointArraysOf(const LightSourceSet& sources)
{
    PointArrays arrays;
    for (int c = 0; c < sources.count; ++c) {
        arrays.first.push_back(arrays.distance.size());
        for (const PointSource& point : sources.sources[c].pointSources) {
            arrays.distance.push_back(point.distance);
            arrays.azimuth.push_back(point.azimuth);
            arrays.area.push_back(point.area);
        }
    }
    arrays.first.push_back(arrays.distance.size());
    return arrays;
}

// Every lane's value of a table row block at a position found on the grid
// that all lanes share. `rows` holds the table's samples, `width` lanes each.
void valuesAt(const Function1D::Position& at, const double* rows, int width, double* out)
{
    switch (at.kind) {
    case Function1D::Position::between: {
        const double* lower = rows + static_cast<std::size_t>(at.index) * width;
        const double* upper = lower + width;
        const double fraction = at.fraction;
        for (int j = 0; j < width; ++j)
            out[j] = Function1D::interpolate(lower[j], upper[j], fraction);
        break;
    }
    case Function1D::Position::sample: {
        const double* sample = rows + static_cast<std::size_t>(at.index) * width;
        for (int j = 0; j < width; ++j)
            out[j] = sample[j];
        break;
    }
    case Function1D::Position::notANumber:
        std::fill(out, out + width, at.fraction);
        break;
    default:
        std::fill(out, out + width, 0.0);
        break;
    }
}

void phaseValuesAt(const PhasePosition& at, const double* row, int width, double* out)
{
    const double* lower = row + static_cast<std::size_t>(at.column) * width;
    if (!at.between) {
        for (int j = 0; j < width; ++j)
            out[j] = lower[j];
        return;
    }
    const double* upper = lower + width;
    const double fraction = at.fraction;
    for (int j = 0; j < width; ++j)
        out[j] = interpolatePhase(lower[j], upper[j], fraction);
}

// What the loop over the sky samples reads: the batch's tables and the point
// sources, shared by every thread.
struct BatchView {
    const std::vector<Function1D>& grids;
    const double* transmittance;
    const double* scattering;
    int width;
    std::size_t levelStride;  // doubles per level of the transmittance tables
    const PointArrays& points;
    const LightSourceSet& sources;
    const Computation& computation;
};

// One thread's working rows, `width` doubles each, and its azimuth cosines.
struct Scratch {
    explicit Scratch(int width, std::size_t maxPoints)
        : observer(width), source(width), phase(width), sum(width), line(width),
          cosAzimuth(maxPoints)
    {
    }
    std::vector<double> observer;  // observer-side transmittance per lane
    std::vector<double> source;    // source-side transmittance per lane
    std::vector<double> phase;     // phase value per lane
    std::vector<double> sum;       // sum over the point sources per lane
    std::vector<double> line;      // sum along the line of sight per lane
    std::vector<double> cosAzimuth;  // per point source of the current light source
};

// Per lane, the area-weighted sum over light source c's point sources of
// their contributions at `level` and `altitudeKm` (the level's altitude, or
// the cloud base), into scratch.sum.
template <int mode>
void sumOverPoints(const BatchView& view, const SkySampleContext& context, int c, int level,
                   double altitudeKm, Scratch& scratch)
{
    const int width = view.width;
    double* sum = scratch.sum.data();
    std::fill(sum, sum + width, 0.0);
    const std::size_t begin = view.points.first[static_cast<std::size_t>(c)];
    const std::size_t end = view.points.first[static_cast<std::size_t>(c) + 1];
    const double* area = view.points.area.data();
    if (contributesNothing(context.zenith, altitudeKm)) {
        for (std::size_t p = begin; p < end; ++p)
            for (int j = 0; j < width; ++j)
                sum[j] += 0.0 * area[p];
        return;
    }

    const Function1D& grid = view.grids[static_cast<std::size_t>(level)];
    const double* rows = view.transmittance + static_cast<std::size_t>(level) * view.levelStride;
    const double* phaseRow =
        view.scattering
        + static_cast<std::size_t>(level) * scatteringAngleCount * static_cast<std::size_t>(width);
    double* observer = scratch.observer.data();
    double* source = scratch.source.data();
    double* phase = scratch.phase.data();
    valuesAt(grid.locate(context.zenith), rows, width, observer);

    const LightSource& light = view.sources.sources[c];
    const int pattern = view.sources.emissionPattern;
    const double* distance = view.points.distance.data();
    const double* cosAzimuth = scratch.cosAzimuth.data();
    for (std::size_t p = begin; p < end; ++p) {
        const double r = distance[p];
        const auto [psi, cPsi] =
            emissionAngle(r, altitudeKm, context.tanZenith, cosAzimuth[p - begin]);
        const double cPsiSquared = cPsi * cPsi;
        const double e = emission(pattern, light.reflection, light.uplight, psi, cPsi);
        const Function1D::Position sourceAt = grid.locate(psi);
        const double a = area[p];
        if constexpr (mode == reflectionAtCloudBase) {
            valuesAt(sourceAt, rows, width, source);
            const double geometry = e * (cPsiSquared * cPsiSquared);
            for (int j = 0; j < width; ++j)
                sum[j] += geometry * observer[j] * source[j] * a;
        } else {
            const double x = scatteringCosine(context.cosZenith, r, altitudeKm, cPsi);
            const PhasePosition phaseAt = locatePhase(std::acos(x));
            const double geometry = e * cPsiSquared;
            if (sourceAt.kind == Function1D::Position::between && phaseAt.between) {
                // The usual case, in one pass over the lanes.
                const double* lower = rows + static_cast<std::size_t>(sourceAt.index) * width;
                const double* upper = lower + width;
                const double* phaseLower =
                    phaseRow + static_cast<std::size_t>(phaseAt.column) * width;
                const double* phaseUpper = phaseLower + width;
                const double fraction = sourceAt.fraction;
                const double phaseFraction = phaseAt.fraction;
                for (int j = 0; j < width; ++j) {
                    const double transmitted =
                        Function1D::interpolate(lower[j], upper[j], fraction);
                    const double scattered =
                        interpolatePhase(phaseLower[j], phaseUpper[j], phaseFraction);
                    sum[j] += geometry * observer[j] * transmitted * scattered * a;
                }
                continue;
            }
            valuesAt(sourceAt, rows, width, source);
            phaseValuesAt(phaseAt, phaseRow, width, phase);
            for (int j = 0; j < width; ++j)
                sum[j] += geometry * observer[j] * source[j] * phase[j] * a;
        }
    }
}

// Per lane, the weighted sum of the scattered light of light source c over
// the levels firstLevel .. endLevel - 1, into scratch.line.
void integrateLevels(const BatchView& view, const SkySampleContext& context, int c,
                     int firstLevel, int endLevel, Scratch& scratch)
{
    const int width = view.width;
    const std::vector<double>& altitudes = view.computation.altitudes;
    double* line = scratch.line.data();
    const double* sum = scratch.sum.data();
    std::fill(line, line + width, 0.0);
    for (int a = firstLevel; a < endLevel; ++a) {
        const double h = altitudes[static_cast<std::size_t>(a)];
        const double weight = levelWeight(altitudes, view.computation.nrAltitudes, a);
        // The ground itself scatters nothing.
        if (a == 0) {
            for (int j = 0; j < width; ++j)
                line[j] += 0.0 * weight;
            continue;
        }
        sumOverPoints<scatteringInAir>(view, context, c, a, h, scratch);
        const double hSquared = h * h;
        for (int j = 0; j < width; ++j)
            line[j] += sum[j] / hSquared * weight;
    }
}

// Wavelengths that a batch of the computation's levels may hold, with
// `progressRecords` progress records of `sourceCount` light sources, within
// the budget for its tables and records; at least one.
int wavelengthBatchCapacity(const Computation& computation, int progressRecords, int sourceCount)
{
    const double levels = computation.nrAltitudes;
    const double doubleBytes = sizeof(double);
    // Per lane: its transmittance and scattering tables, and its terms at every
    // record for every light source.
    const double laneTableBytes =
        levels * (transmittanceKeypointCount + scatteringAngleCount) * doubleBytes;
    const double laneRecordBytes = static_cast<double>(progressRecords) * sourceCount
                                   * static_cast<double>(sizeof(WavelengthBatch::Terms));
    // Once per batch: the grids of the tables and the moments of the records.
    const double sharedBytes =
        levels * transmittanceKeypointCount * doubleBytes + (progressRecords + 2.0) * doubleBytes;
    // The tables hold whole vectors of lanes.
    auto bytesOf = [&](double lanes) {
        return std::ceil(lanes / laneGroup) * laneGroup * laneTableBytes + lanes * laneRecordBytes
               + sharedBytes;
    };
    const double laneBytes = laneTableBytes + laneRecordBytes;
    double fitting =
        laneBytes > 0.0 ? std::floor((batchBudgetBytes - sharedBytes) / laneBytes) : 1.0;
    fitting = std::clamp(fitting, 1.0, 1000.0);
    while (fitting > 1.0 && bytesOf(fitting) > batchBudgetBytes)
        fitting -= 1.0;
    const int lanes = static_cast<int>(fitting);
    const int wavelengths = std::max(computation.nrWavels, 1);
    // Batches of even size: as many as needed, no more.
    const int batches = (wavelengths + lanes - 1) / lanes;
    return (wavelengths + batches - 1) / batches;
}

}  // namespace

int progressRecordCount(int sampleCount, int period)
{
    return sampleCount > 0 ? (sampleCount - 1) / period + 1 : 0;
}

WavelengthBatch::WavelengthBatch()
    : WavelengthBatch(progressPeriod(std::thread::hardware_concurrency()))
{
}

WavelengthBatch::WavelengthBatch(int period) : period_(std::max(period, 1)) {}

void WavelengthBatch::reset(const Computation& computation, const SphericalSamplingMesh& mesh,
                            int sourceCount)
{
    const int samples = static_cast<int>(mesh.samples.size());
    const int records = pelvor::progressRecordCount(samples, period_);
    reset(wavelengthBatchCapacity(computation, records, sourceCount), sourceCount);
}

void WavelengthBatch::reset(int capacity, int sourceCount)
{
    capacity_ = std::max(capacity, 1);
    width_ = (capacity_ + laneGroup - 1) / laneGroup * laneGroup;
    sourceCount_ = sourceCount;
    clear();
}

void WavelengthBatch::clear()
{
    lanes_.clear();
    sourceTerms_.clear();
    grids_.clear();
    samplesPerTable_ = 0;
    records_ = 0;
}

void WavelengthBatch::add(const Computation& computation, const WavelengthLane& lane,
                          const std::vector<double>& sourceTerms)
{
    if (full())
        throw std::logic_error("wavelength batch is full");
    const std::size_t levels = computation.transmittance.size();
    const std::size_t width = static_cast<std::size_t>(width_);
    if (lanes_.empty()) {
        grids_ = computation.transmittance;
        for (const Function1D& table : grids_)
            samplesPerTable_ = std::max(samplesPerTable_, static_cast<int>(table.count));
        scattering_.assign(levels * scatteringAngleCount * width, 0.0);
    }
    const std::size_t samples = static_cast<std::size_t>(samplesPerTable_);
    const std::size_t levelSize = samples * width;
    if (lanes_.empty()) {
        // Zeros in the lanes that no wavelength fills; fresh memory comes zeroed
        // and is first touched when the lanes are copied in.
        transmittance_.reset(static_cast<double*>(std::calloc(levels * levelSize, sizeof(double))));
        if (!transmittance_)
            throw std::bad_alloc();
    }

    // The transmittance tables of every wavelength are sampled on the same
    // zenith angles, so one position serves every lane.
    for (std::size_t level = 0; level < levels; ++level) {
        const Function1D& table = computation.transmittance[level];
        const Function1D& grid = grids_[level];
        if (table.count != grid.count || table.xMin != grid.xMin || table.xMax != grid.xMax
            || table.range != grid.range)
            throw std::logic_error("transmittance tables of a batch differ in their grid");
    }
    const std::size_t j = lanes_.size();
    double* all = transmittance_.get();
    for (std::size_t level = 0; level < levels; ++level) {
        const std::vector<double>& values = computation.transmittance[level].values;
        double* rows = all + level * levelSize;
        for (std::size_t s = 0; s < values.size(); ++s)
            rows[s * width + j] = values[s];
        const std::vector<double>& row = computation.scatteringTable[level];
        double* phaseRow = scattering_.data() + level * scatteringAngleCount * width;
        for (std::size_t k = 0; k < static_cast<std::size_t>(scatteringAngleCount); ++k)
            phaseRow[k * width + j] = row[k];
    }
    lanes_.push_back(lane);
    sourceTerms_.insert(sourceTerms_.end(), sourceTerms.begin(),
                        sourceTerms.begin() + sourceCount_);
}

const WavelengthBatch::Terms& WavelengthBatch::progressTerms(int record, int j, int c) const
{
    const std::size_t index =
        (static_cast<std::size_t>(record) * lanes_.size() + static_cast<std::size_t>(j))
            * static_cast<std::size_t>(sourceCount_)
        + static_cast<std::size_t>(c);
    return progress_[index];
}

WavelengthBatch::ProgressMoment WavelengthBatch::progressMoment(int record, int j, int c) const
{
    const int wavelength = lanes_[static_cast<std::size_t>(j)].wavelengthIndex;
    const double done = progressDoneFraction(progressSample(record), sampleCount_, c,
                                             sourceCount_, wavelength, wavelengthCount_);
    // The batch does all its pairs at once, sample by sample: as its samples
    // are done, the run's share done goes from its first wavelength to past its
    // last.
    const double first = lanes_.front().wavelengthIndex;
    const double span = lanes_.back().wavelengthIndex + 1 - first;
    const double samplesDone = (done * wavelengthCount_ - first) / span * sampleCount_;
    return {elapsedSecondsAt(samplesDone), done};
}

double WavelengthBatch::elapsedSecondsAt(double samplesDone) const
{
    // Linear between the moments (0 samples, loop start), (r x period + 1,
    // record r) for every record r, and (every sample, loop end).
    const int k = samplesDone < 1.0
                      ? 0
                      : std::min(static_cast<int>((samplesDone - 1.0) / period_) + 1, records_);
    const double from = k == 0 ? 0.0 : (k - 1.0) * period_ + 1.0;
    const double to = k < records_ ? k * static_cast<double>(period_) + 1.0 : sampleCount_;
    const double fraction = to > from ? std::clamp((samplesDone - from) / (to - from), 0.0, 1.0)
                                      : 1.0;
    const double earlier = recordSeconds_[static_cast<std::size_t>(k)];
    const double later = recordSeconds_[static_cast<std::size_t>(k) + 1];
    return std::min(later, earlier + (later - earlier) * fraction);
}

void WavelengthBatch::integrate(const LightSourceSet& sources, Computation& computation,
                                const SphericalSamplingMesh& mesh, double wavelengthStep,
                                double startMs)
{
    const int n = static_cast<int>(mesh.samples.size());
    const int lanes = size();
    const int count = sourceCount_;
    const int period = period_;
    sampleCount_ = n;
    records_ = pelvor::progressRecordCount(n, period);
    wavelengthCount_ = computation.nrWavels;
    progress_.assign(static_cast<std::size_t>(records_) * lanes * count, Terms {0.0, 0.0, 0.0});
    recordSeconds_.assign(static_cast<std::size_t>(records_) + 2, 0.0);
    if (lanes == 0 || n < 1)
        return;

    const PointArrays points = pointArraysOf(sources);
    std::size_t maxPoints = 0;
    for (int c = 0; c < count; ++c)
        maxPoints = std::max(maxPoints, points.first[c + 1] - points.first[c]);
    const BatchView view {grids_,
                          transmittance_.get(),
                          scattering_.data(),
                          width_,
                          static_cast<std::size_t>(samplesPerTable_) * width_,
                          points,
                          sources,
                          computation};

    // Per lane and light source: Q x K x dLambda and 2Q, formed as the
    // per-wavelength kernel forms them.
    std::vector<double> scaleWithoutAirMass(static_cast<std::size_t>(lanes) * count);
    std::vector<double> doubleSourceTerm(static_cast<std::size_t>(lanes) * count);
    for (int j = 0; j < lanes; ++j)
        for (int c = 0; c < count; ++c) {
            const double q = sourceTerms_[static_cast<std::size_t>(j) * count + c];
            scaleWithoutAirMass[static_cast<std::size_t>(j) * count + c] =
                q * lanes_[j].perceptionFactor * wavelengthStep;
            doubleSourceTerm[static_cast<std::size_t>(j) * count + c] = 2.0 * q;
        }

    // The share of the run done when a sample of this batch is done.
    const double firstWavelength = lanes_.front().wavelengthIndex;
    const double batchWavelengths = lanes_.back().wavelengthIndex + 1 - firstWavelength;
    const double nrWavels = computation.nrWavels;
    const int belowCloud = computation.nrBelowCloud;
    const double cloudCover = sources.data.cloudCover;

    recordSeconds_.front() = (getTimeMs() - startMs) / 1000.0;
    // The whole team takes part, so that it keeps every worker thread for later
    // loops, but a thread takes its scratch only with its first sky sample: one
    // that gets none allocates nothing. After an allocation failure the samples
    // left are skipped.
    AllocationFailure failure;
#pragma omp parallel
    {
        Scratch scratch(0, 0);
        std::vector<Terms> terms;
        bool ready = false;

#pragma omp for schedule(dynamic, 1)
        for (int i = 0; i < n; ++i) {
            if (!ready && !failure.happened())
                failure.run([&] {
                    scratch = Scratch(width_, maxPoints);
                    terms.resize(static_cast<std::size_t>(lanes) * count);
                    ready = true;
                });
            if (failure.happened())
                continue;
            const MeshSample& direction = mesh.samples[static_cast<std::size_t>(i)];
            const SkySampleContext context = startingContext(sources, computation, direction, 0);
            const double airMass = computation.airMass.getValue(context.zenith);
            const double opacity = computation.cloudOpacity[static_cast<std::size_t>(i)];

            for (int c = 0; c < count; ++c) {
                const std::size_t begin = points.first[c];
                const std::size_t end = points.first[c + 1];
                for (std::size_t p = begin; p < end; ++p)
                    scratch.cosAzimuth[p - begin] = std::cos(context.azimuth - points.azimuth[p]);

                // Light reflected by the cloud base.
                if (opacity > negligibleShare) {
                    sumOverPoints<reflectionAtCloudBase>(view, context, c, belowCloud - 1,
                                                         sources.data.cloudBase, scratch);
                    for (int j = 0; j < lanes; ++j)
                        terms[j * count + c].first =
                            scratch.sum[j] * doubleSourceTerm[j * count + c]
                            * lanes_[j].cloudBaseFactor;
                } else {
                    for (int j = 0; j < lanes; ++j)
                        terms[j * count + c].first = 0.0;
                }
                // Light scattered by the air between the ground and the cloud base.
                integrateLevels(view, context, c, 0, belowCloud - 1, scratch);
                for (int j = 0; j < lanes; ++j)
                    terms[j * count + c].second =
                        scaleWithoutAirMass[j * count + c] * airMass * scratch.line[j];
                // Light scattered by the air above the cloud base.
                if (1.0 - opacity > negligibleShare) {
                    integrateLevels(view, context, c, belowCloud, computation.nrAltitudes - 1,
                                    scratch);
                    for (int j = 0; j < lanes; ++j)
                        terms[j * count + c].top =
                            scaleWithoutAirMass[j * count + c] * airMass * scratch.line[j];
                } else {
                    for (int j = 0; j < lanes; ++j)
                        terms[j * count + c].top = 0.0;
                }
            }

            double& radiance = computation.radiance[static_cast<std::size_t>(i)];
            for (const Terms& t : terms)
                radiance += skySampleIncrement(opacity, cloudCover, t.first, t.second, t.top);

            if (i % period == 0) {
                const int record = i / period;
                std::copy(terms.begin(), terms.end(),
                          progress_.begin() + static_cast<std::ptrdiff_t>(record) * lanes * count);
                const double elapsed = (getTimeMs() - startMs) / 1000.0;
                const double done =
                    (firstWavelength + static_cast<double>(i + 1) / n * batchWavelengths)
                    / nrWavels;
                recordSeconds_[static_cast<std::size_t>(record) + 1] = elapsed;
                const Terms last = terms.empty() ? Terms {0.0, 0.0, 0.0} : terms.back();
                failure.run([&] {
                    reportMessage(progressLine(i, n, direction.azimuth, direction.zenith,
                                               last.first, last.second, last.top, elapsed, done)
                                      .c_str(),
                                  "", statusOk, nullptr, reportToConsole);
                });
            }
        }
    }
    failure.rethrow();
    recordSeconds_.back() = (getTimeMs() - startMs) / 1000.0;
    // A sample that took long can be recorded after a later one: no share of
    // the batch counts as done before a smaller one.
    for (std::size_t k = 1; k < recordSeconds_.size(); ++k)
        recordSeconds_[k] = std::max(recordSeconds_[k], recordSeconds_[k - 1]);
}

}  // namespace pelvor
