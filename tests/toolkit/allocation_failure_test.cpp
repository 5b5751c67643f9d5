#include "toolkit/allocation_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <vector>

namespace pelvor {
namespace {

TEST(AllocationFailureTest, CarriesABadAllocOutOfAParallelLoop)
{
    // One iteration of a parallel loop cannot get its memory; the loop ends
    // normally, every other iteration has run, and the failure is thrown after it.
    struct Case {
        const char* name;
        int failing;  // the iteration that fails; -1 for none
    };
    const Case cases[] = {{"no failure", -1}, {"the first iteration", 0}, {"a middle one", 37}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AllocationFailure failure;
        std::vector<int> done(100, 0);
#pragma omp parallel for num_threads(4) schedule(dynamic, 1)
        for (int i = 0; i < 100; ++i)
            failure.run([&] {
                if (i == c.failing)
                    throw std::bad_alloc();
                done[static_cast<std::size_t>(i)] = 1;
            });
        const long expected = c.failing < 0 ? 100 : 99;
        EXPECT_EQ(std::count(done.begin(), done.end(), 1), expected);
        EXPECT_EQ(failure.happened(), c.failing >= 0);
        if (c.failing < 0)
            EXPECT_NO_THROW(failure.rethrow());
        else
            EXPECT_THROW(failure.rethrow(), std::bad_alloc);
    }
}

}  // namespace
}  // namespace pelvor
