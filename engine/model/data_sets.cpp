#include "model/data_sets.h"

#include "model/configuration.h"
#include "model/run_records.h"

namespace pelvor {

namespace {

// Where each kind of data set comes from and where it goes.
struct DataSetRoute {
    std::int32_t kind;
    Function1D Configuration::*from;
    Function1D MandatoryData::*to;
};

constexpr DataSetRoute dataSetRoutes[] = {
    {dataSetAsymmetry, &Configuration::asymParameter, &MandatoryData::asymmetry},
    {dataSetAlbedo, &Configuration::singleScatteringAlbedo, &MandatoryData::albedo},
    {dataSetCloudReflectance, &Configuration::cloudReflectance, &MandatoryData::cloudReflectance},
    {dataSetMasking, &Configuration::masking, &MandatoryData::masking},
};

}  // namespace

Status readMandatoryFile(const Configuration& configuration, LightSourceSet& set, FILE* log,
                         std::int32_t kind)
{
    Profiler::SegmentTracker segment(7);

    for (const DataSetRoute& route : dataSetRoutes) {
        if (route.kind == kind) {
            set.data.*route.to = configuration.*route.from;
            return statusOk;
        }
    }
    // Every other kind is refused, the unused kinds 3 and 5 included.
    return reportRefusal(
        log, format("The method readMandatoryFile() called with incorrect mandatory parameter %d",
                    kind));
}

}  // namespace pelvor
