/*
 * Typed call conveniences.
 *
 * Invariants:
 * - Every member builds its atoms, makes exactly one send (or none for a
 *   null method in the call branch), frees what it built, and returns the
 *   send's result. Nothing outlives the call.
 * - Single values and arrays of up to TYPEDCALL_LOCAL atoms are built on the
 *   stack; longer arrays and lists from other sources come from the heap.
 */
#include "kivo/typedcall.h"
#include "kernel/classhelp.h"

#include <cstdarg>
#include <new>

#include "kivo/atomarray.h"
#include "kivo/dispatch.h"
#include "kivo/sysmem.h"

namespace {

using t_gimmeback = void *(*)(void *, t_symbol *, long, t_atom *, t_atom *);

// Where a send goes: object_method_typed on x, or the caller's method.
struct Target {
    // When true the send calls m directly with x, s and rv; when false it goes through
    // object_method_typed on x, and m is never read.
    bool call; // call branch
    method m;
    t_object *x;
    t_symbol *s;
    t_atom *rv;

    // Each send yields a t_kivo_err. The object branch returns the dispatcher's result as is; the
    // call branch casts m to a five-argument signature with a return atom and reads the pointer it
    // returns back as an integer error code.
    t_kivo_err send(long ac, t_atom *av) const {
        if (!call) return object_method_typed(x, s, ac, av, rv);
        // A null method is refused here without calling anything, so a call-branch member makes no
        // send at all for it.
        if (!m) return KIVO_ERR_INVALID_PTR;
        auto fn = reinterpret_cast<t_gimmeback>(m);
        return static_cast<t_kivo_err>(reinterpret_cast<t_ptr_int>(fn(x, s, ac, av, rv)));
    }
};

// Builds an object-branch target; m is left null because send never reads it on this branch.
Target object_target(t_object *x, t_symbol *s, t_atom *rv) {
    return Target{false, nullptr, x, s, rv};
}

// Builds a call-branch target; x, s and rv are passed through to m unchanged.
Target call_target(method m, t_object *x, t_symbol *s, t_atom *rv) {
    return Target{true, m, x, s, rv};
}

// An array converted by setter into atoms on the stack or the heap.
template <class T>
t_kivo_err send_array(const Target &t, long count, const T *values,
                      t_kivo_err (*setter)(long, t_atom *, long, const T *)) {
    // A negative count or a null array is sent as an empty list rather than refused, so the one
    // send still happens.
    if (count < 0 || !values) count = 0;
    t_atom local[TYPEDCALL_LOCAL];
    t_atom *av = local;
    // A count of TYPEDCALL_LOCAL fits the stack buffer; one more goes to the heap, sized count
    // times sizeof(t_atom).
    if (count > TYPEDCALL_LOCAL) {
        av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_atom)));
        // An allocation failure gives an empty list, which is still sent.
        if (!av) {
            av = local;
            count = 0;
        }
    }
    // The setter gets the buffer capacity and the value count, equal here; it is skipped at zero,
    // so it never sees a null values or the emptied fallback.
    if (count) setter(count, av, count, values);
    t_kivo_err r = t.send(count, av);
    // Only a heap buffer differs from local, including after the fallback above, so the stack
    // buffer is never freed.
    if (av != local) sysmem_freeptr(av);
    return r;
}

// The atom is a copy held by this frame, so its address stays valid until the send returns.
t_kivo_err send_one(const Target &t, t_atom a) {
    return t.send(1, &a);
}

// A list that a builder allocated: sent, then freed.
t_kivo_err send_built(const Target &t, long ac, t_atom *av) {
    // The list is sent whatever the builder reported: a null av becomes zero atoms, and av is
    // freed after the send whether or not the send succeeded.
    if (!av || ac < 0) ac = 0;
    t_kivo_err r = t.send(ac, av);
    if (av) sysmem_freeptr(av);
    return r;
}

// The parse result is not checked; a null text parses as the empty string, and whatever list the
// parse left is sent.
t_kivo_err send_parse(const Target &t, const char *text) {
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text ? text : "");
    return send_built(t, ac, av);
}

// A null binbuf skips the conversion, so an empty list is sent.
t_kivo_err send_binbuf(const Target &t, t_binbuf *b) {
    long ac = 0;
    t_atom *av = nullptr;
    if (b) atom_setbinbuf(&ac, &av, b);
    return send_built(t, ac, av);
}

// The attribute read's own error is dropped; only the send's result reaches the caller, and a null
// source sends an empty list.
t_kivo_err send_attrval(const Target &t, t_symbol *attrname, t_object *from) {
    long ac = 0;
    t_atom *av = nullptr;
    if (from) object_attr_getvalueof(from, attrname, &ac, &av);
    return send_built(t, ac, av);
}

// As with attributes, a null source or a failed value read still makes one send, with whatever
// list was left.
t_kivo_err send_objval(const Target &t, t_object *from) {
    long ac = 0;
    t_atom *av = nullptr;
    if (from) object_getvalueof(from, &ac, &av);
    return send_built(t, ac, av);
}

// The va_list is read once by atom_setformat_va; the caller brackets it with va_start and va_end,
// so it must not be reused after this returns.
t_kivo_err send_format(const Target &t, const char *fmt, va_list args) {
    long ac = 0;
    t_atom *av = nullptr;
    if (fmt) atom_setformat_va(&ac, &av, fmt, args);
    return send_built(t, ac, av);
}

using kivo::classhelp::long_atom;
using kivo::classhelp::float_atom;
using kivo::classhelp::sym_atom;
using kivo::classhelp::obj_atom;

} // namespace

extern "C" {

// ---- object branch

t_kivo_err object_method_parse(t_object *x, t_symbol *s, const char *text, t_atom *rv) {
    // Parsing the text gives the atoms of one message s sent to x; rv receives whatever the method
    // returns.
    return send_parse(object_target(x, s, rv), text);
}

t_kivo_err object_method_binbuf(t_object *x, t_symbol *s, t_binbuf *b, t_atom *rv) {
    return send_binbuf(object_target(x, s, rv), b);
}

t_kivo_err object_method_attrval(t_object *x, t_symbol *s, t_symbol *attrname, t_object *from,
                                 t_atom *rv) {
    return send_attrval(object_target(x, s, rv), attrname, from);
}

t_kivo_err object_method_objval(t_object *x, t_symbol *s, t_object *from, t_atom *rv) {
    return send_objval(object_target(x, s, rv), from);
}

// va_start names fmt, the last fixed parameter, which is why rv comes before fmt and the values
// follow it.
t_kivo_err object_method_format(t_object *x, t_symbol *s, t_atom *rv, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    t_kivo_err r = send_format(object_target(x, s, rv), fmt, args);
    va_end(args);
    return r;
}

// A char has no atom type of its own here; it is widened and sent as a long atom.
t_kivo_err object_method_char(t_object *x, t_symbol *s, unsigned char v, t_atom *rv) {
    return send_one(object_target(x, s, rv), long_atom(v));
}

t_kivo_err object_method_long(t_object *x, t_symbol *s, t_atom_long v, t_atom *rv) {
    return send_one(object_target(x, s, rv), long_atom(v));
}

// Both float and double arrive as one float atom, so the receiver cannot tell which member was
// called.
t_kivo_err object_method_float(t_object *x, t_symbol *s, float v, t_atom *rv) {
    return send_one(object_target(x, s, rv), float_atom(v));
}

t_kivo_err object_method_double(t_object *x, t_symbol *s, double v, t_atom *rv) {
    return send_one(object_target(x, s, rv), float_atom(v));
}

t_kivo_err object_method_sym(t_object *x, t_symbol *s, t_symbol *v, t_atom *rv) {
    return send_one(object_target(x, s, rv), sym_atom(v));
}

t_kivo_err object_method_obj(t_object *x, t_symbol *s, t_object *v, t_atom *rv) {
    return send_one(object_target(x, s, rv), obj_atom(v));
}

t_kivo_err object_method_char_array(t_object *x, t_symbol *s, long count, const unsigned char *v,
                                    t_atom *rv) {
    // Each array member passes its matching atom setter, which send_array calls only for a nonzero
    // count.
    return send_array(object_target(x, s, rv), count, v, atom_setchar_array);
}

t_kivo_err object_method_long_array(t_object *x, t_symbol *s, long count, const t_atom_long *v,
                                    t_atom *rv) {
    return send_array(object_target(x, s, rv), count, v, atom_setlong_array);
}

t_kivo_err object_method_float_array(t_object *x, t_symbol *s, long count, const float *v,
                                     t_atom *rv) {
    return send_array(object_target(x, s, rv), count, v, atom_setfloat_array);
}

t_kivo_err object_method_double_array(t_object *x, t_symbol *s, long count, const double *v,
                                      t_atom *rv) {
    return send_array(object_target(x, s, rv), count, v, atom_setdouble_array);
}

t_kivo_err object_method_sym_array(t_object *x, t_symbol *s, long count, t_symbol *const *v,
                                   t_atom *rv) {
    return send_array(object_target(x, s, rv), count, v, atom_setsym_array);
}

t_kivo_err object_method_obj_array(t_object *x, t_symbol *s, long count, t_object *const *v,
                                   t_atom *rv) {
    return send_array(object_target(x, s, rv), count, v, atom_setobj_array);
}

// ---- call branch

t_kivo_err call_method_typed(method m, t_object *x, t_symbol *s, long count, t_atom *atoms,
                             t_atom *rv) {
    // Unlike the built lists, these atoms belong to the caller and are not freed; a null array or
    // negative count is sent as zero atoms.
    if (!atoms || count < 0) count = 0;
    return call_target(m, x, s, rv).send(count, atoms);
}

t_kivo_err call_method_parse(method m, t_object *x, t_symbol *s, const char *text, t_atom *rv) {
    // The call branch mirrors the object branch, but a null m returns KIVO_ERR_INVALID_PTR after
    // the list is built and freed.
    return send_parse(call_target(m, x, s, rv), text);
}

t_kivo_err call_method_binbuf(method m, t_object *x, t_symbol *s, t_binbuf *b, t_atom *rv) {
    return send_binbuf(call_target(m, x, s, rv), b);
}

t_kivo_err call_method_attrval(method m, t_object *x, t_symbol *s, t_symbol *attrname,
                               t_object *from, t_atom *rv) {
    return send_attrval(call_target(m, x, s, rv), attrname, from);
}

t_kivo_err call_method_objval(method m, t_object *x, t_symbol *s, t_object *from, t_atom *rv) {
    return send_objval(call_target(m, x, s, rv), from);
}

t_kivo_err call_method_format(method m, t_object *x, t_symbol *s, t_atom *rv, const char *fmt,
                              ...) {
    va_list args;
    va_start(args, fmt);
    // The same va_list handling as the object branch: send_format consumes args before va_end
    // runs.
    t_kivo_err r = send_format(call_target(m, x, s, rv), fmt, args);
    va_end(args);
    return r;
}

t_kivo_err call_method_char(method m, t_object *x, t_symbol *s, unsigned char v, t_atom *rv) {
    // Sent as one long atom, the same as call_method_long with the value widened.
    return send_one(call_target(m, x, s, rv), long_atom(v));
}

t_kivo_err call_method_long(method m, t_object *x, t_symbol *s, t_atom_long v, t_atom *rv) {
    return send_one(call_target(m, x, s, rv), long_atom(v));
}

t_kivo_err call_method_float(method m, t_object *x, t_symbol *s, float v, t_atom *rv) {
    return send_one(call_target(m, x, s, rv), float_atom(v));
}

t_kivo_err call_method_double(method m, t_object *x, t_symbol *s, double v, t_atom *rv) {
    return send_one(call_target(m, x, s, rv), float_atom(v));
}

t_kivo_err call_method_sym(method m, t_object *x, t_symbol *s, t_symbol *v, t_atom *rv) {
    return send_one(call_target(m, x, s, rv), sym_atom(v));
}

t_kivo_err call_method_obj(method m, t_object *x, t_symbol *s, t_object *v, t_atom *rv) {
    return send_one(call_target(m, x, s, rv), obj_atom(v));
}

t_kivo_err call_method_char_array(method m, t_object *x, t_symbol *s, long count,
                                  const unsigned char *v, t_atom *rv) {
    // An empty or failed array still reaches m as a zero-count call, unless m is null.
    return send_array(call_target(m, x, s, rv), count, v, atom_setchar_array);
}

t_kivo_err call_method_long_array(method m, t_object *x, t_symbol *s, long count,
                                  const t_atom_long *v, t_atom *rv) {
    return send_array(call_target(m, x, s, rv), count, v, atom_setlong_array);
}

t_kivo_err call_method_float_array(method m, t_object *x, t_symbol *s, long count, const float *v,
                                   t_atom *rv) {
    return send_array(call_target(m, x, s, rv), count, v, atom_setfloat_array);
}

t_kivo_err call_method_double_array(method m, t_object *x, t_symbol *s, long count,
                                    const double *v, t_atom *rv) {
    return send_array(call_target(m, x, s, rv), count, v, atom_setdouble_array);
}

t_kivo_err call_method_sym_array(method m, t_object *x, t_symbol *s, long count,
                                 t_symbol *const *v, t_atom *rv) {
    return send_array(call_target(m, x, s, rv), count, v, atom_setsym_array);
}

t_kivo_err call_method_obj_array(method m, t_object *x, t_symbol *s, long count,
                                 t_object *const *v, t_atom *rv) {
    // Object atoms are built from the caller's pointers; only the atom buffer is freed, never the
    // objects it names.
    return send_array(call_target(m, x, s, rv), count, v, atom_setobj_array);
}

} // extern "C"
