// Reads back what a viewer page embeds: the scene's JSON fields, base64
// payloads and the positions decoded from their 16-bit steps. Just enough
// JSON for the page's own flat record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace viewer_test {

// The text of the <script id="scene"> element; empty if there is none.
std::string sceneJson(const std::string& page);

// The raw text of a field's value (a number, an array or a quoted string
// without its quotes); empty if the field is missing.
std::string field(const std::string& json, const std::string& name);

// The numbers of an array value such as "[1,2.5,[3,4]]", nesting flattened.
std::vector<double> numbers(const std::string& value);

std::vector<std::uint8_t> decodeBase64(const std::string& text);

// How many times `needle` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle);

}  // namespace viewer_test
