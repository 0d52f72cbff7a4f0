/*
 * Atoms and dictionaries to transport values and back (see bridge.h).
 *
 * Both ways stop at kDepthMax nested containers and at a dictionary or
 * atom array met again inside itself: that value becomes nothing (a list
 * position keeps what it held, a dictionary gets no entry) or the empty
 * atom. Atom arrays made here own the objects in their atoms, so freeing
 * the outermost object frees everything the conversion made.
 */
#include <cstring>
#include <vector>

#include "kivo/kivo.h"
#include "web/bridge/bridge.h"

namespace kivo::web::bridge {

namespace {

// The containers being converted, outermost first.
using Path = std::vector<const void *>;

// A linear search of the containers now being converted; a hit means the object holds itself
// through some chain, and converting it again would never end.
bool on_path(const Path &path, const void *x) {
    for (const void *p : path)
        if (p == x) return true;
    return false;
}

// fill_list and fill_dict call atom_value, which calls them back for nested containers, so both
// are declared ahead of it.
void fill_list(long count, const t_atom *values, List &list, size_t offset, Path &path);
void fill_dict(t_dictionary *dictionary, Value &engine, Path &path);

// One atom's value; false when it has none. In a dictionary (`in_dict`) a
// string object without text has none; in a list it is the empty string.
bool atom_value(const t_atom *a, Value &out, bool in_dict, Path &path) {
    switch (atom_gettype(a)) {
    // Example: a long of 4294967297 keeps only its low word and becomes 1; 2147483648 becomes
    // -2147483648.
    case AT_LONG:
        // The low 32 bits, read as signed.
        out = Value::integer(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(atom_getlong(a)))));
        return true;
    case AT_FLOAT: out = Value::real(atom_getfloat(a)); return true;
    case AT_SYM: {
        t_symbol *s = atom_getsym(a);
        // A null symbol or a symbol without a name gives the empty string, not a missing value.
        out = Value::string(s && s->name ? s->name : "");
        return true;
    }
    // Objects go on to the class checks below; any other atom type, the zeroed empty atom
    // included, has no value.
    case AT_OBJ: break;
    default: return false;
    }
    auto *obj = static_cast<t_object *>(atom_getobj(a));
    if (!obj) return false;
    t_symbol *cls = object_classname(obj);
    if (cls == gensym("string")) {
        const char *text = static_cast<const char *>(object_method(obj, gensym("getptr")));
        if (!text) {
            if (in_dict) return false;
            text = "";
        }
        out = Value::string(text);
        return true;
    }
    const bool array = cls == gensym("atomarray"), dict = cls == gensym("dictionary");
    if (!array && !dict) return false;
    // The depth counts containers already open, so a 65th nested container gets no value. The
    // object is pushed only after the checks and popped after its children, so two siblings
    // sharing one dictionary are both converted and only true cycles stop.
    if (static_cast<int>(path.size()) >= kDepthMax || on_path(path, obj)) return false;
    path.push_back(obj);
    if (array) {
        long ac = 0;
        t_atom *av = nullptr;
        object_method(obj, gensym("getatoms"), &ac, &av);
        out = Value::list();
        fill_list(ac, av, out.items(), 0, path);
    } else {
        out = Value::dict();
        fill_dict(reinterpret_cast<t_dictionary *>(obj), out, path);
    }
    path.pop_back();
    return true;
}

void fill_list(long count, const t_atom *values, List &list, size_t offset, Path &path) {
    // A count of zero or less, or null atoms, leaves the list exactly as it was, not even resized.
    if (count <= 0 || !values) return;
    // The list grows but never shrinks: count 3 at offset 2 turns a one-position list into five,
    // keeping position 0 and leaving position 1 null.
    if (list.size() < static_cast<size_t>(count) + offset) list.resize(static_cast<size_t>(count) + offset);
    for (long i = 0; i < count; ++i) {
        Value v;
        // An atom without a value leaves its position alone, so it keeps an earlier value or stays
        // null.
        if (atom_value(values + i, v, false, path)) list[static_cast<size_t>(i) + offset] = std::move(v);
    }
}

// Keys of a patcher dictionary are unique: they are appended, unless the
// value already had keys of its own.
void fill_dict(t_dictionary *dictionary, Value &engine, Path &path) {
    // Taken before the loop, since the first append makes the entries non-empty and would send
    // every later key through set's search.
    const bool fresh = engine.entries().empty();
    long n = 0;
    t_symbol **keys = nullptr;
    // A failed key listing or a null key block adds nothing.
    if (!dictionary || dictionary_getkeys(dictionary, &n, &keys) != KIVO_ERR_NONE || !keys) return;
    for (long k = 0; k < n; ++k) {
        if (!keys[k]) continue;
        // Read as stored: dictionary_getatom would turn string objects into
        // symbols in the dictionary itself, and a page's read changes nothing.
        t_atom a;
        std::memset(&a, 0, sizeof a);
        t_object *o = nullptr;
        // Arrays and dictionaries are taken as objects first, so nested containers pass through
        // atom_value's depth and cycle checks.
        if (dictionary_getatomarray(dictionary, keys[k], &o) == KIVO_ERR_NONE ||
            dictionary_getdictionary(dictionary, keys[k], &o) == KIVO_ERR_NONE) {
            atom_setobj(&a, o);
        } else {
            long ac = 0;
            t_atom *av = nullptr;
            // Otherwise only the first atom of the key's value is used; a key with no atoms gets
            // no entry.
            if (dictionary_getatoms_ext(dictionary, keys[k], 0, &ac, &av) != KIVO_ERR_NONE || ac < 1 || !av) continue;
            a = av[0];
        }
        Value v;
        if (!atom_value(&a, v, true, path)) continue;
        if (fresh) engine.append(keys[k]->name, std::move(v));
        else engine.set(keys[k]->name, std::move(v));
    }
    dictionary_freekeys(dictionary, n, keys);
}

// The zeroed atom serves as the empty atom throughout the conversion back.
void set_empty(t_atom *a) { std::memset(a, 0, sizeof *a); }

void value_atom(const Value &v, t_atom *out, int depth);

// Entries are appended in the value's order without clearing first; only
// SetKivoDictionaryFromDictionary empties the target beforehand.
void fill_kivo_dict(const Value &engine, t_dictionary *d, int depth) {
    for (const DictEntry &entry : engine.entries()) {
        t_atom a;
        value_atom(entry.value, &a, depth);
        dictionary_appendatom(d, gensym(entry.key.c_str()), &a);
    }
}

void value_atom(const Value &v, t_atom *out, int depth) {
    // Cleared first, so every break below (depth reached, failed allocation, Null) leaves the
    // empty atom.
    set_empty(out);
    switch (v.type()) {
    // Booleans become longs 1 or 0, so converting them back gives integers, not booleans.
    case Value::Type::Boolean: atom_setlong(out, v.getBool() ? 1 : 0); break;
    case Value::Type::Int: atom_setlong(out, v.getInt()); break;
    case Value::Type::Double: atom_setfloat(out, v.getDouble()); break;
    case Value::Type::String: atom_setsym(out, gensym(v.getString().c_str())); break;
    case Value::Type::Dict: {
        // At kDepthMax enclosing containers a dictionary becomes the empty atom instead.
        if (depth >= kDepthMax) break;
        t_dictionary *d = dictionary_new();
        if (!d) break;
        fill_kivo_dict(v, d, depth + 1);
        atom_setobj(out, reinterpret_cast<t_object *>(d));
        break;
    }
    case Value::Type::List: {
        const size_t n = v.items().size();
        // An empty list also becomes the empty atom, not an empty atom array.
        if (n == 0 || depth >= kDepthMax) break;
        auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n * sizeof(t_atom))));
        if (!block) break;
        for (size_t k = 0; k < n; ++k) value_atom(v.items()[k], block + k, depth + 1);
        t_atomarray *array = atomarray_new(static_cast<long>(n), block);
        sysmem_freeptr(block);
        if (!array) break;
        // With this flag the array owns the dictionaries and arrays in its atoms, so freeing the
        // outermost object frees all that the conversion made.
        atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
        atom_setobj(out, reinterpret_cast<t_object *>(array));
        break;
    }
    case Value::Type::Null: break;
    }
}

void atoms_from(const List &list, size_t offset, long *count, t_atom **values) {
    if (count) *count = 0;
    if (values) *values = nullptr;
    // The outputs are reset before any check, so every early return leaves 0 and null; an offset
    // at or past the size, such as 3 in a three-value list, makes no block.
    if (!count || !values || list.size() <= offset) return;
    const size_t n = list.size() - offset;
    auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n * sizeof(t_atom))));
    if (!block) return;
    for (size_t k = 0; k < n; ++k) value_atom(list[offset + k], block + k, 0);
    *count = static_cast<long>(n);
    *values = block;
}

} // namespace

void SetListFromAtoms(long count, const t_atom *values, List &list, int offset) {
    Path path;
    // A negative offset is treated as 0.
    fill_list(count, values, list, offset > 0 ? static_cast<size_t>(offset) : 0, path);
}

void SetDictionaryFromKivoDictionary(t_dictionary *dictionary, Value &engine) {
    // Only a value that is already a dictionary is filled. The dictionary goes on the path first,
    // so an entry holding the same dictionary gets no entry rather than a copy.
    if (!dictionary || engine.type() != Value::Type::Dict) return;
    Path path{dictionary};
    fill_dict(dictionary, engine, path);
}

void SetAtomFromCefListValue(const List &list, size_t index, t_atom *out) {
    if (!out) return;
    // An index past the end gives the empty atom, as a missing key does below.
    if (index >= list.size()) {
        set_empty(out);
        return;
    }
    value_atom(list[index], out, 0);
}

void SetAtomFromCefDictionaryValue(const Value &engine, const std::string &key, t_atom *out) {
    if (!out) return;
    const Value *v = engine.find(key);
    if (!v) {
        set_empty(out);
        return;
    }
    value_atom(*v, out, 0);
}

void SetAtomsFromList(const List &list, long *count, t_atom **values) { atoms_from(list, 0, count, values); }

void AllocAndSetAtomsFromCefListValue(const List &list, long *count, t_atom **values) {
    atoms_from(list, 0, count, values);
}

void SetAtomsFromListOffset(const List &list, long offset, long *count, t_atom **values) {
    // Example: offset 2 of a five-value list gives 3 atoms; a negative offset starts at 0.
    atoms_from(list, offset > 0 ? static_cast<size_t>(offset) : 0, count, values);
}

void SetKivoDictionaryFromDictionary(const Value &engine, t_dictionary *dictionary) {
    if (!dictionary) return;
    // Cleared even when the value is not a dictionary, which then leaves it empty. Depth starts at
    // 1 because the target is itself one container.
    dictionary_clear(dictionary);
    if (engine.type() == Value::Type::Dict) fill_kivo_dict(engine, dictionary, 1);
}

void free_atom_objects(long count, t_atom *values) {
    if (!values) return;
    for (long k = 0; k < count; ++k)
        if (atom_gettype(values + k) == AT_OBJ) {
            if (void *o = atom_getobj(values + k)) object_free(o);
            set_empty(values + k);
        }
}

std::string chosen_items_text(const std::vector<ChosenItem> &items) {
    std::string text = "[ ";
    bool first = true;
    for (const ChosenItem &item : items) {
        if (!first) text += ", ";
        first = false;
        // Example: one file at /a/b gives [ { "kind" : "file","path" : "/a/b"} ]; no items give "[
        // ]".
        text += item.folder ? "{ \"kind\" : \"folder\"," : "{ \"kind\" : \"file\",";
        text += "\"path\" : \"";
        text += json_escape(item.path);
        text += "\"}";
    }
    text += " ]";
    return text;
}

std::string &dropped_files() {
    // Made on first use and never deleted, so the reference stays valid until the process ends.
    static std::string *text = new std::string(); // read by pages to the end of the process
    return *text;
}

} // namespace kivo::web::bridge
