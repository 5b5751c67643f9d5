// tractsize: prints the vertex count and the area of one legacy town outline.
#include "tractsize/tractsize.h"

#include "common/platform.h"

#include <iostream>

namespace {

pelvor::tools::City mesto[1];

}  // namespace

int main(int argc, char** argv)
{
    using namespace pelvor::tools;
    if (argc != 2) {
        std::cout << "Usage: tractsize <filename.cty>\n";
        pauseForKey();
        return 1;
    }
    ReadCity(mesto, argv[1]);
    Tractsize(mesto);
    pauseForKey();
    return 0;
}
