/*
 * "eventreporter": on any message, outputs what caused the work being done
 * now, as the thread's current event context says: "event" followed by
 * the class name, the variant name, the first data pointer as an integer,
 * and the class, top patcher file name and project of the object the
 * context names.
 *
 * The context's second pointer is often not an object at all (a window
 * component for user-interface events) or an object freed since the context
 * began; it is read only after the object header shows a live object.
 *
 * Main thread as a rule; any thread with a context of its own works too.
 */
#include "objects/objects_init.h"

#include <cstdint>

#include "kernel/obex_internal.h"
#include "kivo/class.h"
#include "kivo/eventcontext.h"
#include "kivo/inout.h"
#include "kivo/jpatcher.h"
#include "kivo/obex.h"
#include "kivo/post.h"

namespace {

using kivo::obex::as_method;

struct t_eventreporter {
    t_object ob;
    void *outlet;
};

t_class *s_eventreporter_class = nullptr; // made once, never freed

const char *eventreporter_classname(long code) {
    switch (code) {
    case 0: return "class_unknown";
    case 1: return "class_startup";
    case 2: return "class_ui";
    case 3: return "class_queue";
    case 4: return "class_scheduler";
    case 5: return "class_sysqueue";
    case 6: return "class_audio";
    case 7: return "class_midi";
    case 8: return "class_loading";
    default: return "class_other";
    }
}

const char *eventreporter_variantname(long code) {
    switch (code) {
    case 0: return "variant_none";
    case 0x100: return "variant_command";
    case 0x200: return "variant_mouse";
    case 0x300: return "variant_keyboard";
    case 0x301: return "variant_entertext";
    case 0x302: return "variant_paint";
    case 0x303: return "variant_window";
    case 0x400: return "variant_construction";
    case 0x401: return "variant_loadbang";
    case 0x402: return "variant_kivotilde";
    case 0x403: return "variant_akvd";
    default: return "variant_other";
    }
}

bool eventreporter_live(const void *p) {
    const auto *ob = static_cast<const t_object *>(p);
    return ob && ob->magic == KIVO_OBJECT_MAGIC && ob->messlist && object_class(const_cast<t_object *>(ob));
}

t_symbol *eventreporter_none() { return gensym("<none>"); }

// The patcher that holds ob (ob itself when it is a patcher), or null.
t_object *eventreporter_patcher_of(t_object *ob) {
    if (object_classname(ob) == gensym("jpatcher")) return ob;
    t_object *p = nullptr;
    if (object_obex_lookup(ob, gensym("#P"), &p) != KIVO_ERR_NONE || !eventreporter_live(p)) return nullptr;
    return p;
}

void eventreporter_anything(t_eventreporter *x, t_symbol *, long, t_atom *) {
    t_atom out[6];
    t_symbol *none = eventreporter_none();
    atom_setsym(out, none);
    atom_setsym(out + 1, none);
    atom_setlong(out + 2, 0);
    atom_setsym(out + 3, none);
    atom_setsym(out + 4, none);
    atom_setsym(out + 5, none);
    t_eventcontext *ec = eventcontext_get();
    if (!ec) {
        object_post(&x->ob, "no event context");
    } else {
        atom_setsym(out, gensym(eventreporter_classname(ec->eclass)));
        atom_setsym(out + 1, gensym(eventreporter_variantname(ec->variant)));
        atom_setlong(out + 2, static_cast<t_atom_long>(reinterpret_cast<intptr_t>(ec->data1)));
        auto *ob = static_cast<t_object *>(ec->data2);
        if (eventreporter_live(ob)) {
            atom_setsym(out + 3, object_classname(ob));
            t_object *patcher = eventreporter_patcher_of(ob);
            t_object *top = patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
            if (top) {
                t_symbol *file = object_attr_getsym(top, gensym("filename"));
                atom_setsym(out + 4, file && *file->name ? file : gensym("patcher_untitled"));
                auto *project = static_cast<t_object *>(object_attr_getobj(top, gensym("project")));
                if (eventreporter_live(project)) {
                    t_symbol *name = object_attr_getsym(project, gensym("name"));
                    atom_setsym(out + 5, name && *name->name ? name : gensym("project_untitled"));
                }
            } else if (object_classname(ob) == gensym("project")) {
                t_symbol *name = object_attr_getsym(ob, gensym("name"));
                atom_setsym(out + 5, name && *name->name ? name : gensym("project_untitled"));
            }
        }
    }
    outlet_anything(static_cast<t_outlet *>(x->outlet), gensym("event"), 6, out);
}

void eventreporter_bang(t_eventreporter *x) { eventreporter_anything(x, nullptr, 0, nullptr); }
void eventreporter_int(t_eventreporter *x, t_atom_long) { eventreporter_anything(x, nullptr, 0, nullptr); }
void eventreporter_float(t_eventreporter *x, double) { eventreporter_anything(x, nullptr, 0, nullptr); }

void *eventreporter_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<t_eventreporter *>(object_alloc(s_eventreporter_class));
    if (!x) return nullptr;
    x->outlet = outlet_new(x, nullptr);
    return x;
}

} // namespace

extern "C" {

void eventreporter_init(void) {
    if (s_eventreporter_class) return;
    t_class *c = class_new("eventreporter", as_method(eventreporter_new), nullptr, sizeof(t_eventreporter),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    // Any message at all, the ones with their own selectors included.
    class_addmethod(c, as_method(eventreporter_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(eventreporter_anything), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(eventreporter_bang), "bang", 0);
    class_addmethod(c, as_method(eventreporter_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(eventreporter_float), "float", AT_FLOAT, 0);
    class_register(gensym("box"), c);
    s_eventreporter_class = c;
}

} // extern "C"
