/*
 * Runs two platform setup calls, then the driver with the command-line arguments, and exits with
 * 0.
 */
#include "model/driver.h"
#include "toolkit/platform.h"

int main(int argc, char** argv)
{
    pelvor::ignoreFileSizeSignal();
    pelvor::seedFromTimer();
    pelvor::runDriver(argc, argv);
    return 0;
}
