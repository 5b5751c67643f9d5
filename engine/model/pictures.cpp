#include "model/pictures.h"

#include "model/cloud_field.h"
#include "model/cloud_views.h"
#include "model/configuration.h"
#include "model/picture_file.h"
#include "model/run_records.h"
#include "model/sky_maps.h"
#include "toolkit/report.h"
#include "toolkit/sky_mesh.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace pelvor {

namespace {

constexpr double overcastCover = 0.95;   // from this cover on the field has no clouds to show
constexpr std::int32_t fineMeshRings = 170;
constexpr double fineMeshMaxZenith = 85.0;  // degrees
constexpr double imagePlaneDistance = 2.5;  // picture widths ahead of the eye

// The pictures, in the order in which they are drawn.
constexpr const char* radianceMapFile = "output.png";
constexpr const char* opacityMapFile = "cloud_field_1.png";
constexpr const char* fineOpacityMapFile = "cloud_field_2.png";
constexpr const char* westViewFile = "cloud_field_3.png";
constexpr const char* northViewFile = "cloud_field_4.png";
constexpr const char* topViewFile = "cloud_field_5.png";

// Announces a picture on the console and in the log.
void announce(const char* fileName, FILE* log)
{
    reportMessage(format(" [%s]...", fileName), "", statusOk, log, reportToBoth);
}

// Keeps the first failure: 0 for a picture written, else its report's code.
void noteWrite(bool written, const char* fileName, FILE* log, Status& status)
{
    if (written)
        return;
    const Status failure = reportCannotCreate(fileName, log);
    if (status == statusOk)
        status = failure;
}

// An eye at `position` looking at `target`, both in km in the field frame.
CameraView cameraLookingAt(const Vector3& position, const Vector3& target)
{
    return CameraView {imagePlaneDistance, position, (target - position).normalized(), 0, 255};
}

// The cloud pictures 2 to 5 of a field that is not overcast.
void drawCloudDetail(const CloudField& field, const CloudParameters& layer, FILE* log,
                     Status& status)
{
    {
        SphericalSamplingMesh fineMesh;
        fineMesh.build(fineMeshRings, fineMeshMaxZenith);
        if (!fineMesh.triangles.empty()) {
            announce(fineOpacityMapFile, log);
            noteWrite(renderSkyMap(fineMesh, field.sampleOpacity(fineMesh), fineOpacityMapFile,
                                   true),
                      fineOpacityMapFile, log, status);
        }
    }  // the finer mesh and its opacities are freed here

    const double r = layer.fieldRadius;
    const double base = layer.baseAltitude;
    const double top = layer.topAltitude;

    // An eye far below and west of the field, looking east and slightly up at the layer.
    announce(westViewFile, log);
    const CameraView westEye =
        cameraLookingAt(Vector3(-2.5 * r, 0.0, -0.5 * r), Vector3(0.5 * r, 0.0, top));
    noteWrite(writePicture(westViewFile, renderImage(westEye, field)), westViewFile, log, status);

    // An eye far north and high above, looking down at the middle of the layer.
    announce(northViewFile, log);
    const CameraView northEye =
        cameraLookingAt(Vector3(0.0, 6.0 * r, 1.85 * r), Vector3(0.0, 0.0, (base + top) / 2.0));
    noteWrite(writePicture(northViewFile, renderImage(northEye, field)), northViewFile, log,
              status);

    announce(topViewFile, log);
    noteWrite(writePicture(topViewFile, field.renderTopView()), topViewFile, log, status);
}

}  // namespace

Status drawPictures(const Configuration& configuration, const Computation& computation, FILE* log)
{
    if (!computation.mesh)
        throw std::invalid_argument("drawPictures: the computation holds no sky mesh");
    const SphericalSamplingMesh& mesh = *computation.mesh;

    Status status = statusOk;
    announce(radianceMapFile, log);
    noteWrite(renderSkyMap(mesh, computation.radiance, radianceMapFile, false), radianceMapFile,
              log, status);

    if (!configuration.visualizeCloudField || !computation.cloudField)
        return status;
    announce(opacityMapFile, log);
    noteWrite(renderSkyMap(mesh, computation.cloudOpacity, opacityMapFile, true), opacityMapFile,
              log, status);

    const CloudField& field = *computation.cloudField;
    if (field.coverReached < overcastCover)
        drawCloudDetail(field, computation.cloudParameters, log, status);
    return status;
}

}  // namespace pelvor
