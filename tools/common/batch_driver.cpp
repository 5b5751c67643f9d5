#include "common/batch_driver.h"

#include "common/platform.h"

#include <cstdio>
#include <iostream>

namespace pelvor::tools {

namespace {

// The part after the last '.', or the whole name when it holds none.
std::string extensionOf(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The output while it is written: a cut output never takes the place of an old one.
std::string temporaryNameOf(const std::string& outputName)
{
    return outputName + ".tmp";
}

void reportReadFailure(const std::string& inputName)
{
    std::cout << "----------- Error read from " << inputName;
}

void reportWriteFailure(const std::string& outputName)
{
    std::cout << "----------- Error write to " << outputName;
}

}  // namespace

int runFolderBatch(ConvertFunction convert)
{
    // The listing is taken before any conversion: outputs of this run stay out of it.
    for (const std::string& name : get_all_files_names_within_folder(".")) {
        if (extensionOf(name) == "exe")
            continue;
        const std::string outputName = name + ".xml";
        std::cout << name << " ---> " << outputName << '\n';
        convert(name, outputName);
    }
    std::cout << std::flush;
    return 0;
}

bool openConversion(const std::string& inputName, const std::string& outputName,
                    std::ifstream& input, std::ofstream& output)
{
    input.open(inputName);
    if (!input) {
        reportReadFailure(inputName);
        return false;
    }
    output.open(temporaryNameOf(outputName), std::ios::out | std::ios::trunc);
    if (!output) {
        reportWriteFailure(outputName);
        return false;
    }
    return true;
}

bool finishConversion(const std::ifstream& input, const std::string& inputName,
                      std::ofstream& output, const std::string& outputName)
{
    output.close();
    const std::string temporaryName = temporaryNameOf(outputName);
    const bool inputWhole = !input.bad();
    if (inputWhole && !output.fail()
        && std::rename(temporaryName.c_str(), outputName.c_str()) == 0)
        return true;
    std::remove(temporaryName.c_str());
    if (inputWhole)
        reportWriteFailure(outputName);
    else
        reportReadFailure(inputName);
    return false;
}

}  // namespace pelvor::tools
