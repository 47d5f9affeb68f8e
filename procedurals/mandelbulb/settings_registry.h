// The settings records of the nodes being expanded, found again from the
// node the host passes to every procedural method. Safe for concurrent use:
// a host may set up and expand several nodes at once.
#pragma once

#include "settings.h"

#include <memory>

// Makes `settings` the record of `node`, replacing any earlier one. An
// expansion still holding the earlier record keeps it until it ends.
// Throws std::bad_alloc when the registry cannot grow.
void storeSettings(const KtNode* node, std::shared_ptr<Settings> settings);

// The record of `node`, or null when it has none.
std::shared_ptr<Settings> findSettings(const KtNode* node);

// Drops the record of `node`; nothing happens when it has none.
void releaseSettings(const KtNode* node);
