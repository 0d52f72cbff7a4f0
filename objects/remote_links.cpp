/*
 * Objects that reach another object without a patch cord: "pvar" (linked to
 * the box of its patcher that has a given scripting name) and "grab" (sends
 * a message to an object and takes its output for that message).
 *
 * Invariants:
 * - A pvar's source i is non-null exactly while the linked object's outlet
 *   i is connected to the pvar's outlet i; linked is null when no source is.
 * - A linked pvar is attached to the linked object and hears its free, so
 *   it never touches the outlets of a freed object.
 * - A pvar never links to itself, and a grab never lends a target's outlets
 *   the target's own connections.
 * - Outlet counts are kept within 0..256 (more would only allocate; a
 *   placeholder box holds no more either).
 *
 * pvar links change on the main thread (creation, load, scripting names);
 * both classes otherwise run in the thread of the message they get.
 */
#include <algorithm>
#include <cstring>

#include "boxes/jbogus.h"
#include "kernel/inout_internal.h"
#include "kernel/obex_internal.h"
#include "objects/through.h"
#include "patcher/patcher_model.h"
#include "objects/object_helpers.h"

namespace {

using kivo::objects::assist_copy;
using kivo::objects::as_outlet;
using kivo::objects::sym;

using kivo::obex::as_method;

constexpr long kMaxOutlets = JBOGUS_MAX_IO;

bool live(const t_object *o) { return o && o->magic == KIVO_OBJECT_MAGIC; }

// ---- pvar

struct t_pvar {
    t_object ob;
    t_symbol *name;      // the empty symbol when none
    t_outlet **sources;  // count entries (owned), or null
    t_object *linked;    // borrowed, or null
    long count;
    t_outlet **outlets;  // count entries (owned), index 0 the leftmost, or null
    long waiting;        // 1: look again at load time
    t_object *patcher;   // borrowed, or null
};

t_class *s_pvar_class = nullptr;

bool has_name(const t_pvar *x) { return x->name && x->name->name[0]; }

// The object of the box named x->name, looked up afresh.
t_object *pvar_find(t_pvar *x) {
    if (!has_name(x) || !x->patcher) return nullptr;
    t_object *box = jpatcher_getnamedbox(x->patcher, x->name);
    t_object *o = box ? jbox_get_object(box) : nullptr;
    // Linked to itself, every message would come straight back to it.
    return o == &x->ob ? nullptr : o;
}

void pvar_disconnect(t_pvar *x) {
    if (g_kivo_debug) post("disconnect %s", x->name->name);
    t_object *was = x->linked;
    x->linked = nullptr;
    for (long i = 0; x->sources && i < x->count; ++i) {
        if (!x->sources[i]) continue;
        outlet_rm(x->sources[i], x->outlets[i]);
        x->sources[i] = nullptr;
    }
    if (was) object_detach_byptr(x, was);
}

void pvar_connect(t_pvar *x, t_object *o) {
    if (g_kivo_debug) post("pvar_connect %s", x->name->name);
    pvar_disconnect(x);
    t_outlet *out = static_cast<t_outlet *>(o->outlet);
    for (long i = 0; i < x->count && out; ++i, out = out->next) {
        if (outlet_add(out, x->outlets[i]) == 0) x->sources[i] = out;
    }
    x->linked = o;
    // To hear of its free before its outlets go.
    object_attach_byptr_register(x, o, _sym(nobox));
    x->waiting = 0;
}

void *pvar_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_pvar *>(object_alloc(s_pvar_class));
    if (!x) return nullptr;
    x->name = _sym(empty);
    x->sources = nullptr;
    x->linked = nullptr;
    x->count = 1;
    x->outlets = nullptr;
    x->waiting = 0;
    x->patcher = _sym(hash_P)->thing;
    if (x->patcher) object_method(x->patcher, sym("addpvar"), x);
    if (argc > 0 && atom_gettype(argv) == AT_LONG) {
        x->count = static_cast<long>(std::min<t_atom_long>(atom_getlong(argv), kMaxOutlets));
    } else if (argc > 0 && atom_gettype(argv) == AT_SYM) {
        x->name = atom_getsym(argv);
        if (argc > 1 && atom_gettype(argv + 1) == AT_LONG)
            x->count = static_cast<long>(std::min<t_atom_long>(atom_getlong(argv + 1), kMaxOutlets));
    }
    if (x->count < 0) {
        error("pvar: bad outlet count argument");
        x->count = 0;
    }
    if (x->count > 0) {
        x->sources = reinterpret_cast<t_outlet **>(sysmem_newptrclear(x->count * sizeof(t_outlet *)));
        x->outlets = reinterpret_cast<t_outlet **>(sysmem_newptrclear(x->count * sizeof(t_outlet *)));
        if (!x->sources || !x->outlets) {
            object_free(x);
            return nullptr;
        }
        // Each new outlet goes to the left of those made before.
        for (long i = x->count - 1; i >= 0; --i) x->outlets[i] = static_cast<t_outlet *>(outlet_new(x, nullptr));
    }
    if (has_name(x)) {
        if (t_object *o = pvar_find(x)) pvar_connect(x, o);
        else x->waiting = 1;
    }
    return x;
}

// Only a link can have connected anything; the named box is not looked up,
// since the patcher may be freeing its boxes.
void pvar_free(t_pvar *x) {
    if (x->linked) pvar_disconnect(x);
    if (x->sources) sysmem_freeptr(x->sources);
    if (x->outlets) sysmem_freeptr(x->outlets);
    x->sources = nullptr;
    x->outlets = nullptr;
    if (x->patcher && live(x->patcher)) object_method(x->patcher, sym("deletepvar"), x);
}

// The linked object is going: its outlets are still there to disconnect.
t_kivo_err pvar_notify(t_pvar *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (sender && sender == x->linked && (msg == sym("willfree") || msg == sym("free"))) pvar_disconnect(x);
    return KIVO_ERR_NONE;
}

void pvar_forward(t_pvar *x, t_symbol *s, long argc, t_atom *argv) {
    if (t_object *o = pvar_find(x)) typedmess(o, s, static_cast<short>(std::clamp<long>(argc, 0, SHRT_MAX)), argv);
}

void pvar_bang(t_pvar *x) { pvar_forward(x, _sym(bang), 0, nullptr); }

void pvar_int(t_pvar *x, t_atom_long n) {
    t_atom a;
    atom_setlong(&a, n);
    pvar_forward(x, _sym(int), 1, &a);
}

void pvar_float(t_pvar *x, double f) {
    t_atom a;
    atom_setfloat(&a, f);
    pvar_forward(x, _sym(float), 1, &a);
}

void pvar_list(t_pvar *x, t_symbol *, long argc, t_atom *argv) { pvar_forward(x, _sym(list), argc, argv); }

void pvar_preset(t_pvar *x) { pvar_forward(x, sym("preset"), 0, nullptr); }

void pvar_anything(t_pvar *x, t_symbol *s, long argc, t_atom *argv) { pvar_forward(x, s, argc, argv); }

void pvar_loadbang(t_pvar *x) {
    if (!x->waiting) return;
    if (g_kivo_debug) post("pvar_loadbang %s", x->name->name);
    if (t_object *o = pvar_find(x)) pvar_connect(x, o);
}

void pvar_setname(t_pvar *x, t_symbol *name) {
    if (!name) name = _sym(empty);
    if (name == x->name) return;
    if (x->linked || pvar_find(x)) pvar_disconnect(x);
    x->name = name;
    if (t_object *o = pvar_find(x)) pvar_connect(x, o);
}

long pvar_connectsym(t_pvar *x, t_symbol *name) {
    if (name && name == x->name) {
        if (t_object *o = pvar_find(x)) pvar_connect(x, o);
    }
    return 0;
}

long pvar_disconnectsym(t_pvar *x, t_symbol *name) {
    if (name && name == x->name) pvar_disconnect(x);
    return 0;
}

void pvar_assist(t_pvar *x, void *, long msg, long arg, char *dst) {
    if (!dst) return;
    const char *state = pvar_find(x) ? "Connected" : "Disconnected";
    if (msg == 1) {
        snprintf_zero(dst, 512, "Messages for Object %s (%s)", x->name->name, state);
    } else if (msg == 2) {
        const bool used = x->sources && arg >= 0 && arg < x->count && x->sources[arg];
        snprintf_zero(dst, 512, "Object %s (%s) output %ld (%s)", x->name->name, state, arg + 1,
                      used ? "In Use" : "Not In Use");
    }
}

// ---- grab

struct t_grab {
    t_object ob;
    t_symbol *name;          // null in connect mode
    t_outlet *connect;       // the rightmost outlet in connect mode, else null
    long count;              // result outlets; a negative count makes none
    t_scheduler *scheduler;  // fixed at creation
};

t_class *s_grab_class = nullptr;

void *grab_new(t_atom_long count, t_symbol *name) {
    auto *x = static_cast<t_grab *>(object_alloc(s_grab_class));
    if (!x) return nullptr;
    x->count = count == 0 ? 1 : static_cast<long>(std::min<t_atom_long>(count, kMaxOutlets));
    x->name = nullptr;
    x->connect = nullptr;
    if (!name || name == _sym(empty) || !name->name[0]) x->connect = static_cast<t_outlet *>(outlet_new(x, nullptr));
    else x->name = name;
    for (long i = 0; i < x->count; ++i) outlet_new(x, nullptr);
    x->scheduler = scheduler_fromobject(&x->ob);
    return x;
}

void grab_message(t_grab *x, t_symbol *s, long argc, t_atom *argv) {
    // Without result outlets the leftmost outlet would be the connect
    // outlet, which leads back to the target itself.
    if (x->count <= 0) return;
    auto *results = static_cast<t_outlet *>(x->ob.outlet);
    const short n = static_cast<short>(std::clamp<long>(argc, 0, SHRT_MAX));
    if (x->connect) {
        outlet_substmess(x->connect, results, s, n, argv);
        return;
    }
    t_object *thing = x->name ? x->name->thing : nullptr;
    if (!live(thing) || !thing->messlist) return;
    if (object_classname(thing) != sym("through")) {
        substmess(thing, nullptr, results, s, n, argv);
        return;
    }
    auto *bus = reinterpret_cast<t_through *>(thing);
    t_through *peer = through_findpeer(bus, x->scheduler);
    t_through *via = peer ? peer : bus;
    if (via->ob.outlet) outlet_fanmess(static_cast<t_outlet *>(via->ob.outlet), results, s, n, argv);
}

void grab_bang(t_grab *x) { grab_message(x, _sym(bang), 0, nullptr); }

void grab_int(t_grab *x, t_atom_long v) {
    t_atom a;
    atom_setlong(&a, v);
    grab_message(x, _sym(int), 1, &a);
}

void grab_float(t_grab *x, double f) {
    t_atom a;
    atom_setfloat(&a, f);
    grab_message(x, _sym(float), 1, &a);
}

void grab_list(t_grab *x, t_symbol *, long argc, t_atom *argv) { grab_message(x, _sym(list), argc, argv); }

void grab_anything(t_grab *x, t_symbol *s, long argc, t_atom *argv) { grab_message(x, s, argc, argv); }

void grab_set(t_grab *x, t_symbol *name) { x->name = name; }

void grab_assist(t_grab *x, void *, long msg, long arg, char *dst) {
    if (msg == 1) assist_copy(dst, "Message to Send to Object");
    else if (msg == 2 && x->connect && arg == outlet_count(&x->ob) - 1) assist_copy(dst, "Connect to Object That Will Receive Message");
    else if (msg == 2) assist_copy(dst, "Result of Remote Message");
}

} // namespace

extern "C" {

KIVO_INTERNAL void pvar_initclass(void) {
    if (s_pvar_class) return;
    t_class *c = class_new("pvar", as_method(pvar_new), as_method(pvar_free), sizeof(t_pvar), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(pvar_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(pvar_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(pvar_bang), "bang", 0);
    class_addmethod(c, as_method(pvar_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(pvar_preset), "preset", 0);
    class_addmethod(c, as_method(pvar_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(pvar_loadbang), "loadbang", 0);
    class_addmethod(c, as_method(pvar_setname), "setname", AT_DEFSYM, 0);
    class_addmethod(c, as_method(pvar_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(pvar_connectsym), "connectsym", AT_CANT, 0);
    class_addmethod(c, as_method(pvar_disconnectsym), "disconnectsym", AT_CANT, 0);
    class_addmethod(c, as_method(pvar_notify), "notify", AT_CANT, 0);
    class_register(_sym(box), c);
    s_pvar_class = c;
}

KIVO_INTERNAL void grab_initclass(void) {
    if (s_grab_class) return;
    t_class *c = class_new("grab", as_method(grab_new), nullptr, sizeof(t_grab), nullptr, AT_DEFLONG, AT_DEFSYM, 0);
    if (!c) return;
    class_addmethod(c, as_method(grab_bang), "bang", 0);
    class_addmethod(c, as_method(grab_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(grab_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(grab_set), "set", AT_SYM, 0);
    class_addmethod(c, as_method(grab_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(grab_anything), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(grab_assist), "assist", AT_CANT, 0);
    class_register(_sym(box), c);
    s_grab_class = c;
}

} // extern "C"
