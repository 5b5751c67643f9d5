// An allocation failure inside the body of a parallel region. No exception may
// leave such a body (the program would end at once), so a body that allocates
// runs through `run`, which notes a std::bad_alloc instead of letting it go;
// the thread that carries on after the region calls `rethrow`, which throws it
// again, so that the failure reaches the caller like any other.
#pragma once

#include <atomic>
#include <new>

namespace pelvor {

class AllocationFailure {
public:
    // Runs `body`, noting a std::bad_alloc that it throws. Any other exception
    // ends the program, as it would in a parallel region without this.
    template <typename Body>
    void run(Body&& body) noexcept
    {
        try {
            body();
        } catch (const std::bad_alloc&) {
            failed_.store(true, std::memory_order_relaxed);
        }
    }

    // Whether a body has failed so far; the others may skip their work.
    bool happened() const noexcept { return failed_.load(std::memory_order_relaxed); }

    // Throws std::bad_alloc when a body failed. Called after the region.
    void rethrow() const
    {
        if (happened())
            throw std::bad_alloc();
    }

private:
    std::atomic<bool> failed_ {false};
};

}  // namespace pelvor
