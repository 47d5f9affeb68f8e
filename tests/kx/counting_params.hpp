// The parameters of the test procedural "counting": shared by the plug-in
// that declares them and the tests that check what the host made of them.
#pragma once

#include "kx.h"

#include <cstdint>

namespace counting {

// How many nodes the procedural expands into (a negative count is passed on
// as it is, to see how the host takes it).
constexpr const char* kCount = "count";
constexpr std::int32_t kCountDefault = 4;
// Every index i with (i + 1) a multiple of this gives no node; 0: none.
constexpr const char* kNullEvery = "null_every";
constexpr std::int32_t kNullEveryDefault = 0;
// ProceduralInit answers failure.
constexpr const char* kFailInit = "fail_init";
constexpr bool kFailInitDefault = false;
// Point k of node i is origin + (k * spacing, i, 0).
constexpr const char* kOrigin = "origin";
constexpr KtVector kOriginDefault = {1.0f, 2.0f, 3.0f};
constexpr const char* kSpacing = "spacing";
constexpr float kSpacingDefault = 0.25f;
// A way to fail on purpose (a Fault), to see what the host records.
constexpr const char* kFault = "fault";
constexpr std::int32_t kFaultDefault = 0;

enum Fault : std::int32_t {
    kNoFault = 0,
    kThrowInInit,
    kThrowInNumNodes,
    kThrowInCleanup,
    kThrowInGetNode,
    kGetUnknownParam,    // a refused host call on the expanding thread
    kWorkerReturnsOne,   // a plug-in thread reports failure
    kWorkerRefusedCall,  // a refused host call on a plug-in thread
    kArrayTooLarge,      // an allocation failure in the host
};

}  // namespace counting
