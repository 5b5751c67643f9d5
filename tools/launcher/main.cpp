// Vandel: starts the graphical front end "Vandel.jar" and ends at once.
#include "common/platform.h"

int main()
{
    pelvor::tools::openWithDesktop("Vandel.jar");
    return 0;
}
