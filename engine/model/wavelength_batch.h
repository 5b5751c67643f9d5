// The single-scattering kernel for several wavelengths at once. The geometry
// of a contribution (the emission angle, the emission, the scattering angle and
// the positions in the transmittance and phase tables) does not depend on the
// wavelength; only the tables' values do. A batch holds the tables of several
// wavelengths side by side, takes the geometry of every level and point source
// once per sky sample and carries one running sum per wavelength and light
// source. Each sum is formed with the operations, and in the order, of the
// per-wavelength kernel (scattering_kernel.h), so both give the same bits; the
// sums reach `radiance` in wavelength order, then light-source order.
//
// The tables are filled on the main thread; integrate runs one parallel loop
// over the sky samples that reads them and writes only each sample's own
// radiance and progress record.
#pragma once

#include "toolkit/function1d.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

namespace pelvor {

struct LightSourceSet;
struct Computation;
class SphericalSamplingMesh;

// Per-wavelength factors of a batch lane.
struct WavelengthLane {
    int wavelengthIndex = 0;       // w
    double cloudBaseFactor = 0.0;  // C = R dLambda K / pi / Hc^2
    double perceptionFactor = 0.0; // K
};

class WavelengthBatch {
public:
    // A batch that takes a progress record every progressPeriod samples, the
    // period of this machine's hardware threads.
    WavelengthBatch();
    // A batch that takes a progress record every `period` sky samples.
    explicit WavelengthBatch(int period);

    // Room for as many of the computation's wavelengths as the batch's budget
    // of 128 MiB holds: their tables at the computation's levels and their
    // progress records over the sky samples of `mesh` for `sourceCount` light
    // sources; at least one. Empties the batch.
    void reset(const Computation& computation, const SphericalSamplingMesh& mesh, int sourceCount);
    // Room for `capacity` wavelengths with `sourceCount` light sources; empties the batch.
    void reset(int capacity, int sourceCount);
    // Empties the batch and keeps its room.
    void clear();

    int capacity() const { return capacity_; }

    // Copies the computation's current scattering and transmittance tables into
    // the next lane, with the lane's factors and the source term Q of every
    // light source (band-averaged spectrum x normalisation). The batch must not
    // be full.
    void add(const Computation& computation, const WavelengthLane& lane,
             const std::vector<double>& sourceTerms);

    int size() const { return static_cast<int>(lanes_.size()); }
    bool full() const { return size() == capacity_; }

    // Adds every lane's terms to the radiance of every sky sample of `mesh`,
    // fills one progress record per progress period and writes a
    // progress line to the console for each. `startMs` is the start of the
    // integration on getTimeMs's clock, `wavelengthStep` dLambda in nm. The
    // budget holds for the mesh that sized the batch.
    void integrate(const LightSourceSet& sources, Computation& computation,
                   const SphericalSamplingMesh& mesh, double wavelengthStep, double startMs);

    // The progress records of the last integrate: record r was taken at sky
    // sample progressSample(r).
    int progressRecordCount() const { return records_; }
    int progressSample(int record) const { return record * period_; }

    // The three terms of pair (lane j, light source c) at a record's sample.
    struct Terms {
        double first;   // cloud-base term
        double second;  // term below the clouds
        double top;     // term above the cloud base
    };
    const Terms& progressTerms(int record, int j, int c) const;

    // When the per-wavelength integration writes the progress line of a
    // record's sample for pair (lane j, light source c): the share of the run
    // done there, as that integration counts it, and the seconds since the
    // integration started at which this batch had done the same share, read
    // between the moments its records were taken.
    struct ProgressMoment {
        double elapsedSeconds;
        double doneFraction;
    };
    ProgressMoment progressMoment(int record, int j, int c) const;

private:
    // Seconds since the integration started at which `samplesDone` of the
    // batch's sky samples were done.
    double elapsedSecondsAt(double samplesDone) const;

    int capacity_ = 0;
    int width_ = 0;  // lanes of the tables, capacity rounded up to a whole vector
    int sourceCount_ = 0;
    int samplesPerTable_ = 0;
    int sampleCount_ = 0;      // sky samples of the last integrate
    int period_ = 1;           // samples between two progress records
    int records_ = 0;          // progress records of the last integrate
    int wavelengthCount_ = 1;  // wavelengths of the run
    std::vector<WavelengthLane> lanes_;
    std::vector<double> sourceTerms_;        // [lane][source]
    std::vector<Function1D> grids_;          // per level, the first lane's table: its grid
    struct FreeMemory {
        void operator()(double* memory) const { std::free(memory); }
    };
    std::unique_ptr<double[], FreeMemory> transmittance_;  // [level][table sample][lane]
    std::vector<double> scattering_;         // [level][scattering angle][lane]
    std::vector<Terms> progress_;            // [record][lane][source]
    // Seconds since the integration started: when the loop began, when each
    // record was taken, when the loop ended; never decreasing once it ended.
    std::vector<double> recordSeconds_;
};

// Progress records of a loop over `sampleCount` sky samples that takes one
// every `period` samples from the first.
int progressRecordCount(int sampleCount, int period);

}  // namespace pelvor
