// The slabs of a surface handed to their reader one at a time, in order,
// each while the next is being built.
#pragma once

#include "slab_surface.hpp"

#include <tbb/task_group.h>

#include <functional>
#include <memory>

namespace kxrun::surface {

// The slabs handed to the caller one at a time, in order, each while the
// next one's level set is built: writing a slab's mesh and points overlaps
// the work on the next.
class SlabVisits {
public:
    explicit SlabVisits(const std::function<void(const SurfaceSlab&)>& visit) : visit_(visit) {}
    SlabVisits(const SlabVisits&) = delete;
    SlabVisits& operator=(const SlabVisits&) = delete;

    // Waits for the visit of the slab before, rethrowing what it threw.
    void waitForLast()
    {
        running_.wait();
        current_.reset();
    }

    // Starts the visit of this one, once the last is over.
    void start(std::unique_ptr<SurfaceSlab> slab)
    {
        waitForLast();
        current_ = std::move(slab);
        running_.run([this] { visit_(*current_); });
    }

    // Work that failed before finish() still waits for the visit under way.
    ~SlabVisits()
    {
        try {
            running_.cancel();
            running_.wait();
        } catch (...) {  // the failure on its way out is the one reported
        }
    }

private:
    const std::function<void(const SurfaceSlab&)>& visit_;
    tbb::task_group running_;
    std::unique_ptr<SurfaceSlab> current_;
};

}  // namespace kxrun::surface
