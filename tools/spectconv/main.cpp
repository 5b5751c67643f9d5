// spectconv: converts every legacy spectrum file of the working folder into a
// tabulated-function document.
#include "spectconv/spectconv.h"

#include "common/batch_driver.h"

int main()
{
    return pelvor::tools::runFolderBatch(pelvor::tools::Convert);
}
