/*
 * The details text of the project window: what the markup box under the
 * project view says about the selected item or category.
 *
 * The box is the project's details box (a "markup" box, not owned); every
 * text is rebuilt from the item on each selection, so nothing here keeps
 * state. A clicked "showparents" link comes back to the project as
 * "linkaction" (project_browser.cpp). Main thread only.
 */
#include "projects/project_internal.h"

#include <cstdio>
#include <string>

#include "kivo/kivo.h"

namespace kivo_project_details {
namespace {

t_symbol *S(const char *s) { return gensym(s); }

std::string escaped(t_object *box, const char *text) {
    char *out = nullptr;
    object_method(box, S("escapedtext"), text ? text : "", &out);
    std::string s(out ? out : (text ? text : ""));
    if (out) sysmem_freeptr(out);
    return s;
}

std::string item_text(t_project *x, t_object *box, t_project_dataspec *spec) {
    std::string t = "<b>" + escaped(box, spec->name->name) + "</b><br />";
    t += std::string("Kind: <i>") + (spec->kind ? spec->kind->name : "") + "</i><br />";
    if (spec->missing) {
        t += "Path: <i><b>missing</b></i><br />";
    } else {
        char name[KIVO_PATH_MAX], full[KIVO_PATH_MAX] = "", boot[KIVO_PATH_MAX] = "";
        short folder = 0;
        long locality = spec->local;
        if (project_locate_dataspec(x, spec, name, &folder, &locality) == 0 && folder != kProjectEmbedded &&
            path_topathname(folder, name, full) == 0 &&
            path_nameconform(full, boot, PATH_STYLE_SLASH, PATH_TYPE_BOOT) != 0)
            boot[0] = '\0';
        const char *expected = "";
        if (spec->localchanged) expected = locality ? " [expected global]" : " [expected project-local]";
        t += "Path: <i>" + escaped(box, boot) + "</i> (" + (locality ? "project-local" : "global") + ")" + expected +
             "<br />";
    }
    if (spec->parents && linklist_getsize(spec->parents) > 0)
        t += std::string("<i>") + (spec->isexplicit ? "Explicit" : "Implicit") +
             "</i> dependency [<showparents>show parent(s)</showparents>]<br />";
    if (project_spec_ispatcher(spec))
        t += std::string("Is") + (spec->toplevel ? "" : " <i>not</i>") + " opened on project load" +
             (spec->patcher ? " (currently open)" : "") + "<br />";
    return t;
}

} // namespace

// The header's functions, defined inside the namespace so that a unity
// build carries no using-directive into the next source.
extern "C" {
#pragma GCC visibility push(default)

void project_setdetails(t_project *x, t_project_dataspec *spec, const char *text) {
    t_object *box = x ? x->detailsbox : nullptr;
    if (!box) return;
    object_attr_setobj(box, S("listener"), &x->ob);
    object_attr_setsym(box, S("listenermessage"), S("linkaction"));
    object_attr_setsym(box, S("text"), S(""));
    if (spec) {
        const std::string t = item_text(x, box, spec);
        object_method(box, S("prepend2"), t.c_str());
    } else if (text) {
        const std::string t = escaped(box, text);
        object_method(box, S("prepend2"), t.c_str());
    }
}

#pragma GCC visibility pop
} // extern "C"
} // namespace kivo_project_details
