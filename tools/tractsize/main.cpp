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
    // A console redirected into a file past the file-size limit fails to be
    // written instead of ending the program, and is reported at the end.
    ignoreFileSizeSignal();
    if (argc != 2) {
        std::cout << "Usage: tractsize <filename.cty>\n";
        pauseForKey();
        reportConsoleWriteFailure();
        return 1;
    }
    ReadCity(mesto, argv[1]);
    Tractsize(mesto);
    pauseForKey();
    reportConsoleWriteFailure();
    return 0;
}
