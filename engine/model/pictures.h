// The picture step at the end of a successful run: the sky map of the results
// and, when the configuration asks for it, the pictures of the cloud field.
#pragma once

#include "toolkit/report.h"

#include <cstdio>

namespace pelvor {

struct Configuration;
struct Computation;

// Draws, in this order and each after its announcement on the console and in
// `log`: "output.png", the map of the computation's radiance; when the
// configuration's `visualizeCloudField` is set and a cloud field exists,
// "cloud_field_1.png", the map of the cloud opacity per sky sample; and when
// the field's cover reached is also below 0.95, "cloud_field_2.png" (the
// opacity on a finer mesh of 170 rings, freed at once), the two camera views
// "cloud_field_3.png" and "cloud_field_4.png" and the top view
// "cloud_field_5.png". A picture that cannot be written whole is reported as a
// file that cannot be created and the next one is drawn all the same; returns
// 0, or the code of the first such report (-7 with a log open).
// The computation must hold its mesh and one radiance per sky sample.
Status drawPictures(const Configuration& configuration, const Computation& computation,
                    FILE* log);

}  // namespace pelvor
