// What a node type's Parameters method fills: its declarations in order.
#pragma once

#include "kx/host.hpp"

#include <optional>
#include <string>
#include <vector>

struct KtList {
    std::string type_name;  // for messages
    std::vector<kx::ParamDecl> decls;
    std::optional<kx::WorkMeasure> work;
};

namespace kx::detail {

// Appends a declaration; a null list, a missing name or a name declared
// already is reported and ignored.
void declare(KtList* list, const char* name, ParamType type, Value default_value);

// The optional descriptions of a declared parameter and of the node's work.
// Each is reported and ignored when it names no declared parameter (or one
// of a type it does not fit), or says again what was said already.
void describe(KtList* list, const char* name, const char* text, const char* range);
void limit(KtList* list, const char* name, double min, double max, const char* why);
void measureWork(KtList* list, const char* unit, int count, const char* const* factors);

}  // namespace kx::detail
