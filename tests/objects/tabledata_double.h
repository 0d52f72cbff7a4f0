// A stand-in for the external "tabledata", which the named-table functions
// and expressions read through its "gettabhandle" and "getsize" methods.
#ifndef KIVO_TESTS_OBJECTS_TABLEDATA_DOUBLE_H
#define KIVO_TESTS_OBJECTS_TABLEDATA_DOUBLE_H

#include "kivo/kivo.h"
#include "kivo_test.h"

namespace kivo::test::objects {

struct TableData {
    t_object ob;
    long **handle; // not owned: the test's own storage
    long size;
};

inline t_class *tabledata_class() {
    static t_class *c = [] {
        t_class *k = class_new("tabledata", nullptr, nullptr, sizeof(TableData), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(+[](TableData *x, long ***out) { *out = x->handle; }),
                        "gettabhandle", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(+[](TableData *x, long *out) { *out = x->size; }), "getsize",
                        AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

} // namespace kivo::test::objects

#endif
