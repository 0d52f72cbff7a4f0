/*
 * The parameter accessor interface: how a box in parameter mode, and the
 * rest of the system, reach the box's hidden parameter object.
 *
 * Invariants:
 * - The parameter is found only through the box's "_parameter" extension
 *   entry, and only when that entry is a "param_object": a stray entry is
 *   treated as no parameter.
 * - A missing parameter is "nothing to do": getters answer 0, setters 0;
 *   only a failed atom allocation makes a getter answer -1.
 * - Every event context begun here is ended on the same path before the
 *   function returns.
 * - The carrier's sub-attribute getters read the parameter's fields (or
 *   the box), never the parameter's attributes of the same name that
 *   forward back to the carrier; so no get loops.
 *
 * Threads: the value paths may run on any thread that sets or reads
 * values; registration (class_parameter_*) runs on the main thread.
 */
#include "params/param_access.h"
#include "params/param_hub.h"
#include "params/param_load.h"
#include "params/param_values.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "kivo/atomarray.h"
#include "kernel/interned.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/dictionary.h"
#include "kivo/eventcontext.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/linklist.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/qelem.h"
#include "kivo/sysmem.h"

namespace {

using kivo::classhelp::M;
using kivo::classhelp::sym;


// Sizes both the path buffer in param_path and the dummy-name buffer in object_parameter_notify;
// the path is clamped to 2047 characters so it and its terminator fit, and snprintf cuts anything
// longer.
constexpr long kParamTextMax = 2048; // path and dummy-attribute name buffers

// True for the type codes from Float to Enum inclusive; these take the real-number paths
// (object_parameter_value_set, echo_value, floor on read), while every other type goes through the
// attribute setters and the blob value.
bool access_numeric(const t_param_object *p) {
    return p->parameter_type >= PARAM_TYPE_FLOAT && p->parameter_type <= PARAM_TYPE_ENUM;
}

// The attribute name of each info code; null for 19 (none) and 35 (the
// device state, which the hub answers).
const char *const kInfoNames[] = {
    "parameter_kivoval", "parameter_type", "parameter_type_enable", "parameter_order",
    "parameter_longname", "parameter_shortname", "parameter_mmin", "parameter_mmax",
    "parameter_enum", "parameter_modmode", "parameter_modmin", "parameter_modmax",
    "parameter_initial_enable", "parameter_initial", "parameter_initial_editable",
    "parameter_unitstyle", "parameter_exponent", "parameter_steps", "parameter_speedlim",
    nullptr, "parameter_units", "parameter_info", "parameter_focus", "parameter_invisible",
    "parameter_automation_value", "parameter_automation_state", "parameter_modulation_value",
    "parameter_dirty", "parameter_assignment_text_midi", "parameter_assignment_text_key",
    "parameter_assignment_text_macro", "parameter_learning_mode", "parameter_fileref_path",
    "parameter_fileref_displaypath", "parameter_fileref_displayname", nullptr,
    "parameter_defer", "parameter_mapping_index", "parameter_noblobcache"};
// The count comes from the array itself, and the static_assert keeps it at 39, so adding or
// dropping a name fails the build instead of silently shifting every later code.
constexpr long kInfoCount = static_cast<long>(sizeof(kInfoNames) / sizeof(kInfoNames[0]));
static_assert(kInfoCount == 39, "info codes run from 0 to 38");

// Code to interned attribute name; a negative code, a code of 39 or more, or a null slot gives
// null, which setinfo and getinfo turn into an error. For example, 1 gives "parameter_type" and 19
// gives null.
t_symbol *info_name(long code) {
    if (code < 0 || code >= kInfoCount || !kInfoNames[code]) return nullptr;
    return gensym(kInfoNames[code]);
}

// Reverse of info_name by a linear strcmp over the 39 slots, skipping the null ones; for example
// "parameter_type" gives 1, and a null or unknown name gives -1.
long info_code(t_symbol *name) {
    if (!name) return -1;
    for (long i = 0; i < kInfoCount; ++i)
        if (kInfoNames[i] && std::strcmp(kInfoNames[i], name->name) == 0) return i;
    return -1;
}

t_param_object *parameter_of(t_object *box) {
    // Null-tolerant front for param_access_get_parameter, so callers can pass a box straight
    // through.
    return box ? param_access_get_parameter(box) : nullptr;
}

long mode_on(t_object *box) {
    // Parameter mode is the box's "parameter_enable" attribute; any nonzero value counts as on,
    // and the result is always 0 or 1.
    return object_attr_getlong(box, sym("parameter_enable")) != 0;
}

// One atom under the get contract: the caller's buffer, else a new one.
t_kivo_err one_atom(long *ac, t_atom **av) {
    // The get contract: a caller that passes a buffer (*ac > 0 and *av set) gets its first slot
    // reused and the count set to 1; otherwise one zeroed atom is allocated for the caller to
    // free. A nonzero return means failure, so callers write "if (one_atom(...)) return error";
    // null pointers and failed allocation (count set to 0) both fail.
    if (!ac || !av) return KIVO_ERR_GENERIC;
    if (*ac > 0 && *av) {
        *ac = 1;
        return KIVO_ERR_NONE;
    }
    *av = reinterpret_cast<t_atom *>(sysmem_newptrclear(sizeof(t_atom)));
    if (!*av) {
        *ac = 0;
        return KIVO_ERR_GENERIC;
    }
    *ac = 1;
    return KIVO_ERR_NONE;
}

void free_atoms(t_atom *av) {
    // Frees only a non-null pointer, so it can follow any get call whether or not that call
    // allocated.
    if (av) sysmem_freeptr(av);
}

// Copies another attribute's value out under the get contract.
t_kivo_err forward_get(t_object *x, t_symbol *name, long *ac, t_atom **av) {
    // Null arguments count as nothing to do and leave the outputs untouched.
    if (!x || !ac || !av) return KIVO_ERR_NONE;
    return object_attr_getvalueof(x, name, ac, av);
}

// Ends the context begun by the constructor when it goes out of scope.
struct Context {
    // Records whether the begin call opened a context, so the destructor ends only a context this
    // object began and a failed begin leaves the stack as it was.
    bool begun;
    // Opens the parameter's own setting-state context, carrying the state and notify flag that
    // param_get_setting_state and param_get_notify_state later read back.
    Context(t_param_object *p, long state, long notify)
        : begun(param_begin_setting_state(p, state, notify) != nullptr) {}
    // Opens a plain event context of the given class and variant, with the object as its data; the
    // echo path uses this to push the echo state.
    Context(long eclass, long variant, void *object)
        : begun(eventcontext_begin(eclass, variant, nullptr, object) != nullptr) {}
    ~Context() {
        if (begun) eventcontext_end();
    }
    // Copying is forbidden because each copy would end the same context once more.
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
};

// The plug device of a host sequencer's device, which starts gestures.
bool in_host_device(t_object *device) {
    // Only the two host-side class names count; any other plug device, or none, is not a host
    // device.
    if (!device) return false;
    t_symbol *c = object_classname(device);
    return c == sym("kdl_device") || c == sym("hostowner");
}

// ---- the value paths

t_kivo_err setvalueof(t_object *x, long argc, t_atom *argv, long blobflag, bool notify) {
    t_param_object *p = parameter_of(x);
    // A box without a parameter is left alone and the call still reports success.
    if (!p) return KIVO_ERR_NONE;
    // The quiet variant keeps the current setting state but clears the
    // notify bit, so the box's own setter is not called back.
    std::optional<Context> quiet;
    // The optional holds the context only on the quiet path; locals are destroyed in reverse
    // order, so it ends after changing_from_box is cleared.
    if (!notify) quiet.emplace(p, param_get_setting_state(p), 0);
    // Held only for the duration of the set, so code reached from it can tell the change came
    // through the blob path; it is cleared again before returning.
    p->changing_from_box = blobflag != 0;
    t_kivo_err err;
    // Numeric types use only the first atom, as a real value; the position argument is a local
    // that starts at 0, and the notify flag picks between the real and the quiet-real form.
    if (access_numeric(p) && argc > 0 && argv) {
        double real = atom_getfloat(argv);
        double position = 0;
        err = object_parameter_value_set(x, notify ? PARAM_VALUE_FROM_REAL : PARAM_VALUE_FROM_REAL_QUIET,
                                         &position, &real, blobflag != 0);
    } else {
        // Other types, or an empty list, pass the whole list to the box's "valueof" attribute,
        // which object_valueof_set handles.
        err = object_attr_setvalueof(x, sym("valueof"), argc, argv);
    }
    p->changing_from_box = 0;
    return err;
}

// 1 when an end-of-preset-restore context of the plug device is open on
// this thread.
bool in_endrestore(t_object *device) {
    // Delegates to the event-context scan in object_parameter_is_in_endrestorepreset, with a null
    // device giving false.
    return device && object_parameter_is_in_endrestorepreset(device);
}

t_kivo_err value_changed(t_object *x, long blobflag, bool notify) {
    // A missing parameter means nothing to push.
    t_param_object *p = parameter_of(x);
    if (!p) return KIVO_ERR_NONE;
    t_object *device = param_object_get_plugdevice(p);
    // A File parameter in a host device, and any type past File, is only announced: observers of
    // the parameter are told the carrier attribute changed, and the value is not written again.
    if ((p->parameter_type == PARAM_TYPE_FILE && in_host_device(device)) || p->parameter_type > PARAM_TYPE_FILE) {
        t_object *carrier = object_attr_get(x, sym("valueof"));
        p->changing_from_box = blobflag != 0;
        object_notify(&p->ob, sym("attr_modified"), carrier);
        p->changing_from_box = 0;
        return KIVO_ERR_NONE;
    }
    // Otherwise the box's current value is read out and written back through setvalueof, so the
    // parameter picks up what the box now holds.
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(x, sym("valueof"), &ac, &av);
    // An empty read has nothing to push; whatever was allocated is still freed.
    if (ac <= 0 || !av) {
        free_atoms(av);
        return KIVO_ERR_NONE;
    }
    // A gesture is begun only for a loaded parameter that has a plug device and is not inside that
    // device's end-of-restore context; param_object_host_gesture_begin further requires a host
    // device.
    if (p->loaded && device && !in_endrestore(device)) param_object_host_gesture_begin(p);
    setvalueof(x, ac, av, blobflag, notify);
    free_atoms(av);
    return KIVO_ERR_NONE;
}

// ---- the parameter path

// The path of the owner's box by the ids of the boxes around it,
// outermost first. Stops (after posting) at a box without an id.
t_symbol *param_path(t_param_object *p) {
    // The owner's "#B" obex entry is its box; without a box the path is the empty symbol.
    t_object *owner = p->owner;
    t_object *box = nullptr;
    object_obex_lookup(owner, sym("#B"), &box);
    if (!box) return KSYM("");
    t_symbol *id = jbox_get_id(box);
    // The path starts as the box's own id and grows leftward, one "outer::" prefix per level.
    std::string path = id ? id->name : "";
    if (path.size() >= static_cast<size_t>(kParamTextMax)) path.resize(kParamTextMax - 1);
    t_object *patcher = nullptr;
    object_obex_lookup(owner, sym("#P"), &patcher);
    // A patcher nested in itself would never end the climb.
    for (int depth = 0; patcher && depth < 256; ++depth) {
        // A patcher's own box; a patcher without one is asked for its associated object, whose box
        // stands in, and only that case may carry an index.
        t_object *outer = jpatcher_get_box(patcher);
        t_object *assoc = nullptr;
        bool through_assoc = false;
        if (!outer) {
            object_method(patcher, sym("getassoc"), &assoc);
            if (assoc) object_obex_lookup(assoc, sym("#B"), &outer);
            through_assoc = true;
        }
        // No outer box means the top has been reached and the path is complete.
        if (!outer) break;
        t_symbol *outer_id = jbox_get_id(outer);
        // An outer box without an id, or with an empty one, posts an error and stops; the path
        // built so far is still returned.
        if (!outer_id || !*outer_id->name) {
            object_error(owner, "error constructing path for parameter object");
            break;
        }
        char buf[kParamTextMax];
        t_object *outer_object = jbox_get_object(outer);
        // Through an association, the outer object may report which of its patchers this is; an
        // index of 1 or more goes after a dot. For example outer id "obj-7", index 2 and path
        // "obj-3" give "obj-7.2::obj-3", and with no index "obj-7::obj-3".
        method getindex = through_assoc && outer_object ? zgetfn(outer_object, sym("getindex")) : nullptr;
        long n = 0;
        // The generic method pointer is cast through a plain function pointer type to the
        // two-argument form called here.
        if (getindex) n = reinterpret_cast<long (*)(t_object *, t_object *)>(reinterpret_cast<void (*)()>(getindex))(outer_object, patcher);
        if (n >= 1)
            std::snprintf(buf, sizeof buf, "%s.%ld::%s", outer_id->name, n, path.c_str());
        else
            std::snprintf(buf, sizeof buf, "%s::%s", outer_id->name, path.c_str());
        // Each level replaces the path with the prefixed copy, so the outermost id ends up first.
        path = buf;
        // Continues from the patcher that holds the outer box; a null patcher ends the loop.
        patcher = jbox_get_patcher(outer);
    }
    return gensym(path.c_str());
}

// ---- sub-attribute accessors: (carrier, sub-attribute, count, atoms)

#define SUB_GET(name) t_kivo_err object_parameter_##name##_get(t_object *c, t_object *, long *ac, t_atom **av)
// These macros give each accessor its C name and the carrier-first signature, with the attribute
// object unnamed and unused. NEED_PARAM returns success when the carrier has no parameter, and
// NEED_VALUE also ignores an empty value.
#define SUB_SET(name) t_kivo_err object_parameter_##name##_set(t_object *c, t_object *, long ac, t_atom *av)
#define NEED_PARAM                                   \
    t_param_object *p = param_access_carrier_parameter(c); \
    if (!p) return KIVO_ERR_NONE
#define NEED_VALUE \
    if (ac <= 0 || !av) return KIVO_ERR_NONE; \
    NEED_PARAM

t_kivo_err get_long(t_object *c, long *ac, t_atom **av, t_atom_long (*read)(t_param_object *)) {
    // The atom is made before the parameter is looked up, so even without a parameter the caller
    // gets one atom: zeroed if allocated here, or its own unchanged slot.
    if (one_atom(ac, av)) return KIVO_ERR_GENERIC;
    if (t_param_object *p = param_access_carrier_parameter(c)) atom_setlong(*av, read(p));
    return KIVO_ERR_NONE;
}
t_kivo_err get_float(t_object *c, long *ac, t_atom **av, double (*read)(t_param_object *)) {
    // Same shape as get_long, for a double field.
    if (one_atom(ac, av)) return KIVO_ERR_GENERIC;
    if (t_param_object *p = param_access_carrier_parameter(c)) atom_setfloat(*av, read(p));
    return KIVO_ERR_NONE;
}
t_kivo_err get_sym(t_object *c, long *ac, t_atom **av, t_symbol *(*read)(t_param_object *)) {
    // Same shape as get_long; a null symbol field is answered with the empty symbol.
    if (one_atom(ac, av)) return KIVO_ERR_GENERIC;
    if (t_param_object *p = param_access_carrier_parameter(c)) {
        t_symbol *s = read(p);
        atom_setsym(*av, s ? s : KSYM(""));
    }
    return KIVO_ERR_NONE;
}
// The parameter attribute's own value, allocated for the caller.
t_kivo_err get_atoms(t_object *c, const char *name, long *ac, t_atom **av) {
    // Unlike the single-field getters, this reads the parameter's attribute itself and returns
    // whatever count that attribute's getter gives. Without a parameter the outputs are left
    // untouched.
    t_param_object *p = param_access_carrier_parameter(c);
    if (!p || !ac || !av) return KIVO_ERR_NONE;
    return object_attr_getvalueof(&p->ob, sym(name), ac, av);
}

t_kivo_err set_atoms(t_object *c, const char *name, long ac, t_atom *av) {
    // The whole list goes through unchanged, for the multi-atom attributes such as enum and range.
    NEED_VALUE;
    return object_attr_setvalueof(&p->ob, sym(name), ac, av);
}
t_kivo_err set_long(t_object *c, const char *name, long ac, t_atom *av) {
    // Only the first atom is used, converted to an integer atom; the parameter setter's result is
    // not passed back.
    NEED_VALUE;
    t_atom a;
    atom_setlong(&a, atom_getlong(av));
    object_attr_setvalueof(&p->ob, sym(name), 1, &a);
    return KIVO_ERR_NONE;
}
t_kivo_err set_float_attr(t_object *c, const char *name, long ac, t_atom *av) {
    // Only the first atom is used, converted to a float atom; as with set_long, the result is
    // always success.
    NEED_VALUE;
    t_atom a;
    atom_setfloat(&a, atom_getfloat(av));
    object_attr_setvalueof(&p->ob, sym(name), 1, &a);
    return KIVO_ERR_NONE;
}
t_kivo_err set_sym(t_object *c, const char *name, long ac, t_atom *av) {
    // A first atom that is not a symbol is stored as the empty symbol; for example a number 5
    // becomes "".
    NEED_VALUE;
    t_atom a;
    t_symbol *s = atom_gettype(av) == AT_SYM ? atom_getsym(av) : nullptr;
    atom_setsym(&a, s ? s : KSYM(""));
    object_attr_setvalueof(&p->ob, sym(name), 1, &a);
    return KIVO_ERR_NONE;
}

// Reads the attribute-attribute of one carrier sub-attribute; fallback
// when it is missing.
t_atom_long sub_attr_attr(t_object *c, const char *name, const char *attrattr, t_atom_long fallback) {
    // Checked for existence first, so a missing attribute-attribute gives the fallback rather than
    // whatever getlong answers for it.
    if (!object_attr_attr_get(c, sym(name), sym(attrattr))) return fallback;
    return object_attr_attr_getlong(c, sym(name), sym(attrattr));
}

// Replaced, never set in place: the attribute-attribute may be one that
// every parameter box shares (see param_enable.cpp).
void set_sub_attr_attr(t_object *c, const char *name, const char *attrattr, t_atom_long v) {
    // An existing equal value is left as it is, so nothing is replaced when nothing changes.
    if (object_attr_attr_get(c, sym(name), sym(attrattr)) && object_attr_attr_getlong(c, sym(name), sym(attrattr)) == v)
        return;
    t_atom a;
    atom_setlong(&a, v);
    // The shared-variant helper is tried first and a nonzero answer ends the call; otherwise a
    // per-box attribute-attribute is added with this value.
    if (param_attr_share_variant(c, sym(name), attrattr, sym("long"), 1, &a)) return;
    object_attr_addattr_atoms(c, name, attrattr, sym("long"), 0, 1, &a);
}

} // namespace

extern "C" {

// ---- the sub-attribute accessors (named after their attributes)

SUB_GET(order) {
    // These field getters and setters pair each sub-attribute with the parameter field or
    // attribute of the same suffix.
    return get_long(c, ac, av, [](t_param_object *p) { return p->parameter_order; });
}
SUB_SET(order) { return set_long(c, "parameter_order", ac, av); }

SUB_GET(index) {
    return get_long(c, ac, av, [](t_param_object *p) { return p->parameter_index; });
}
SUB_SET(index) { return set_long(c, "parameter_index", ac, av); }

SUB_GET(linknames) {
    return get_long(c, ac, av, [](t_param_object *p) { return static_cast<t_atom_long>(p->parameter_linknames); });
}
SUB_SET(linknames) {
    NEED_VALUE;
    // The value is stored as 0 or 1; the field is then read back, so a value of 0, or a refused
    // set, stops here.
    object_attr_setlong(&p->ob, sym("parameter_linknames"), atom_getlong(av) ? 1 : 0);
    if (!p->parameter_linknames) return KIVO_ERR_NONE;
    // Whichever of the two names exists wins; the scripting name first.
    long sac = 0;
    t_atom *sav = nullptr;
    // The carrier's scripting name is read through its own getter, which takes it from the box's
    // variable name.
    object_attr_getvalueof(c, sym("parameter_scriptname"), &sac, &sav);
    t_symbol *script = sac > 0 && sav && atom_gettype(sav) == AT_SYM ? atom_getsym(sav) : KSYM("");
    free_atoms(sav);
    t_atom a;
    // With no scripting name, the long name is copied into it unless that is empty too; otherwise
    // the scripting name overwrites the long name. For example scripting name "" with long name
    // "gain" makes the scripting name "gain".
    if (!script || script == KSYM("")) {
        atom_setsym(&a, p->parameter_longname);
        if (p->parameter_longname != KSYM("")) object_attr_setvalueof(c, sym("parameter_scriptname"), 1, &a);
    } else {
        atom_setsym(&a, script);
        object_attr_setvalueof(c, sym("parameter_longname"), 1, &a);
    }
    return KIVO_ERR_NONE;
}

SUB_GET(longname) { return get_atoms(c, "parameter_longname", ac, av); }
SUB_SET(longname) { return set_atoms(c, "parameter_longname", ac, av); }
SUB_GET(shortname) { return get_atoms(c, "parameter_shortname", ac, av); }
SUB_SET(shortname) { return set_atoms(c, "parameter_shortname", ac, av); }

SUB_GET(scriptname) {
    // Read from the box's variable name, not from the parameter; no owner, a failed box lookup or
    // no name each give the empty symbol.
    return get_sym(c, ac, av, [](t_param_object *p) -> t_symbol * {
        t_object *box = nullptr;
        if (!p->owner || object_obex_lookup(p->owner, gensym("#B"), &box) || !box) return gensym("");
        t_symbol *v = jbox_get_varname(box);
        return v ? v : gensym("");
    });
}

SUB_GET(path) {
    t_param_object *p = param_access_carrier_parameter(c);
    // Checked before any atom is made, so this error leaves the outputs untouched; a carrier with
    // no parameter at all instead gets one blank atom.
    if (p && !p->owner) return KIVO_ERR_GENERIC; // no value for a parameter without box
    if (one_atom(ac, av)) return KIVO_ERR_GENERIC;
    if (p) atom_setsym(*av, param_path(p));
    return KIVO_ERR_NONE;
}
// The path is derived from the boxes on each read, so a set is accepted and ignored.
SUB_SET(path) { return KIVO_ERR_NONE; }

SUB_GET(type) {
    return get_long(c, ac, av, [](t_param_object *p) { return static_cast<t_atom_long>(p->parameter_type); });
}
SUB_SET(type) {
    NEED_VALUE;
    // The inspector offers the type only where the class allows it, and
    // Blob and File only to classes that can hold them.
    if (!sub_attr_attr(c, "parameter_type", "inspector", 0)) return KIVO_ERR_NONE;
    const t_atom_long type = atom_getlong(av);
    // For example a class with the inspector on but no "blobenable" asking for Blob is ignored,
    // while Float, Int or Enum go through.
    if (type >= PARAM_TYPE_BLOB && !sub_attr_attr(c, "parameter_type", "blobenable", 0)) return KIVO_ERR_NONE;
    t_atom a;
    atom_setlong(&a, type);
    object_attr_setvalueof(&p->ob, sym("parameter_type"), 1, &a);
    return KIVO_ERR_NONE;
}

SUB_GET(type_enable) {
    if (one_atom(ac, av)) return KIVO_ERR_GENERIC;
    if (!param_access_carrier_parameter(c)) return KIVO_ERR_NONE;
    // The sum encodes both flags in one number: 0 for neither, 1 for one of them, 2 for both;
    // set_type_enable reads it back the same way.
    atom_setlong(*av, sub_attr_attr(c, "parameter_type", "inspector", 0) +
                          sub_attr_attr(c, "parameter_type", "blobenable", 0));
    return KIVO_ERR_NONE;
}
SUB_SET(type_enable) {
    NEED_VALUE;
    // Needs the owner box and the carrier's "parameter_type" attribute, since both are changed
    // below.
    if (!p->owner || !object_attr_get(c, sym("parameter_type"))) return KIVO_ERR_NONE;
    const t_atom_long v = atom_getlong(av);
    const t_atom_long inspector = sub_attr_attr(c, "parameter_type", "inspector", 0);
    const t_atom_long blob = sub_attr_attr(c, "parameter_type", "blobenable", 0);
    // The wanted pair is inspector = v and blob on for v above 1; when both already match, nothing
    // is touched. For example v = 2 wants inspector 2 and blob 1.
    if (inspector == v && blob == (v > 1 ? 1 : 0)) return KIVO_ERR_NONE;
    // The comparisons are stored, so the inspector flag becomes 0 or 1 even for v = 2.
    set_sub_attr_attr(c, "parameter_type", "inspector", v != 0);
    set_sub_attr_attr(c, "parameter_type", "blobenable", v >= 2);
    if (v != 0) {
        // The carrier gets its own copy of the attribute before its enumeration list is changed; v
        // of 1 offers three types, higher values add Blob.
        param_attr_own(c, sym("parameter_type"));
        object_attr_addattr_parse(c, "parameter_type", "enumvals", sym("atom"), 0,
                                  v == 1 ? "Float \"Int (0-255)\" Enum" : "Float \"Int (0-255)\" Enum Blob");
        // The owner's "_parameter_type" dummy attribute is added once while editing is on and
        // removed when it is turned off.
        if (!object_attr_get(p->owner, sym("_parameter_type")))
            object_parameter_add_dummy_attr(p->owner, c, sym("parameter_type"));
    } else if (object_attr_get(p->owner, sym("_parameter_type"))) {
        object_deleteattr(p->owner, sym("_parameter_type"));
    }
    return KIVO_ERR_NONE;
}

SUB_GET(mmin) {
    return get_float(c, ac, av, [](t_param_object *p) { return p->parameter_mmin; });
}
SUB_SET(mmin) { return set_float_attr(c, "parameter_mmin", ac, av); }
SUB_GET(mmax) {
    return get_float(c, ac, av, [](t_param_object *p) { return p->parameter_mmax; });
}
SUB_SET(mmax) { return set_float_attr(c, "parameter_mmax", ac, av); }
SUB_GET(lmin) {
    return get_float(c, ac, av, [](t_param_object *p) { return p->parameter_lmin; });
}
SUB_SET(lmin) { return set_float_attr(c, "parameter_lmin", ac, av); }
SUB_GET(lmax) {
    return get_float(c, ac, av, [](t_param_object *p) { return p->parameter_lmax; });
}
SUB_SET(lmax) { return set_float_attr(c, "parameter_lmax", ac, av); }

SUB_GET(liveval) {
    return get_float(c, ac, av, [](t_param_object *p) { return p->parameter_liveval; });
}
SUB_SET(liveval) {
    NEED_VALUE;
    // After the parameter takes the live value, both the carrier's live-value attribute and the
    // parameter's own value attribute are announced as modified, so watchers of either see the
    // change.
    param_object_parameter_setliveval(p, atom_getfloat(av));
    object_notify(&p->ob, sym("attr_modified"), object_attr_get(c, sym("parameter_liveval")));
    object_notify(&p->ob, sym("attr_modified"), object_attr_get(&p->ob, sym("parameter_kivoval")));
    return KIVO_ERR_NONE;
}

SUB_GET(kivoval) {
    t_param_object *p = param_access_carrier_parameter(c);
    // Read from the owner box's "valueof", not from the parameter's attribute of the same name;
    // without a parameter or owner the outputs are untouched.
    if (!p || !p->owner) return KIVO_ERR_NONE;
    return forward_get(p->owner, sym("valueof"), ac, av);
}
SUB_SET(kivoval) {
    NEED_VALUE;
    if (!p->owner) return KIVO_ERR_NONE;
    // The write goes to the owner box's "valueof", so it runs through object_valueof_set and its
    // setting-state rules.
    return object_attr_setvalueof(p->owner, sym("valueof"), ac, av);
}

SUB_GET(enum) { return get_atoms(c, "parameter_enum", ac, av); }
SUB_SET(enum) { return set_atoms(c, "parameter_enum", ac, av); }
SUB_GET(range) { return get_atoms(c, "parameter_range", ac, av); }
SUB_SET(range) { return set_atoms(c, "parameter_range", ac, av); }
SUB_GET(initial) { return get_atoms(c, "parameter_initial", ac, av); }
SUB_SET(initial) { return set_atoms(c, "parameter_initial", ac, av); }
SUB_GET(modmode) { return get_atoms(c, "parameter_modmode", ac, av); }
SUB_SET(modmode) { return set_atoms(c, "parameter_modmode", ac, av); }
SUB_GET(modrange) { return get_atoms(c, "parameter_modrange", ac, av); }
SUB_SET(modrange) { return set_atoms(c, "parameter_modrange", ac, av); }
SUB_GET(units) { return get_atoms(c, "parameter_units", ac, av); }
SUB_SET(units) { return set_atoms(c, "parameter_units", ac, av); }

SUB_GET(modmin) {
    return get_float(c, ac, av, [](t_param_object *p) { return p->parameter_modmin; });
}
SUB_SET(modmin) { return set_float_attr(c, "parameter_modmin", ac, av); }
SUB_GET(modmax) {
    return get_float(c, ac, av, [](t_param_object *p) { return p->parameter_modmax; });
}
SUB_SET(modmax) { return set_float_attr(c, "parameter_modmax", ac, av); }

SUB_GET(initial_enable) {
    return get_long(c, ac, av, [](t_param_object *p) { return static_cast<t_atom_long>(p->parameter_initial_enable); });
}
SUB_SET(initial_enable) { return set_long(c, "parameter_initial_enable", ac, av); }

SUB_GET(initial_editable) {
    if (one_atom(ac, av)) return KIVO_ERR_GENERIC;
    // The fallback here is 1, so an initial value is editable unless the class says otherwise,
    // unlike the type's fallback of 0.
    if (param_access_carrier_parameter(c)) atom_setlong(*av, sub_attr_attr(c, "parameter_initial", "inspector", 1));
    return KIVO_ERR_NONE;
}
SUB_SET(initial_editable) {
    NEED_VALUE;
    if (!p->owner || !object_attr_get(c, sym("parameter_initial"))) return KIVO_ERR_NONE;
    // Any nonzero value counts as on.
    const t_atom_long on = atom_getlong(av) != 0;
    set_sub_attr_attr(c, "parameter_initial", "inspector", on);
    // The owner's "_parameter_initial" dummy attribute is added or removed only when it disagrees
    // with the new setting.
    const bool shown = object_attr_get(p->owner, sym("_parameter_initial")) != nullptr;
    if (on && !shown)
        object_parameter_add_dummy_attr(p->owner, c, sym("parameter_initial"));
    else if (!on && shown)
        object_deleteattr(p->owner, sym("_parameter_initial"));
    return KIVO_ERR_NONE;
}

SUB_GET(unitstyle) {
    return get_long(c, ac, av, [](t_param_object *p) { return static_cast<t_atom_long>(p->parameter_unitstyle); });
}
SUB_SET(unitstyle) { return set_long(c, "parameter_unitstyle", ac, av); }
SUB_GET(exponent) {
    return get_float(c, ac, av, [](t_param_object *p) { return p->parameter_exponent; });
}
SUB_SET(exponent) { return set_float_attr(c, "parameter_exponent", ac, av); }
SUB_GET(steps) {
    return get_long(c, ac, av, [](t_param_object *p) { return p->parameter_steps; });
}
SUB_SET(steps) { return set_long(c, "parameter_steps", ac, av); }
SUB_GET(speedlim) {
    return get_float(c, ac, av, [](t_param_object *p) { return p->parameter_speedlim; });
}
SUB_SET(speedlim) { return set_float_attr(c, "parameter_speedlim", ac, av); }
SUB_GET(defer) {
    return get_long(c, ac, av, [](t_param_object *p) { return static_cast<t_atom_long>(p->parameter_defer); });
}
SUB_SET(defer) { return set_long(c, "parameter_defer", ac, av); }
SUB_GET(info) {
    return get_sym(c, ac, av, [](t_param_object *p) { return p->parameter_info; });
}
SUB_SET(info) { return set_sym(c, "parameter_info", ac, av); }
SUB_GET(invisible) {
    return get_long(c, ac, av, [](t_param_object *p) { return static_cast<t_atom_long>(p->parameter_invisible); });
}
SUB_SET(invisible) { return set_long(c, "parameter_invisible", ac, av); }
SUB_GET(annotation_name) {
    return get_sym(c, ac, av, [](t_param_object *p) { return p->parameter_annotation_name; });
}
SUB_SET(annotation_name) { return set_sym(c, "parameter_annotation_name", ac, av); }
SUB_GET(mapping_index) {
    return get_long(c, ac, av, [](t_param_object *p) { return p->parameter_mapping_index; });
}
SUB_SET(mapping_index) { return set_long(c, "parameter_mapping_index", ac, av); }

#undef SUB_GET
#undef SUB_SET
#undef NEED_PARAM
#undef NEED_VALUE

// The scripting name's setter is the enabling step's (it renames the box).
static t_kivo_err scriptname_set_forward(t_object *c, t_object *attr, long ac, t_atom *av) {
    // Kept as a separate function so the table entry for the scripting name can point at it.
    return object_parameter_scriptname_set(c, attr, ac, av);
}

const t_param_valueof_subattr *param_valueof_subattrs(long *count) {
#define ENTRY(n, type, size) \
    {"parameter_" #n, type, size, M(object_parameter_##n##_get), M(object_parameter_##n##_set)}
    // A function-local static, so the returned pointer stays valid for the program's life; the
    // size column is nonzero only for the "atom" entries.
    static const t_param_valueof_subattr table[] = {
        ENTRY(order, "long", 0),
        ENTRY(linknames, "char", 0),
        ENTRY(longname, "symbol", 0),
        ENTRY(shortname, "symbol", 0),
        ENTRY(index, "long", 0),
        ENTRY(path, "symbol", 0),
        ENTRY(type, "long", 0),
        ENTRY(type_enable, "char", 0),
        ENTRY(mmin, "float64", 0),
        ENTRY(mmax, "float64", 0),
        ENTRY(kivoval, "atom", 256),
        ENTRY(enum, "atom", PARAM_ENUM_MAX),
        ENTRY(range, "atom", PARAM_ENUM_MAX),
        ENTRY(lmin, "float64", 0),
        ENTRY(lmax, "float64", 0),
        ENTRY(liveval, "float64", 0),
        ENTRY(modmode, "long", 0),
        ENTRY(modmin, "float64", 0),
        ENTRY(modmax, "float64", 0),
        ENTRY(modrange, "atom", 2),
        ENTRY(initial_enable, "char", 0),
        ENTRY(initial, "atom", 256),
        ENTRY(initial_editable, "char", 0),
        ENTRY(unitstyle, "long", 0),
        ENTRY(units, "symbol", 0),
        ENTRY(exponent, "float64", 0),
        ENTRY(steps, "long", 0),
        ENTRY(speedlim, "float64", 0),
        ENTRY(defer, "char", 0),
        ENTRY(info, "symbol", 0),
        ENTRY(invisible, "char", 0),
        ENTRY(annotation_name, "symbol", 0),
        {"parameter_scriptname", "symbol", 0, M(object_parameter_scriptname_get), M(scriptname_set_forward)},
        ENTRY(mapping_index, "long", 0),
    };
#undef ENTRY
    // The count comes from the table itself, 34 entries.
    if (count) *count = static_cast<long>(sizeof(table) / sizeof(table[0]));
    return table;
}

const t_param_valueof_subattr *param_valueof_subattr_find(t_symbol *name) {
    // A linear strcmp over the table; a null or unknown name gives null. For example
    // "parameter_mmax" gives the tenth entry.
    if (!name) return nullptr;
    long n = 0;
    const t_param_valueof_subattr *table = param_valueof_subattrs(&n);
    for (long i = 0; i < n; ++i)
        if (std::strcmp(table[i].name, name->name) == 0) return table + i;
    return nullptr;
}

// ---- finding the parameter

t_param_object *param_access_get_parameter(t_object *box) {
    t_object *found = nullptr;
    // A nonzero lookup result, or an empty entry, means no parameter.
    if (!box || object_obex_lookup(box, sym("_parameter"), &found) || !found) return nullptr;
    // Only an object of class "param_object" is cast; any other entry under "_parameter" is
    // treated as no parameter.
    if (object_classname(found) != sym("param_object")) return nullptr;
    return reinterpret_cast<t_param_object *>(found);
}

t_param_object *param_access_carrier_parameter(t_object *carrier) {
    if (!carrier) return nullptr;
    // The carrier knows its box through the "parameter_owner" object attribute, and the parameter
    // is then found on that box as usual.
    t_object *owner = object_attr_getobj(carrier, sym("parameter_owner"));
    return owner ? param_access_get_parameter(owner) : nullptr;
}

// ---- the "valueof" attribute

t_kivo_err object_valueof_get(t_object *x, t_object *, long *argc, t_atom **argv) {
    // Missing output pointers count as nothing to do and report success.
    if (!argc || !argv) return KIVO_ERR_NONE;
    t_param_object *p = parameter_of(x);
    // Non-numeric types, and boxes without a parameter, are answered by the box's own getter,
    // which is given the parameter or null.
    if (!p || !access_numeric(p)) return object_getvalueof_ext(x, argc, argv, p);
    if (one_atom(argc, argv)) return KIVO_ERR_GENERIC;
    // By default the answer is the last value recorded from a write to the box in the to-box
    // state.
    double v = p->echo_value;
    // Asked from outside (or with the notify bit), the box itself knows;
    // while the parameter writes the box quietly, the box's own value may
    // not be updated yet, so the value being written is the answer.
    if (param_get_notify_state(p)) {
        long n = 0;
        t_atom *got = nullptr;
        object_getvalueof_ext(x, &n, &got, p);
        v = n > 0 && got ? atom_getfloat(got) : 0;
        free_atoms(got);
    }
    // Every numeric type except Float is floored; for example 3.7 gives 3 and -0.5 gives -1.
    if (p->parameter_type != PARAM_TYPE_FLOAT) v = std::floor(v);
    atom_setfloat(*argv, v);
    return KIVO_ERR_NONE;
}

t_kivo_err object_valueof_set(t_object *x, t_object *attr, long argc, t_atom *argv) {
    if (argc <= 0 || !argv) return KIVO_ERR_NONE;
    t_param_object *p = parameter_of(x);
    if (!p) return KIVO_ERR_NONE;
    const long state = param_get_setting_state(p);
    const long notify = param_get_notify_state(p);
    // The echo state is the one opened below while the value is handed to the box's setter;
    // dropping the nested set here keeps it from looping.
    if (state == PARAM_STATE_ECHO) return KIVO_ERR_NONE;
    if (access_numeric(p)) {
        // A set that arrives while this function's own automation path is running is dropped, so
        // it does not start the path again.
        if (state == PARAM_STATE_VALUEOF) return KIVO_ERR_NONE;
        // The parameter is writing the box: the value is recorded as echo_value, and only with the
        // notify bit is it handed on to the box's setter, inside an echo context.
        if (state == PARAM_STATE_TO_BOX) {
            p->echo_value = atom_getfloat(argv);
            if (notify) {
                Context echo(PARAM_EVENTCONTEXT_CLASS, PARAM_CONTEXT_BASE + PARAM_STATE_ECHO + PARAM_CONTEXT_NOTIFY, p);
                t_atom a;
                atom_setfloat(&a, p->echo_value);
                object_setvalueof_ext(x, 1, &a, p);
            }
        } else {
            // From outside: through the automation path, as a host would.
            Context own(p, PARAM_STATE_VALUEOF, notify);
            param_object_set_automation_value(p, param_object_real2linear(p, atom_getfloat(argv)));
        }
        // In every numeric state that gets this far, the atoms are also kept as the parameter's
        // blob value.
        param_object_parameter_setblobval(p, argc, argv);
        return KIVO_ERR_NONE;
    }
    // Non-numeric values are ignored until the parameter has loaded.
    if (!p->loaded) return KIVO_ERR_NONE;
    if (p->parameter_type == PARAM_TYPE_FILE) {
        if (atom_gettype(argv) != AT_SYM) return KIVO_ERR_NONE;
        // A File parameter takes exactly one symbol; other atoms after it are dropped, and a first
        // atom that is not a symbol is ignored.
        argc = 1;
    }
    param_object_parameter_setblobval(p, argc, argv);
    t_kivo_err err = KIVO_ERR_NONE;
    // The box's setter runs only with the notify bit, but observers of the attribute are told in
    // both cases.
    if (notify) err = object_setvalueof_ext(x, argc, argv, p);
    object_notify(&p->ob, sym("attr_modified"), attr);
    return err;
}

// ---- value entry points

t_kivo_err object_parameter_value_get(t_object *x, long kind, long form, double *value) {
    // The kind picks the source: 1 reads the automation value, 2 returns without writing *value,
    // and any other kind reads the carrier's live value. Without a parameter, *value becomes 0.
    if (!value) return KIVO_ERR_NONE;
    t_param_object *p = parameter_of(x);
    if (!p) {
        *value = 0;
        return KIVO_ERR_NONE;
    }
    if (kind == 2) return KIVO_ERR_NONE;
    double v = 0;
    if (kind == 1) {
        v = p->parameter_automation_value;
    } else if (t_object *carrier = object_attr_get(x, sym("valueof"))) {
        long n = 0;
        t_atom *got = nullptr;
        if (object_attr_getvalueof(carrier, sym("parameter_liveval"), &n, &got) == KIVO_ERR_NONE && n > 0 && got)
            v = atom_getfloat(got);
        free_atoms(got);
    }
    double lo, hi;
    // The form picks the scale: 0 normalises against the range, for example lo 0, hi 10 and v 2.5
    // give 0.25; 2 converts through linear2real; any other form returns v as read.
    param_object_range(p, &lo, &hi);
    if (form == 0)
        v = hi == lo ? 0 : (v - lo) / (hi - lo); // an empty range sits at its start
    else if (form == 2)
        v = param_object_linear2real(p, v);
    *value = v;
    return KIVO_ERR_NONE;
}

t_kivo_err object_parameter_value_getvalueof(t_object *x, long *argc, t_atom **argv) {
    // Unlike most entry points here, null pointers are reported as an error.
    if (!x || !argc || !argv) return KIVO_ERR_GENERIC;
    return object_attr_getvalueof(x, sym("valueof"), argc, argv);
}

t_kivo_err object_parameter_value_setvalueof(t_object *x, long argc, t_atom *argv, long blobflag) {
    return setvalueof(x, argc, argv, blobflag, true);
}

t_kivo_err object_parameter_value_setvalueof_nonotify(t_object *x, long argc, t_atom *argv, long blobflag) {
    return setvalueof(x, argc, argv, blobflag, false);
}

t_kivo_err object_parameter_value_changed(t_object *x, long blobflag) {
    return value_changed(x, blobflag, true);
}

t_kivo_err object_parameter_value_changed_nonotify(t_object *x, long blobflag) {
    return value_changed(x, blobflag, false);
}

long object_parameter_is_in_endrestorepreset(t_object *device) {
    // Walks this thread's event contexts from newest to oldest, looking for one of the parameter
    // class whose variant, with the notify bit removed, equals the fixed value, and whose data2 is
    // this device.
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->prev) {
        if (ec->eclass != PARAM_EVENTCONTEXT_CLASS) continue;
        if ((ec->variant & ~static_cast<long>(PARAM_CONTEXT_NOTIFY)) == 0x904 && ec->data2 == device) return 1;
    }
    return 0;
}

// ---- text

t_kivo_err object_parameter_string_get(t_object *x, char **text, double value) {
    // A null box is success, a box not in parameter mode is an error, and a missing parameter or
    // text pointer is success with nothing written.
    if (!x) return KIVO_ERR_NONE;
    if (!mode_on(x)) return KIVO_ERR_GENERIC;
    t_param_object *p = parameter_of(x);
    if (p && text) param_object_parameter_string_get(p, text, value);
    return KIVO_ERR_NONE;
}

t_kivo_err object_parameter_stringtovalue(t_object *x, double *value, char *text) {
    // Same rules as object_parameter_string_get, applied to the text-to-value direction.
    if (!x) return KIVO_ERR_NONE;
    if (!mode_on(x)) return KIVO_ERR_GENERIC;
    t_param_object *p = parameter_of(x);
    if (p && value && text) param_object_parameter_stringtovalue(p, value, text);
    return KIVO_ERR_NONE;
}

// ---- generic access by info code

t_kivo_err object_parameter_setinfo(t_object *x, long code, long argc, t_atom *argv) {
    // The device state cannot be set; it is rejected together with a null box, an empty value or a
    // box not in parameter mode.
    if (code == PARAM_INFO_DEVICESTATE || !x || argc <= 0 || !argv || !mode_on(x)) return KIVO_ERR_GENERIC;
    t_param_object *p = parameter_of(x);
    t_symbol *name = info_name(code);
    if (!p || !name) return KIVO_ERR_GENERIC;
    t_object *attr = object_attr_get(&p->ob, name);
    if (!attr) return KIVO_ERR_GENERIC;
    // A read-only attribute, or one whose attribute refuses the set, is passed over silently with
    // success, while a missing one is an error.
    if (object_attr_attr_get(&p->ob, name, sym("readonly")) && object_attr_attr_getlong(&p->ob, name, sym("readonly")))
        return KIVO_ERR_NONE;
    if (!attr_canset(reinterpret_cast<t_attr *>(attr))) return KIVO_ERR_NONE;
    return object_attr_setvalueof(&p->ob, name, argc, argv);
}

t_kivo_err object_parameter_getinfo(t_object *x, long code, long *argc, t_atom **argv) {
    // The device state is answered by the hub's "getdevicestate" method, even outside parameter
    // mode; the hub and output pointers are checked before any atom is made.
    if (code == PARAM_INFO_DEVICESTATE) {
        t_object *hub = x ? object_parameter_get_hub(x) : nullptr;
        if (!hub || !argc || !argv) return KIVO_ERR_GENERIC;
        const auto state = reinterpret_cast<t_ptr_int>(object_method(hub, sym("getdevicestate")));
        if (one_atom(argc, argv)) return KIVO_ERR_GENERIC;
        atom_setlong(*argv, static_cast<t_atom_long>(state));
        return KIVO_ERR_NONE;
    }
    if (!x || !argc || !argv || !mode_on(x)) return KIVO_ERR_GENERIC;
    t_param_object *p = parameter_of(x);
    t_symbol *name = info_name(code);
    // Codes with no name (19 and 35) and attributes the parameter lacks are errors; the rest are
    // read from the parameter's attribute.
    if (!p || !name || !object_attr_get(&p->ob, name)) return KIVO_ERR_GENERIC;
    return object_attr_getvalueof(&p->ob, name, argc, argv);
}

// ---- state

long object_parameter_is_initialized(t_object *x) {
    // Needs parameter mode, a parameter and a finished load.
    if (!x || !mode_on(x)) return 0;
    t_param_object *p = parameter_of(x);
    return p && p->loaded ? 1 : 0;
}

long object_parameter_is_parameter(t_object *x) {
    return x && mode_on(x) && parameter_of(x) ? 1 : 0;
}

t_atom_long object_parameter_get_order(t_object *x) {
    // Unlike its neighbours, this does not check parameter mode, and it answers 0 when there is no
    // parameter.
    t_param_object *p = parameter_of(x);
    return p ? p->parameter_order : 0;
}

t_kivo_err object_parameter_wants_focus(t_object *x) {
    // The request is passed to the parameter's hub together with the parameter; a box with no hub
    // reports an error.
    if (!x || !mode_on(x)) return KIVO_ERR_GENERIC;
    t_param_object *p = parameter_of(x);
    t_object *hub = p ? param_object_get_hub(p) : nullptr;
    if (!hub) return KIVO_ERR_GENERIC;
    object_method(hub, sym("wantsfocus"), p);
    return KIVO_ERR_NONE;
}

// ---- notifications

long object_parameter_notify(t_object *x, t_symbol *, t_symbol *message, void *sender, void *data,
                             t_param_notify_info *info) {
    if (!info) return 0;
    // The info is reset first, so every return of 0 leaves code -1 and no atoms.
    info->code = -1;
    info->count = 0;
    info->atoms = nullptr;
    if (!sender || object_classname(sender) != sym("param_object") || !message) return 0;
    if (message == sym("devicestatechanged")) {
        // The device state arrives as a pointer-sized integer in data; one newly allocated atom
        // carrying it is passed out in info.
        auto *a = reinterpret_cast<t_atom *>(sysmem_newptrclear(sizeof(t_atom)));
        if (!a) return 0;
        atom_setlong(a, static_cast<t_atom_long>(reinterpret_cast<t_ptr_int>(data)));
        info->code = PARAM_INFO_DEVICESTATE;
        info->count = 1;
        info->atoms = a;
        return 1;
    }
    if (message != sym("attr_modified") || !data) return 0;
    // For "attr_modified", data is the attribute object; its name is mapped to an info code.
    auto *name = static_cast<t_symbol *>(object_method(data, sym("getname")));
    const long code = info_code(name);
    // The type's editability is the inspector's business, not the box's.
    if (code < 0 || code == PARAM_INFO_TYPE_ENABLE) return 0;
    long n = 0;
    t_atom *got = nullptr;
    object_attr_getvalueof(static_cast<t_object *>(sender), name, &n, &got);
    info->code = code;
    // With at least one atom, the atoms read from the parameter go out in info; an empty read is
    // freed here.
    info->count = n > 0 && got ? n : 0;
    info->atoms = info->count ? got : nullptr;
    if (!info->count) free_atoms(got);
    // The box's matching dummy attribute is touched so its watchers refresh; for example
    // "parameter_mmax" touches "_parameter_mmax".
    if (x) {
        char dummy[kParamTextMax];
        std::snprintf(dummy, sizeof dummy, "_%s", name->name);
        object_attr_touch(x, sym(dummy));
    }
    return 1;
}

// ---- creation

t_kivo_err object_parameter_dictionary_process(t_object *x, t_dictionary *dictionary) {
    // Applies the dictionary's attributes to the box; the result is always success.
    if (x && dictionary) attr_dictionary_process(x, dictionary);
    return KIVO_ERR_NONE;
}

t_kivo_err object_parameter_init(t_object *x, long type) {
    // The box must have its obex store, since the setup dictionary is kept there.
    if (!x || !object_obex_enforce(x)) return KIVO_ERR_GENERIC;
    t_object *existing = nullptr;
    // A box that already has a parameter keeps it and gets no new setup.
    if (!object_obex_lookup(x, sym("_parameter"), &existing) && existing) return KIVO_ERR_NONE;
    // The object bound to the "#D" symbol is taken as the box's dictionary only when it is a
    // dictionary object.
    t_object *bound = sym("#D")->thing;
    auto *boxdict = bound && object_classname(bound) == sym("dictionary") ? reinterpret_cast<t_dictionary *>(bound)
                                                                          : nullptr;
    t_dictionary *setup = nullptr;
    if (boxdict) {
        // A saved value is the parameter's to apply, never an ordinary
        // attribute of the box.
        t_dictionary *saved = nullptr;
        dictionary_getdictionary(boxdict, sym("saved_object_attributes"), reinterpret_cast<t_object **>(&saved));
        // The saved value is removed from the saved attributes when that sub-dictionary exists,
        // otherwise from the top level of the box's dictionary.
        dictionary_deleteentry(saved ? saved : boxdict, sym("valueof"));
        t_dictionary *attrattrs = nullptr;
        t_dictionary *valueof = nullptr;
        dictionary_getdictionary(boxdict, sym("saved_attribute_attributes"), reinterpret_cast<t_object **>(&attrattrs));
        if (attrattrs) dictionary_getdictionary(attrattrs, sym("valueof"), reinterpret_cast<t_object **>(&valueof));
        if (valueof) {
            // Older files wrote "no speed limit" as the integer 0, which
            // would make every tick wait; it means the 1 ms floor. Both
            // the file's copy and the set-up get the float.
            t_atom_long speedlim = -1;
            t_atom a;
            // A zero result means the entry exists; an integer 0 or below, or a float 0 or below,
            // is replaced by the float 1.0 before cloning. For example an integer 0 becomes 1.0.
            if (!dictionary_getatom(valueof, sym("parameter_speedlim"), &a)) {
                if (atom_gettype(&a) == AT_LONG) {
                    speedlim = atom_getlong(&a);
                    if (speedlim <= 0) dictionary_appendfloat(valueof, sym("parameter_speedlim"), 1.0);
                } else if (atom_gettype(&a) == AT_FLOAT && atom_getfloat(&a) <= 0) {
                    // What a save of that 0 writes back: the floor too.
                    dictionary_appendfloat(valueof, sym("parameter_speedlim"), 1.0);
                }
            }
            // The setup is a clone, so later changes to it leave the box's dictionary as it was.
            setup = dictionary_clone(valueof);
        }
    }
    if (!setup) setup = dictionary_new();
    if (!setup) return KIVO_ERR_GENERIC;
    // A saved type wins; the class's type is added only when none was saved.
    if (!dictionary_hasentry(setup, sym("parameter_type"))) dictionary_appendlong(setup, sym("parameter_type"), type);
    t_class *c = object_class(x);
    // Classes flagged as parameter classes default to 2, which type_enable reads as inspector and
    // Blob both on.
    if (c && (c->flags & CLASS_FLAG_PARAMETER) && !dictionary_hasentry(setup, sym("parameter_type_enable")))
        dictionary_appendlong(setup, sym("parameter_type_enable"), 2);
    t_object *old = nullptr;
    // An earlier setup dictionary is taken out of the obex and freed before the new one is stored.
    if (!object_obex_lookup(x, sym("_parameter_dictionary"), &old) && old) {
        object_obex_chuck(x, sym("_parameter_dictionary"));
        object_free(old);
    }
    object_obex_store(x, sym("_parameter_dictionary"), reinterpret_cast<t_object *>(setup));
    return KIVO_ERR_NONE;
}

// ---- host colours

t_kivo_err object_parameter_color_get(t_object *, t_symbol *colorname, t_jrgba *color) {
    if (!colorname || !color) return KIVO_ERR_GENERIC;
    // The live table bound to "host_current_colors" comes first, each entry read as four doubles
    // in red, green, blue, alpha order; then the built-in defaults by name; an unknown name is an
    // error.
    t_object *table = sym("host_current_colors")->thing;
    t_object *found = nullptr;
    if (table && !hashtab_lookup(reinterpret_cast<t_hashtab *>(table), colorname, &found) && found) {
        const auto *rgba = reinterpret_cast<const double *>(found);
        color->red = rgba[0];
        color->green = rgba[1];
        color->blue = rgba[2];
        color->alpha = rgba[3];
        return KIVO_ERR_NONE;
    }
    for (long i = 0; i < PARAM_HOST_COLOR_COUNT; ++i) {
        if (std::strcmp(param_global_colorname(i), colorname->name) != 0) continue;
        const double *rgba = param_global_defaultcolor(i);
        color->red = rgba[0];
        color->green = rgba[1];
        color->blue = rgba[2];
        color->alpha = rgba[3];
        return KIVO_ERR_NONE;
    }
    return KIVO_ERR_GENERIC;
}

t_kivo_err class_parameter_register_default_color(t_class *c, t_symbol *attrname, t_symbol *colorname) {
    if (!c || !attrname || !colorname) return KIVO_ERR_INVALID_PTR;
    // The global state must have its registration list and defaults object before anything is
    // recorded.
    t_param_global *g = param_global_new();
    if (!g || !g->registrations || !g->defaults) return KIVO_ERR_GENERIC;
    // Each call appends one record to the registrations list, so registering the same pair twice
    // adds two records.
    auto *r = reinterpret_cast<t_param_color_registration *>(sysmem_newptrclear(sizeof(t_param_color_registration)));
    if (!r) return KIVO_ERR_OUT_OF_MEMORY;
    r->cls = c;
    r->attrname = attrname;
    r->colorname = colorname;
    linklist_append(g->registrations, r);
    char named[256];
    // The default's name joins class and attribute, for example class "dial" and attribute
    // "bgcolor" give "dial_bgcolor"; a name over 255 characters is cut.
    std::snprintf(named, sizeof named, "%s_%s", class_nameget(c)->name, attrname->name);
    t_symbol *name = sym(named);
    object_method(g->defaults, sym("initnameddefault"), name);
    t_object *found = nullptr;
    // When the colour is already known, its four components are copied into the new default at
    // once.
    if (g->colors && !hashtab_lookup(g->colors, colorname, &found) && found) {
        const auto *rgba = reinterpret_cast<const double *>(found);
        t_atom av[4];
        for (int k = 0; k < 4; ++k) atom_setfloat(av + k, rgba[k]);
        object_attr_setvalueof(g->defaults, name, 4, av);
    }
    return KIVO_ERR_NONE;
}

// ---- parameter-aware methods

t_kivo_err class_parameter_addmethod(t_class *c, method m, const char *name, long flags, ...) {
    if (!c) return KIVO_ERR_INVALID_PTR;
    // A null name is accepted and does nothing.
    if (!name) return KIVO_ERR_NONE;
    t_symbol *selector = sym(name);
    va_list ap;
    va_start(ap, flags);
    method listed = nullptr, real = nullptr, pre = nullptr, post = nullptr;
    // Variadic arguments must come in this order: the listed method for OWNFN; otherwise pre, then
    // post, each only when its flag is set; then up to seven type codes ended by 0. PLAIN lists m
    // itself and stores no hooks.
    if (flags & PARAM_METHOD_PLAIN) {
        listed = m;
    } else if (flags & PARAM_METHOD_OWNFN) {
        listed = va_arg(ap, method);
        real = m;
    } else {
        listed = class_parameter_get_override_method_for_name(selector);
        real = m;
        if (flags & PARAM_METHOD_PRE) pre = va_arg(ap, method);
        if (flags & PARAM_METHOD_POST) post = va_arg(ap, method);
    }
    // Zero-filled, so the slots after the terminating 0 are passed to class_addmethod as 0.
    int types[7] = {};
    for (int i = 0; i < 7; ++i) {
        types[i] = va_arg(ap, int);
        if (!types[i]) break;
    }
    va_end(ap);
    // class_addmethod makes the entry and its method object (stored in
    // the class's "methods" table under the selector); a selector given
    // twice replaces its entry instead of leaving a dead duplicate.
    class_addmethod(c, listed, name, types[0], types[1], types[2], types[3], types[4], types[5], types[6], 0);
    // The hooks are stored as object attributes on the method object, where parameter_get_methods
    // reads them.
    t_object *mo = class_getmethod_object(c, selector);
    if (!mo) return KIVO_ERR_NONE;
    const struct {
        const char *attr;
        method fn;
    } hooks[] = {{"real_method", real}, {"pre_method", pre}, {"post_method", post}};
    for (const auto &h : hooks) {
        if (!h.fn) continue;
        t_atom a;
        atom_setobj(&a, reinterpret_cast<void *>(h.fn));
        // Each attribute is added once per method object; if adding fails it is freed. A second
        // registration only replaces the value.
        if (!object_attr_get(mo, sym(h.attr)))
            if (t_object *attr = attribute_new(h.attr, sym("object"), 0, nullptr, nullptr))
                if (object_addattr(mo, attr) != KIVO_ERR_NONE) object_free(attr);
        object_attr_setvalueof(mo, sym(h.attr), 1, &a);
    }
    return KIVO_ERR_NONE;
}

void parameter_get_methods(t_object *x, t_symbol *selector, long hooks, method *real, method *pre, method *post) {
    // All outputs start null, so every early return leaves no stale methods.
    if (real) *real = nullptr;
    if (pre) *pre = nullptr;
    if (post) *post = nullptr;
    t_class *c = x ? object_class(x) : nullptr;
    if (!c || !selector) return;
    // The class's method table is searched by selector, falling back to the "anything" entry when
    // the selector has none.
    t_hashtab *methods = c->methods;
    t_object *mo = nullptr;
    if (!methods) {
        // Before registration the table lives only among the sticky ones.
        mo = class_getmethod_object(c, selector);
        if (!mo) mo = class_getmethod_object(c, sym("anything"));
    } else if (hashtab_lookup(methods, selector, &mo) || !mo) {
        mo = nullptr;
        hashtab_lookup(methods, sym("anything"), &mo);
    }
    if (!mo) return;
    auto read = [mo](const char *attr) -> method {
        if (!object_attr_get(mo, gensym(attr))) return nullptr;
        return reinterpret_cast<method>(object_attr_getobj(mo, gensym(attr)));
    };
    if (real) *real = read("real_method");
    // Without hooks, only the real method is filled in and pre and post stay null.
    if (!hooks) return;
    if (pre) *pre = read("pre_method");
    if (post) *post = read("post_method");
}

t_kivo_err parameter_default_anything_post(t_object *x, t_symbol *selector, long argc, t_atom *argv) {
    if (!x) return KIVO_ERR_NONE;
    // A negative count, or atoms missing for a positive count, is treated as an empty list.
    if (argc < 0 || (argc > 0 && !argv)) argc = 0;
    // A "list" message becomes the value as it stands; any other selector is put in front of its
    // arguments. For example "set 3" sets valueof to the symbol set followed by 3.
    if (selector == sym("list")) {
        object_attr_setvalueof(x, sym("valueof"), argc, argv);
        return KIVO_ERR_NONE;
    }
    auto *all = reinterpret_cast<t_atom *>(sysmem_newptr((argc + 1) * static_cast<long>(sizeof(t_atom))));
    if (!all) return KIVO_ERR_NONE;
    atom_setsym(all, selector ? selector : KSYM(""));
    // The argument atoms are copied by value into the new array, which is freed once the set
    // returns.
    for (long i = 0; i < argc; ++i) all[i + 1] = argv[i];
    object_attr_setvalueof(x, sym("valueof"), argc + 1, all);
    sysmem_freeptr(all);
    return KIVO_ERR_NONE;
}

// ---- entry points of value setting

void param_object_host_gesture_begin(t_param_object *p) {
    if (!p) return;
    // Only a parameter in a host device with a gesture qelem sets it; anything else does nothing.
    if (in_host_device(param_object_get_plugdevice(p)) && p->gesture_qelem) qelem_set(p->gesture_qelem);
}

t_kivo_err param_object_set_automation_value(t_param_object *p, double value) {
    if (!p) return KIVO_ERR_NONE;
    auto *hub = reinterpret_cast<t_param_hub *>(param_object_get_hub(p));
    // The automation fields are the host thread's too: written under its
    // lock, as a host call writes them.
    kivo::params::HostLock host(hub);
    // A box outside any patcher has no hub; its value is still applied
    // (there is no restore to wait for and no host to tell), rather than
    // dropped while the caller is told it was set.
    if (hub && (hub->pending || hub->applying) && !p->restore_done && p->parameter_invisible != 2)
        return KIVO_ERR_NONE;
    // The value is clipped and stepped first, so every branch below stores the same adjusted
    // value.
    const double v = param_object_clip_and_step(p, value);
    double now = 0;
    object_getftime(&p->ob, &now);
    // A parameter with no index, or no hub, takes the value directly: no pending step, then one
    // forced tick.
    if (p->parameter_index < 0 || !hub) {
        p->parameter_automation_value = v;
        p->automation_step = 0;
        p->automation_remaining = 0;
        param_object_tick(p, 1, now);
    } else if (hub->pending) {
        // While a restore is pending, the value is handed to the hub's restore for this index
        // instead of being applied now.
        param_hub_restore_value_for_index(hub, p->parameter_index, v);
    } else {
        // The hub's automation entry with ramp 0: the whole step is taken
        // at once. Forced, because no later hub tick would pick up a step
        // set within the same millisecond as the last tick.
        const double delta = v - p->parameter_automation_value;
        // For example a current value of 0.2 and a new value of 0.5 give a step of 0.3, with
        // nothing left to ramp.
        p->automation_step = delta;
        p->automation_remaining = 0;
        p->automation_last = now;
        param_object_tick(p, 1, now);
    }
    // With a hub, the parameter's automation entry is created after the value is applied, in every
    // branch that gets this far.
    if (hub) param_hub_create_param_automation(hub, p);
    return KIVO_ERR_NONE;
}

} // extern "C"
