// The processor time the whole process has used, on every thread.
#pragma once

namespace kx::detail {

// In seconds since the process began; 0 where the system cannot tell.
double processCpuSeconds() noexcept;

}  // namespace kx::detail
