// Runs a converter over a scratch folder of legacy files and compares every
// document it writes with the expected bytes.
#pragma once

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelvor::test {

struct Conversion {
    std::string input;     // file name in the working folder
    std::string content;   // legacy file
    std::string expected;  // document written to input + ".xml"
};

inline void expectConversions(const std::string& program, const std::vector<Conversion>& cases)
{
    ScratchDir dir(program);
    for (const Conversion& c : cases)
        writeText(dir / c.input, c.content);
    const ProgramRun run = runProgram(program, "", dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    for (const Conversion& c : cases)
        EXPECT_EQ(readText(dir / (c.input + ".xml")), c.expected) << c.input;
}

}  // namespace pelvor::test
