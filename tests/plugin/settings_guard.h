// Tests that call the sampler directly set the settings record by hand;
// this puts the record back as it was when the test ends.
#pragma once

#include "settings.h"

class SettingsGuard {
public:
    SettingsGuard()
        : gridsize_(UI_gridsize),
          max_iter_(UI_max_iter),
          power_(UI_power),
          spheremult_(UI_spheremult),
          orbitthresh_(UI_orbitthresh),
          chunks_(UI_chunks),
          threads_(UI_threads),
          julia_(UI_julia),
          cval_(UI_Cval),
          step_size_(UI_step_size),
          counter_(G_counter.load())
    {
    }
    ~SettingsGuard()
    {
        UI_gridsize = gridsize_;
        UI_max_iter = max_iter_;
        UI_power = power_;
        UI_spheremult = spheremult_;
        UI_orbitthresh = orbitthresh_;
        UI_chunks = chunks_;
        UI_threads = threads_;
        UI_julia = julia_;
        UI_Cval = cval_;
        UI_step_size = step_size_;
        G_counter = counter_;
    }
    SettingsGuard(const SettingsGuard&) = delete;
    SettingsGuard& operator=(const SettingsGuard&) = delete;

private:
    int32_t gridsize_, max_iter_;
    float power_, spheremult_, orbitthresh_;
    int32_t chunks_, threads_;
    bool julia_;
    KtVector cval_;
    float step_size_;
    int64_t counter_;
};
