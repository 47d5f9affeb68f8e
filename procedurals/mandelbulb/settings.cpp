/*
 * Defines zero-initialised globals, which are separate objects from the like-named members of each
 * Settings record.
 */
#include "settings.h"

int32_t UI_gridsize = 0;
int32_t UI_max_iter = 0;
float UI_power = 0.0f;
float UI_spheremult = 0.0f;
float UI_orbitthresh = 0.0f;
int32_t UI_chunks = 0;
int32_t UI_threads = 0;
bool UI_julia = false;
KtVector UI_Cval = {0.0f, 0.0f, 0.0f};
float UI_step_size = 0.0f;

std::atomic<int64_t> G_counter{0};
