// Standard output for texts that several threads write at once: each text
// goes out in one write so that texts interleave whole, never character by
// character.
#pragma once

#include <string>

void writeText(const std::string& text, bool flush = false);
