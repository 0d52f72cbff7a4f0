/*
 * Gives each MessageRecorder a kernel object of a class registered in the "nobox" namespace, whose
 * methods turn every message they receive into a RecordedMessage handed to the caller's sink.
 * Classes are made on first use and cached by their set of selectors, so one class serves every
 * recorder asking for the same set. The constructor binds the object by swapping it into the name
 * symbol's thing pointer. The destructor puts back whatever its own constructor found there before
 * it frees the sink and the object.
 */
#include "message_recorder.h"

#include <cstdio>
#include <map>
#include <memory>
#include <new>

namespace kivo::test {

namespace {

// The object header must stay the first member: object_alloc returns the header, and the methods
// and the destructor cast it back to Recorder.
struct Recorder {
    t_object ob;
    MessageSink *sink;
    t_symbol *name;
};

template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Nothing is delivered when the sink pointer is null or the std::function is empty; the atoms are
// copied into the vector, so a record never points into the sender's array.
void deliver(Recorder *x, t_symbol *s, long argc, const t_atom *argv) {
    if (x->sink && *x->sink) (*x->sink)(RecordedMessage{x->name->name, s, std::vector<t_atom>(argv, argv + argc)});
}

void *rec_int(Recorder *x, t_atom_long v) {
    t_atom a;
    atom_setlong(&a, v);
    deliver(x, gensym("int"), 1, &a);
    return x;
}
void *rec_float(Recorder *x, double v) {
    t_atom a;
    atom_setfloat(&a, v);
    deliver(x, gensym("float"), 1, &a);
    return x;
}
void *rec_gimme(Recorder *x, t_symbol *s, long argc, t_atom *argv) {
    deliver(x, s, argc, argv);
    return x;
}

// One class per set of selectors, made once; the key names the set.
t_class *recorder_class(std::initializer_list<const char *> selectors) {
    // Example key: selectors {"set", "clear"} give "kvt_msgrecorder_set_clear" and no selectors
    // give "kvt_msgrecorder"; the order counts, so {"clear", "set"} makes a second class.
    static std::map<std::string, t_class *> classes;
    std::string key = "kvt_msgrecorder";
    for (const char *s : selectors) key += std::string("_") + s;
    auto found = classes.find(key);
    if (found != classes.end()) return found->second;
    t_class *c = class_new(key.c_str(), nullptr, nullptr, sizeof(Recorder), nullptr, 0);
    class_addmethod(c, as_method(rec_int), "int", AT_LONG, 0);
    // Only the catch-all class takes float, list and anything; a class with selectors leaves those
    // unanswered.
    if (selectors.size() == 0) {
        class_addmethod(c, as_method(rec_float), "float", AT_FLOAT, 0);
        class_addmethod(c, as_method(rec_gimme), "list", AT_GIMME, 0);
        class_addmethod(c, as_method(rec_gimme), "anything", AT_GIMME, 0);
    }
    for (const char *s : selectors) class_addmethod(c, as_method(rec_gimme), s, AT_GIMME, 0);
    class_register(gensym("nobox"), c);
    classes[key] = c;
    return c;
}

} // namespace

MessageRecorder::MessageRecorder(const std::string &name, MessageSink sink,
                                 std::initializer_list<const char *> selectors)
    : name_(name.empty() ? nullptr : gensym(name.c_str())) {
    // The sink is moved to the heap because the object's memory comes from object_alloc and is not
    // constructed as C++; the destructor deletes it.
    auto *x = static_cast<Recorder *>(object_alloc(recorder_class(selectors)));
    x->sink = new MessageSink(std::move(sink));
    x->name = name_ ? name_ : gensym("");
    object_ = &x->ob;
    // An unbound recorder leaves saved_ null and never touches any symbol.
    if (!name_) return;
    saved_ = name_->thing;
    name_->thing = object_;
}

MessageRecorder::~MessageRecorder() {
    if (name_) name_->thing = saved_;
    auto *x = reinterpret_cast<Recorder *>(object_);
    delete x->sink;
    object_free(object_);
}

// Example: atoms long 3, float 2.5 and symbol x give " 3 2.5 x"; an empty vector gives "".
std::string recorded_args(const std::vector<t_atom> &atoms) {
    std::string out;
    for (const t_atom &a : atoms) {
        out += ' ';
        switch (a.type) {
        case AT_LONG: out += std::to_string(a.value.w_long); break;
        case AT_FLOAT: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", a.value.w_float);
            out += buf;
            break;
        }
        case AT_SYM: out += a.value.w_sym->name; break;
        default: out += '?'; break;
        }
    }
    return out;
}

} // namespace kivo::test
