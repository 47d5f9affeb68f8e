// Standard output for texts that several threads write at once: each text
// goes out in one write so that texts interleave whole, never character by
// character.
#pragma once

#include <string>

void writeText(const std::string& text, bool flush = false);

// Holds the standard output stream for the object's life, so that the texts
// this thread writes meanwhile take the stream's lock once between them
// rather than each (its lock is recursive). With many chunks expanded at
// once, handing that lock from thread to thread for every text cost more
// than writing the texts. Nothing may wait for another thread's text while
// it is held.
class TextLock {
public:
    TextLock();
    ~TextLock();
    TextLock(const TextLock&) = delete;
    TextLock& operator=(const TextLock&) = delete;
};
