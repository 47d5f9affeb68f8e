// What a node type's Parameters method fills: its declarations in order.
#pragma once

#include "kx/host.hpp"

#include <string>
#include <vector>

struct KtList {
    std::string type_name;  // for messages
    std::vector<kx::ParamDecl> decls;
};

namespace kx::detail {

// Appends a declaration; a null list, a missing name or a name declared
// already is reported and ignored.
void declare(KtList* list, const char* name, ParamType type, Value default_value);

}  // namespace kx::detail
