// Where the preview's camera looks from: given by --view, and recorded in
// a preview so that --from aims the same way.
#pragma once

#include <optional>
#include <string>

namespace kxrun {

struct CameraView {
    float azimuth = 0.0f;    // degrees about the vertical axis, from +x
    float elevation = 0.0f;  // degrees above the horizon
    float zoom = 1.0f;       // above 1 magnifies
};

// AZIMUTH,ELEVATION[,ZOOM] as floats, the elevation from -90 to 90 and the
// zoom above 0; null for anything else.
std::optional<CameraView> viewFromText(const std::string& text);

// The text viewFromText reads back to the same view: "40,28,1".
std::string viewText(const CameraView& view);

}  // namespace kxrun
