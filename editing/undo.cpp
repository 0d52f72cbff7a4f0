/*
 * The undo history: invocations (one recorded message), undoable commands
 * (one user-visible step: a do list and an undo list) and the undo manager
 * (the undo and redo stacks of one editing controller).
 *
 * Invariants:
 * - An invocation owns its atom array and every object atom in it.
 * - A command owns both lists and their invocations; its coalescing
 *   indexes exist only while it records and point into the lists.
 * - A pushed command has a serial number > 0 and keeps it while it moves
 *   between the stacks; serial numbers grow by one per push.
 * - `current` is set exactly while a command's list runs for undo or redo.
 *
 * Main thread only.
 */
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivo/atomarray.h"
#include "kernel/classhelp.h"
#include "kivo/dispatch.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"
#include "editing/controller_internal.h"

// Maps the key a caller's hash function gives to the invocation last recorded under that key, so
// recording can test one candidate before a full search. A key of zero is never stored.
struct _undo_index {
    std::unordered_map<unsigned long long, t_invocation *> map;
};

namespace {

t_class *s_invocation_class = nullptr;
t_class *s_command_class = nullptr;
t_class *s_manager_class = nullptr;

using kivo::classhelp::as_method;
using kivo::classhelp::S;

// Frees every non-null object atom and then the array itself. A null array does nothing.
void free_argv(long argc, t_atom *argv) {
    if (!argv) return;
    for (long i = 0; i < argc; ++i)
        if (argv[i].type == AT_OBJ && argv[i].value.w_obj) object_free(argv[i].value.w_obj);
    sysmem_freeptr(argv);
}

// The list's invocations, first to last, as a snapshot: running one may
// change the list (a replayed removal re-records into the running command).
std::vector<t_invocation *> items(t_linklist *list) {
    std::vector<t_invocation *> out;
    if (!list) return out;
    const t_atom_long n = linklist_getsize(list);
    out.resize(static_cast<size_t>(n));
    // Shrinks the vector to the count that linklist_makearray reports having copied, in case that
    // is fewer than the size read just before.
    if (n) out.resize(static_cast<size_t>(linklist_makearray(list, reinterpret_cast<void **>(out.data()), n)));
    return out;
}

// Sets no flags, unlike the borrowing lists that filtered builds with LINKLIST_FLAG_NOFREE. Per
// the invariants, commands and stacks release their contents by freeing these lists.
t_linklist *new_owning_list() {
    t_linklist *l = linklist_new();
    return l;
}

// Clears every field, so invocation_free on a fresh invocation frees nothing.
void *invocation_alloc(t_symbol *, long, t_atom *) {
    auto *x = static_cast<t_invocation *>(object_alloc(s_invocation_class));
    if (!x) return nullptr;
    x->target = nullptr;
    x->selector = nullptr;
    x->argc = 0;
    x->argv = nullptr;
    return x;
}

void *command_alloc(t_symbol *, long, t_atom *) { return undoable_command_new(""); }

void *manager_alloc(t_symbol *, long, t_atom *) { return undomanager_new(nullptr); }

// Runs on the main thread when the qelem fires. undomanager_updatelogfile only sets the qelem, so
// the log is written later, not at each change.
void logqelem_fn(t_undomanager *x) { undomanager_doupdatelogfile(x); }

// Runs the command's list with the manager counting itself inside.
void run(t_undomanager *x, t_undoable_command *c, bool undo) {
    if (undo) ++x->inside_undo;
    else ++x->inside_redo;
    // Saves and restores the previous command, so a run nested inside another leaves `current`
    // pointing at the outer one again. The inside counters make undomanager_insideundo and
    // undomanager_inside_undo_or_redo report true to the code the invocations call.
    t_undoable_command *was = x->current;
    x->current = c;
    if (undo) undoable_command_undo(c);
    else undoable_command_do(c);
    x->current = was;
    if (undo) --x->inside_undo;
    else --x->inside_redo;
}

// Moves the top command from one stack to the top of the other and runs it. Example: with undo
// [C3, C2, C1] and redo empty, an undo runs C3's undo list and leaves undo [C2, C1] and redo [C3].
// Returns -1 for a null manager or an empty source stack, and 0 otherwise.
long step(t_undomanager *x, bool undo) {
    if (!x) return -1;
    t_linklist *from = undo ? x->undostack : x->redostack;
    t_linklist *to = undo ? x->redostack : x->undostack;
    auto *c = static_cast<t_undoable_command *>(linklist_getindex(from, 0));
    if (!c) return -1;
    // Takes the command off the source stack without freeing it, because it is reinserted into the
    // other stack after it runs.
    linklist_chuckindex(from, 0);
    run(x, c, undo);
    linklist_insertindex(to, c, 0);
    undomanager_updatelogfile(x);
    return 0;
}

// Gathers the commands whose serial lies in (lo, hi] into a list that only borrows them. Example:
// lo 4 and hi 7 keep serials 5, 6 and 7. Returns null when none match, and callers treat that as
// an absent stack.
t_linklist *filtered(t_undomanager *x, t_linklist *stack, long lo, long hi) {
    t_linklist *out = nullptr;
    for (t_invocation *o : items(stack)) {
        // The stacks hold commands, while items() returns invocation pointers, so each one is cast
        // back.
        auto *c = reinterpret_cast<t_undoable_command *>(o);
        if (c->serialnumber > lo && c->serialnumber <= hi) {
            if (!out) {
                out = linklist_new();
                linklist_flags(out, LINKLIST_FLAG_NOFREE);
            }
            linklist_append(out, c);
        }
    }
    (void)x;
    return out;
}

// The stack as an array of command dictionaries under the key.
void undo_append_stack(t_linklist *stack, t_symbol *key, t_dictionary *d) {
    // Writes one dictionary per command. An empty stack still appends an empty array under the
    // key.
    std::vector<t_atom> av;
    for (t_invocation *o : items(stack)) {
        t_dictionary *cd = dictionary_new();
        if (!cd) continue;
        undoable_command_appendtodictionary(reinterpret_cast<t_undoable_command *>(o), cd);
        t_atom a;
        atom_setobj(&a, cd);
        av.push_back(a);
    }
    dictionary_appendatoms(d, key, static_cast<long>(av.size()), av.data());
}

// Raises the serial counter to every serial read, so that a later push
// never repeats one that is on a stack.
void read_stack(t_undomanager *x, t_dictionary *undo, t_symbol *key, t_linklist *into) {
    long ac = 0;
    t_atom *av = nullptr;
    // A nonzero return means the key is missing, and nothing is read.
    if (dictionary_getatoms(undo, key, &ac, &av) != 0) return;
    // Every rebuilt invocation is aimed at the controller's object, or at nothing when the manager
    // has no controller.
    t_object *target = x->controller ? &x->controller->ob : nullptr;
    for (long i = 0; i < ac; ++i) {
        // Skips atoms that are not dictionaries.
        if (av[i].type != AT_OBJ || !av[i].value.w_obj ||
            !object_classname_compare(av[i].value.w_obj, S("dictionary")))
            continue;
        t_undoable_command *c =
            undoable_command_new_fromdictionary(reinterpret_cast<t_dictionary *>(av[i].value.w_obj), target);
        if (!c) continue;
        linklist_append(into, c);
        // Example: the counter is 10 from the saved serial, and a command with serial 12 is read.
        // The counter becomes 12, so the next push gets 13.
        if (c->serialnumber > x->serial_counter) x->serial_counter = c->serialnumber;
    }
}

} // namespace

extern "C" {

// ---- classes

void invocation_initclass(void) {
    // Repeated calls do nothing once the class exists.
    if (s_invocation_class) return;
    t_class *c = class_new("invocation", as_method(invocation_alloc), as_method(invocation_free),
                           sizeof(t_invocation), nullptr, AT_GIMME, 0);
    class_addmethod(c, as_method(invocation_invoke), "invoke", AT_CANT, 0);
    class_addmethod(c, as_method(invocation_clone), "object_clone", AT_CANT, 0);
    class_register(S("nobox"), c);
    s_invocation_class = c;
}

void undoable_command_initclass(void) {
    if (s_command_class) return;
    t_class *c = class_new("undoable_command", as_method(command_alloc), as_method(undoable_command_free),
                           sizeof(t_undoable_command), nullptr, AT_GIMME, 0);
    class_register(S("nobox"), c);
    s_command_class = c;
}

void undomanager_initclass(void) {
    if (!s_manager_class) {
        t_class *c = class_new("undomanager", as_method(manager_alloc), as_method(undomanager_free),
                               sizeof(t_undomanager), nullptr, AT_GIMME, 0);
        class_register(S("nobox"), c);
        s_manager_class = c;
    }
    // Also sets up the other two classes, so any constructor that calls this has all three
    // registered.
    invocation_initclass();
    undoable_command_initclass();
}

// ---- invocations

t_invocation *invocation_new(t_object *target, t_symbol *selector, long argc, const t_atom *argv) {
    // Makes sure s_invocation_class exists before invocation_alloc uses it.
    undomanager_initclass();
    auto *x = static_cast<t_invocation *>(invocation_alloc(nullptr, 0, nullptr));
    if (!x) return nullptr;
    x->target = target;
    x->selector = selector;
    // The atoms are copied bit for bit, so object atoms in argv are not duplicated. The invocation
    // now owns them, and invocation_free frees them, so the caller must not free them as well. If
    // argc is zero or less, or argv is null, the invocation has no arguments.
    if (argc > 0 && argv) {
        x->argv = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(argc) * sizeof(t_atom)));
        if (!x->argv) {
            // argv is still null here, so freeing the half-built invocation frees no atoms.
            object_free(x);
            return nullptr;
        }
        std::memcpy(x->argv, argv, static_cast<size_t>(argc) * sizeof(t_atom));
        x->argc = argc;
    }
    return x;
}

// Releases only the argument atoms and their objects. The invocation itself is freed by the object
// system.
void invocation_free(t_invocation *x) {
    if (!x) return;
    free_argv(x->argc, x->argv);
    x->argv = nullptr;
    x->argc = 0;
}

t_kivo_err invocation_invoke(t_invocation *x) {
    // An invocation without a target or selector counts as done and returns 0.
    if (!x || !x->target || !x->selector) return 0;
    return object_method_typed(x->target, x->selector, x->argc, x->argv, nullptr);
}

t_invocation *invocation_clone(t_invocation *x) {
    if (!x) return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    // Copies with cloneatoms, so the clone owns object atoms separate from the original's. A
    // failed copy returns null.
    if (x->argc > 0 && cloneatoms(x->argc, x->argv, &ac, &av) != 0) return nullptr;
    t_invocation *y = invocation_new(x->target, x->selector, 0, nullptr);
    if (!y) {
        free_argv(ac, av);
        return nullptr;
    }
    y->argc = ac;
    y->argv = av;
    return y;
}

// ---- commands

t_undoable_command *undoable_command_new(const char *name) {
    undomanager_initclass();
    auto *x = static_cast<t_undoable_command *>(object_alloc(s_command_class));
    if (!x) return nullptr;
    x->name = nullptr;
    undoable_command_setname(x, name);
    // Serial 0 marks a command that was never pushed.
    x->serialnumber = 0;
    x->do_invocations = new_owning_list();
    x->undo_invocations = new_owning_list();
    x->do_hash = nullptr;
    x->undo_hash = nullptr;
    x->category = S("");
    return x;
}

void undoable_command_free(t_undoable_command *x) {
    if (!x) return;
    // The indexes go first. The invocations they point at are freed with the lists.
    undoable_command_dropindexes(x);
    if (x->do_invocations) object_free(x->do_invocations);
    if (x->undo_invocations) object_free(x->undo_invocations);
    x->do_invocations = x->undo_invocations = nullptr;
    if (x->name) sysmem_freeptr(x->name);
    x->name = nullptr;
}

// The new copy is made before the old name is freed, so passing x->name itself works. A null name
// is stored as the empty string. If allocation fails, the old name stays.
void undoable_command_setname(t_undoable_command *x, const char *name) {
    if (!x) return;
    if (!name) name = "";
    const size_t n = std::strlen(name);
    char *copy = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n + 1)));
    if (!copy) return;
    std::memcpy(copy, name, n + 1);
    if (x->name) sysmem_freeptr(x->name);
    x->name = copy;
}

void undoable_command_set_category(t_undoable_command *x, t_symbol *category) {
    if (x) x->category = category ? category : S("");
}

void undoable_command_do(t_undoable_command *x) {
    if (!x) return;
    // Iterates over a snapshot, so invocations that re-record into this command during the run are
    // not run again in the same pass.
    for (t_invocation *inv : items(x->do_invocations)) invocation_invoke(inv);
}

void undoable_command_undo(t_undoable_command *x) {
    if (!x) return;
    // Runs first to last, but undo invocations are inserted at the front. Example: recording undo
    // A and then B gives [B, A], so B runs first.
    for (t_invocation *inv : items(x->undo_invocations)) invocation_invoke(inv);
}

// Frees only the hash maps. The invocations stay in their lists.
void undoable_command_dropindexes(t_undoable_command *x) {
    if (!x) return;
    delete x->do_hash;
    delete x->undo_hash;
    x->do_hash = x->undo_hash = nullptr;
}

void undoable_command_add_invocation(t_undoable_command *x, t_linklist *list, long flags, t_invocation *inv,
                                     t_invocation_matchfn match, t_invocation_hashfn hash) {
    // Even when the arguments are invalid, `inv` is still consumed and freed.
    if (!x || !list || !inv) {
        if (inv) object_free(inv);
        return;
    }
    const bool isdo = list == x->do_invocations;
    t_undo_index *index = nullptr;
    if (hash) {
        t_undo_index *&slot = isdo ? x->do_hash : x->undo_hash;
        if (!slot) slot = new _undo_index;
        index = slot;
    }
    // UNDO_ADD_DO always replaces a match. UNDO_ADD_REPLACE_IF_DO replaces only on the do list. In
    // any other case the entry already in the list stays, and the new one is dropped.
    const bool replace = (flags & UNDO_ADD_DO) || ((flags & UNDO_ADD_REPLACE_IF_DO) && isdo);
    // A hash of zero skips the index entirely, both for lookup and for storage.
    const unsigned long long key = hash ? hash(inv) : 0;

    auto search = [&]() -> t_invocation * {
        if (!match) return nullptr;
        for (t_invocation *e : items(list))
            if (match(e, inv)) return e;
        return nullptr;
    };

    t_invocation *found = nullptr;
    // An index hit that fails `match` falls back to a full search. A key missing from the index
    // counts as no match, with no search at all, so `hash` must agree with `match`.
    if (hash && match && key && index) {
        auto it = index->map.find(key);
        if (it != index->map.end()) found = match(it->second, inv) ? it->second : search();
    } else {
        found = search();
    }

    if (!found) {
        // Do invocations are appended. Undo invocations are inserted at the front, so undoing
        // replays them in reverse order.
        if (isdo) linklist_append(list, inv);
        else linklist_insertindex(list, inv, 0);
        // The index keeps the newest invocation for each key.
        if (key && index) index->map[key] = inv;
        return;
    }
    // The found entry keeps its place in the list but takes the new target, selector and atoms.
    // Its old atoms are freed, and `inv` gives up its array so that freeing `inv` does not free
    // the moved atoms.
    if (replace) {
        free_argv(found->argc, found->argv);
        found->target = inv->target;
        found->selector = inv->selector;
        found->argc = inv->argc;
        found->argv = inv->argv;
        inv->argc = 0;
        inv->argv = nullptr;
    }
    // In every case where a match was found, `inv` is freed.
    object_free(inv);
}

void undoable_command_add_do_invocation(t_undoable_command *x, t_invocation *inv, t_invocation_matchfn match,
                                        t_invocation_hashfn hash) {
    undoable_command_add_invocation(x, x ? x->do_invocations : nullptr, UNDO_ADD_DO, inv, match, hash);
}

void undoable_command_add_undo_invocation(t_undoable_command *x, t_invocation *inv, t_invocation_matchfn match,
                                          t_invocation_hashfn hash) {
    undoable_command_add_invocation(x, x ? x->undo_invocations : nullptr, UNDO_ADD_UNDO, inv, match, hash);
}

void undoable_command_append_command_undo_invocations(t_undoable_command *x, t_undoable_command *other) {
    if (!x || !other) return;
    // Works on clones, so `other` keeps its own list. Example: x's undo list [A] and other's [P,
    // Q] become [P, Q, A], so other's undo steps run before x's.
    std::vector<t_invocation *> src = items(other->undo_invocations);
    // Inserted at the front from the last, so they keep the other list's order.
    for (auto it = src.rbegin(); it != src.rend(); ++it)
        if (t_invocation *c = invocation_clone(*it)) linklist_insertindex(x->undo_invocations, c, 0);
}

t_kivo_err undoable_command_appendlisttodictionary(t_linklist *list, t_symbol *key, t_dictionary *d) {
    // Each invocation becomes a dictionary holding "message" and "arguments". Targets are not
    // written, so the reader must supply one.
    if (!d || !key) return -1;
    std::vector<t_atom> av;
    for (t_invocation *inv : items(list)) {
        t_dictionary *id = dictionary_new();
        if (!id) continue;
        dictionary_appendsym(id, S("message"), inv->selector ? inv->selector : S(""));
        long ac = 0;
        t_atom *copy = nullptr;
        // If the clone fails, or there are no arguments, an empty "arguments" array is written.
        if (inv->argc > 0 && cloneatoms(inv->argc, inv->argv, &ac, &copy) == 0) {
            dictionary_appendatoms(id, S("arguments"), ac, copy);
            sysmem_freeptr(copy); // the array owns the cloned objects now
        } else {
            dictionary_appendatoms(id, S("arguments"), 0, nullptr);
        }
        t_atom a;
        atom_setobj(&a, id);
        av.push_back(a);
    }
    return dictionary_appendatoms(d, key, static_cast<long>(av.size()), av.data());
}

t_kivo_err undoable_command_appendtodictionary(t_undoable_command *x, t_dictionary *d) {
    // Returns 0 even if either list fails to append.
    if (!x || !d) return -1;
    dictionary_appendstring(d, S("name"), x->name ? x->name : "");
    dictionary_appendlong(d, S("serialnumber"), x->serialnumber);
    undoable_command_appendlisttodictionary(x->do_invocations, S("do_invocations"), d);
    undoable_command_appendlisttodictionary(x->undo_invocations, S("undo_invocations"), d);
    return 0;
}

// The message may be a symbol or a string. Entries without one are skipped. Missing arguments, or
// arguments that fail to clone, leave the invocation with none. Every invocation gets the same
// target. argv must hold argc atoms.
t_linklist *undoable_command_newlist_fromatoms(long argc, t_atom *argv, t_object *target) {
    t_linklist *list = new_owning_list();
    if (!list) return nullptr;
    for (long i = 0; i < argc; ++i) {
        if (argv[i].type != AT_OBJ || !argv[i].value.w_obj ||
            !object_classname_compare(argv[i].value.w_obj, S("dictionary")))
            continue;
        auto *id = reinterpret_cast<t_dictionary *>(argv[i].value.w_obj);
        t_symbol *msg = nullptr;
        if (dictionary_getsym(id, S("message"), &msg) != 0 || !msg) {
            const char *text = nullptr;
            if (dictionary_getstring(id, S("message"), &text) != 0 || !text) continue;
            msg = S(text);
        }
        long ac = 0, cc = 0;
        t_atom *av = nullptr, *copy = nullptr;
        if (dictionary_getatoms(id, S("arguments"), &ac, &av) != 0) ac = 0;
        if (ac > 0 && cloneatoms(ac, av, &cc, &copy) != 0) cc = 0;
        t_invocation *inv = invocation_new(target, msg, 0, nullptr);
        if (!inv) {
            free_argv(cc, copy);
            continue;
        }
        inv->argc = cc;
        inv->argv = copy;
        linklist_append(list, inv);
    }
    return list;
}

t_undoable_command *undoable_command_new_fromdictionary(t_dictionary *d, t_object *target) {
    if (!d) return nullptr;
    const char *name = nullptr;
    t_symbol *sname = nullptr;
    // The name is read as a string, then as a symbol, and otherwise defaults to the empty string.
    if (dictionary_getstring(d, S("name"), &name) != 0 || !name) {
        name = dictionary_getsym(d, S("name"), &sname) == 0 && sname ? sname->name : "";
    }
    t_undoable_command *c = undoable_command_new(name);
    if (!c) return nullptr;
    t_atom_long serial = 0;
    // The serial starts at 0, so a missing key leaves the command looking unpushed.
    dictionary_getlong(d, S("serialnumber"), &serial);
    c->serialnumber = static_cast<long>(serial);
    const struct {
        const char *key;
        t_linklist **list;
    } lists[] = {{"do_invocations", &c->do_invocations}, {"undo_invocations", &c->undo_invocations}};
    for (const auto &l : lists) {
        long ac = 0;
        t_atom *av = nullptr;
        // A list is replaced only if its key is read and a list is built from it. Otherwise the
        // empty list from undoable_command_new remains.
        if (dictionary_getatoms(d, S(l.key), &ac, &av) != 0) continue;
        t_linklist *made = undoable_command_newlist_fromatoms(ac, av, target);
        if (!made) continue;
        // Frees the empty list that undoable_command_new made.
        object_free(*l.list);
        *l.list = made;
    }
    return c;
}

// ---- the undo manager

t_undomanager *undomanager_new(t_jpatchercontroller *controller) {
    undomanager_initclass();
    auto *x = static_cast<t_undomanager *>(object_alloc(s_manager_class));
    if (!x) return nullptr;
    // The controller may be null, as it is when the class is instantiated through manager_alloc.
    x->controller = controller;
    x->undostack = new_owning_list();
    x->redostack = new_owning_list();
    x->serial_counter = 0;
    x->saved_serial = 0;
    x->current = nullptr;
    x->logqelem = qelem_new(x, as_method(logqelem_fn));
    x->inside_undo = x->inside_redo = x->inside_loadfromlog = 0;
    return x;
}

void undomanager_free(t_undomanager *x) {
    if (!x) return;
    // The qelem is freed before the stacks, so no pending log update can run against freed stacks.
    if (x->logqelem) qelem_free(x->logqelem);
    x->logqelem = nullptr;
    kivo::ed::editlog_forget(x);
    if (x->undostack) object_free(x->undostack);
    if (x->redostack) object_free(x->redostack);
    x->undostack = x->redostack = nullptr;
}

void undomanager_pushundoablecommand(t_undomanager *x, t_undoable_command *command) {
    if (!x || !command) return;
    // Example: with the counter at 7, this command gets serial 8 and the counter stays at 8.
    command->serialnumber = ++x->serial_counter;
    linklist_insertindex(x->undostack, command, 0);
    // Runs before the redo stack is cleared, so it still sees the commands that the clear removes.
    kivo::ed::editlog_keepundone(x);
    linklist_clear(x->redostack);
    undomanager_updatelogfile(x);
}

long undomanager_undo(t_undomanager *x) { return step(x, true); }
long undomanager_redo(t_undomanager *x) { return step(x, false); }

long undomanager_canundo(t_undomanager *x) { return x && linklist_getsize(x->undostack) > 0 ? 1 : 0; }
long undomanager_canredo(t_undomanager *x) { return x && linklist_getsize(x->redostack) > 0 ? 1 : 0; }
long undomanager_insideundo(t_undomanager *x) { return x ? x->inside_undo : 0; }
long undomanager_inside_undo_or_redo(t_undomanager *x) { return x && (x->inside_undo || x->inside_redo) ? 1 : 0; }
long undomanager_inside_loadfromlogfile(t_undomanager *x) { return x ? x->inside_loadfromlog : 0; }
t_undoable_command *undomanager_currentcommand(t_undomanager *x) { return x ? x->current : nullptr; }

const char *undomanager_topundoname(t_undomanager *x) {
    auto *c = x ? static_cast<t_undoable_command *>(linklist_getindex(x->undostack, 0)) : nullptr;
    return c && c->name ? c->name : "";
}

const char *undomanager_topredoname(t_undomanager *x) {
    auto *c = x ? static_cast<t_undoable_command *>(linklist_getindex(x->redostack, 0)) : nullptr;
    return c && c->name ? c->name : "";
}

t_symbol *undomanager_topundocategory(t_undomanager *x) {
    auto *c = x ? static_cast<t_undoable_command *>(linklist_getindex(x->undostack, 0)) : nullptr;
    return c && c->category ? c->category : S("");
}

t_symbol *undomanager_topredocategory(t_undomanager *x) {
    auto *c = x ? static_cast<t_undoable_command *>(linklist_getindex(x->redostack, 0)) : nullptr;
    return c && c->category ? c->category : S("");
}

long undomanager_topserialnumber(t_undomanager *x) {
    if (!x) return 0;
    auto *c = static_cast<t_undoable_command *>(linklist_getindex(x->undostack, 0));
    // With an empty undo stack this returns saved_serial. Example: after loading saved serial 5
    // and undoing everything, it returns 5.
    return c ? c->serialnumber : x->saved_serial;
}

long undomanager_appendtodictionary(t_undomanager *x, t_dictionary *d, long whole) {
    if (!x || !d) return -1;
    t_linklist *undo = x->undostack, *redo = x->redostack;
    bool owned = false;
    // Without `whole`, only commands between the saved serial and the top serial are written.
    // Ordering the two values lets this work in both directions. Example: saved 4 and top 7 keep
    // serials 5 to 7; saved 4 and top 2 keep 3 and 4.
    if (!whole) {
        const long s = kivo::ed::patcher_savedserial(x->controller);
        const long t = undomanager_topserialnumber(x);
        const long lo = s < t ? s : t, hi = s < t ? t : s;
        undo = filtered(x, x->undostack, lo, hi);
        redo = filtered(x, x->redostack, lo, hi);
        owned = true;
    } else {
        // Empty stacks count as absent, so an all-empty history writes nothing and returns -1.
        if (!linklist_getsize(undo)) undo = nullptr;
        if (!linklist_getsize(redo)) redo = nullptr;
    }
    t_linklist *undone = whole ? nullptr : kivo::ed::editlog_undoneaftersave(x);
    if (!undo && !redo && !undone) return -1;
    t_dictionary *u = dictionary_new();
    if (!u) return -1;
    dictionary_appendlong(u, S("savedserialnumber"), x->saved_serial);
    if (undo) undo_append_stack(undo, S("undostack"), u);
    if (redo) undo_append_stack(redo, S("redostack"), u);
    if (undone) undo_append_stack(undone, S("undoneaftersave"), u);
    dictionary_appenddictionary(d, S("undo"), &u->ob);
    // The filtered lists only borrow their commands, so freeing them leaves the stacks intact. The
    // list returned by editlog_undoneaftersave is not freed here.
    if (owned) {
        if (undo) object_free(undo);
        if (redo) object_free(redo);
    }
    return 0;
}

long undomanager_fromdictionary(t_undomanager *x, t_dictionary *d) {
    if (!x || !d) return -1;
    t_object *uo = nullptr;
    // If there is no "undo" dictionary, the call returns -1 and leaves the stacks untouched.
    if (dictionary_getdictionary(d, S("undo"), &uo) != 0 || !uo) return -1;
    auto *u = reinterpret_cast<t_dictionary *>(uo);
    t_atom_long saved = 0;
    dictionary_getlong(u, S("savedserialnumber"), &saved);
    // Both counters start at the saved serial. read_stack then raises the counter to the highest
    // serial it reads.
    x->saved_serial = x->serial_counter = static_cast<long>(saved);
    linklist_clear(x->undostack);
    linklist_clear(x->redostack);
    read_stack(x, u, S("undostack"), x->undostack);
    read_stack(x, u, S("redostack"), x->redostack);
    return 0;
}

void undomanager_updatelogfile(t_undomanager *x) {
    // Only schedules the write. logqelem_fn does it later on the main thread.
    if (x && x->logqelem) qelem_set(x->logqelem);
}

} // extern "C"
