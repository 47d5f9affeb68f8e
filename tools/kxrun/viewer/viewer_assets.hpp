// The viewer's page template and script, embedded at build time from
// page.html and viewer.js by embed_text.cmake.
#pragma once

#include <cstddef>
#include <string_view>

extern const unsigned char kViewerPageTemplate[];
extern const std::size_t kViewerPageTemplateSize;
extern const unsigned char kViewerScript[];
extern const std::size_t kViewerScriptSize;

namespace kxrun {

inline std::string_view viewerPageTemplate()
{
    return {reinterpret_cast<const char*>(kViewerPageTemplate), kViewerPageTemplateSize};
}

inline std::string_view viewerScript()
{
    return {reinterpret_cast<const char*>(kViewerScript), kViewerScriptSize};
}

}  // namespace kxrun
