// A listener for the number objects' tests: every message reaching it
// becomes one line, "tag:i:5" for an int, "tag:f:3.5" for a float (17
// significant digits, so that a result off by one bit shows), "tag:bang",
// or "tag:<selector> <atoms>" for anything else.
#ifndef KIVO_TESTS_OBJECTS_NUMBER_TAP_H
#define KIVO_TESTS_OBJECTS_NUMBER_TAP_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "objects_support.h"

namespace kivo::test::objects {

inline std::string num_text(double f) {
    if (std::isnan(f)) return "nan"; // whatever its sign bit
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", f);
    return buf;
}

struct NumTap {
    t_object ob;
    std::vector<std::string> *lines;
    char tag[16];
};

inline std::string num_prefix(const NumTap *x) { return x->tag[0] ? std::string(x->tag) + ":" : std::string(); }

inline t_class *numtap_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_numtap", nullptr, nullptr, sizeof(NumTap), nullptr, 0);
        class_addmethod(k, as_method(+[](NumTap *x, t_atom_long n) {
                            x->lines->push_back(num_prefix(x) + "i:" + std::to_string(n));
                        }),
                        "int", AT_LONG, 0);
        class_addmethod(k, as_method(+[](NumTap *x, double f) {
                            x->lines->push_back(num_prefix(x) + "f:" + num_text(f));
                        }),
                        "float", AT_FLOAT, 0);
        class_addmethod(k, as_method(+[](NumTap *x) { x->lines->push_back(num_prefix(x) + "bang"); }),
                        "bang", 0);
        class_addmethod(k, as_method(+[](NumTap *x, t_symbol *s, long argc, t_atom *argv) {
                            std::string line = num_prefix(x) + s->name;
                            std::string args = text_of(argc, argv);
                            if (!args.empty()) line += " " + args;
                            x->lines->push_back(line);
                        }),
                        "anything", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Listens to outlets; frees its taps with it.
class NumTaps {
public:
    ~NumTaps() {
        for (t_object *t : taps_) object_free(t);
    }
    // A tap that is connected to nothing (for "send" targets).
    t_object *loose(const std::string &tag = "") {
        auto *t = static_cast<NumTap *>(object_alloc(numtap_class()));
        t->lines = &lines;
        strncpy_zero(t->tag, tag.c_str(), sizeof t->tag);
        taps_.push_back(&t->ob);
        return &t->ob;
    }
    // Connects a tap to outlet n of x.
    void on(t_object *x, long n, const std::string &tag = "") {
        t_object *t = loose(tag);
        ASSERT_EQ(outlet_add(outlet_nth(x, n), t), 0);
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    std::vector<std::string> lines;

private:
    std::vector<t_object *> taps_;
};

// Sends one message to inlet n of x (0: the object itself).
inline void *to(t_object *x, long n, const char *selector, std::vector<t_atom> args = {}) {
    void *target = n == 0 ? static_cast<void *>(x) : inlet_nth(x, n);
    return typedmess(static_cast<t_object *>(target), gensym(selector), static_cast<short>(args.size()),
                     args.data());
}

} // namespace kivo::test::objects

#endif
