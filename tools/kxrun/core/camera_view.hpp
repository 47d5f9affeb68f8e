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
    float fov = 0.0f;        // degrees of a perspective camera; 0: orthographic
};

// AZIMUTH,ELEVATION[,ZOOM[,FOV]] as floats, the elevation from -90 to 90,
// the zoom above 0 and the field of view 0 or above (its upper bound is the
// preview's); null for anything else.
std::optional<CameraView> viewFromText(const std::string& text);

// The text viewFromText reads back to the same view: "40,28,1", with
// ",FOV" after it for a perspective camera.
std::string viewText(const CameraView& view);

}  // namespace kxrun
