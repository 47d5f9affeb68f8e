/*
 * Fills a KtList with a node type's parameter declarations and with what is said about them.
 * declare appends; describe and limit find an earlier declaration by name and add to it, and
 * measureWork names int parameters as factors, so a parameter must be declared before the others
 * mention it. A refused call is reported and leaves the list as it was.
 */
#include "param_list.hpp"

#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kx::detail {

void declare(KtList* list, const char* name, ParamType type, Value default_value)
{
    const std::string what = std::string("cannot declare ") + typeName(type) + " parameter ";
    // This test comes first because the messages further down read list->type_name.
    if (list == nullptr) {
        report(what + (name ? quoted(name) : "(no name)") + ": no parameter list given");
        return;
    }
    if (name == nullptr || *name == '\0') {
        report(what + "of node type " + quoted(list->type_name) + ": it has no name");
        return;
    }
    // Names stay unique within the list: describedDecl stops at the first match, so a second
    // declaration could not be reached by name.
    const bool taken = std::any_of(list->decls.begin(), list->decls.end(),
                                   [name](const ParamDecl& d) { return d.name == name; });
    if (taken) {
        report(what + quoted(name) + " of node type " + quoted(list->type_name) +
               ": the name is declared already; the first declaration stays");
        return;
    }
    // The default is not compared with `type` here. The Node constructor replaces a default of
    // another type by zero: an Int declared with 0.5f starts at 0.
    list->decls.push_back({name, type, std::move(default_value)});
}

namespace {

// The declaration `name` describes, or null after reporting why not.
ParamDecl* describedDecl(KtList* list, const char* name, const char* what)
{
    if (list == nullptr) {
        report(std::string("cannot set the ") + what + " of parameter " +
               (name ? quoted(name) : "(no name)") + ": no parameter list given");
        return nullptr;
    }
    const std::string of = std::string("cannot set the ") + what + " of parameter ";
    if (name == nullptr) {
        report(of + "(no name) of node type " + quoted(list->type_name));
        return nullptr;
    }
    // The result points into list->decls and holds only until the next declare, whose push_back
    // may move the elements.
    for (ParamDecl& d : list->decls)
        if (d.name == name)
            return &d;
    report(of + quoted(name) + " of node type " + quoted(list->type_name) +
           ": no parameter of that name is declared (declare it first)");
    return nullptr;
}

void refuse(const char* what, const ParamDecl& d, const KtList& list, const std::string& why)
{
    report(std::string("cannot set the ") + what + " of parameter " + quoted(d.name) +
           " of node type " + quoted(list.type_name) + ": " + why);
}

}  // namespace

void describe(KtList* list, const char* name, const char* text, const char* range)
{
    ParamDecl* d = describedDecl(list, name, "description");
    if (d == nullptr)
        return;
    if (text == nullptr || *text == '\0') {
        refuse("description", *d, *list, "no text given");
        return;
    }
    // An empty description marks a parameter not described yet, which is why empty text is refused
    // above.
    if (!d->description.empty()) {
        refuse("description", *d, *list, "it is described already; the first description stays");
        return;
    }
    d->description = text;
    d->range = range != nullptr ? range : "";
}

void limit(KtList* list, const char* name, double min, double max, const char* why)
{
    ParamDecl* d = describedDecl(list, name, "limits");
    if (d == nullptr)
        return;
    if (d->type != ParamType::Int && d->type != ParamType::Float) {
        refuse("limits", *d, *list,
               std::string("it is a ") + typeName(d->type) +
                   "; only int and float parameters have limits");
        return;
    }
    // NaN needs its own test, since min > max is false when either is NaN. Equal limits pass, and
    // so do infinite ones.
    if (std::isnan(min) || std::isnan(max) || min > max) {
        refuse("limits", *d, *list, "the lower limit must not be above the upper one");
        return;
    }
    if (d->limits) {
        refuse("limits", *d, *list, "it has limits already; the first ones stay");
        return;
    }
    // Limits are doubles for both types; a double holds every 32-bit integer exactly, so int
    // limits lose nothing.
    d->limits = ParamLimits{min, max, why != nullptr ? why : ""};
}

void measureWork(KtList* list, const char* unit, int count, const char* const* factors)
{
    if (list == nullptr) {
        report("cannot measure a node type's work: no parameter list given");
        return;
    }
    const std::string of = "cannot measure the work of node type " + quoted(list->type_name);
    if (unit == nullptr || *unit == '\0' || count <= 0 || factors == nullptr) {
        report(of + ": it needs a unit and at least one factor");
        return;
    }
    if (list->work) {
        report(of + ": it is measured already; the first measure stays");
        return;
    }
    // Built aside and stored only once every factor has passed: if the third of three is refused,
    // list->work is still empty and a later call can succeed.
    WorkMeasure work{unit, {}};
    for (int i = 0; i < count; ++i) {
        const char* f = factors[i];
        // The null test must come before the comparison, as comparing a std::string with a null
        // pointer is undefined. A null factor thus matches nothing and is refused below.
        const auto d =
            std::find_if(list->decls.begin(), list->decls.end(),
                         [f](const ParamDecl& p) { return f != nullptr && p.name == f; });
        if (d == list->decls.end() || d->type != ParamType::Int) {
            report(of + ": factor " + (f ? quoted(f) : "(no name)") +
                   " is no declared int parameter");
            return;
        }
        work.factors.push_back(f);
    }
    list->work = std::move(work);
}

}  // namespace kx::detail
