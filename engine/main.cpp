#include "model/driver.h"

int main(int argc, char** argv)
{
    pelvor::seedFromTimer();
    pelvor::runDriver(argc, argv);
    return 0;
}
