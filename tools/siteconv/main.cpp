// siteconv: converts every legacy light-source file of the working folder into
// a light-source document.
#include "siteconv/siteconv.h"

#include "common/batch_driver.h"

int main()
{
    return pelvor::tools::runFolderBatch(pelvor::tools::Convert);
}
