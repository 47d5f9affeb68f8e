#include "param_list.hpp"

#include "report.hpp"

#include <algorithm>
#include <utility>

namespace kx::detail {

void declare(KtList* list, const char* name, ParamType type, Value default_value)
{
    const std::string what = std::string("cannot declare ") + typeName(type) + " parameter ";
    if (list == nullptr) {
        report(what + (name ? quoted(name) : "(no name)") + ": no parameter list given");
        return;
    }
    if (name == nullptr || *name == '\0') {
        report(what + "of node type " + quoted(list->type_name) + ": it has no name");
        return;
    }
    const bool taken = std::any_of(list->decls.begin(), list->decls.end(),
                                   [name](const ParamDecl& d) { return d.name == name; });
    if (taken) {
        report(what + quoted(name) + " of node type " + quoted(list->type_name) +
               ": the name is declared already; the first declaration stays");
        return;
    }
    list->decls.push_back({name, type, std::move(default_value)});
}

}  // namespace kx::detail
