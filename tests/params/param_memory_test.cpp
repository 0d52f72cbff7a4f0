// What a box in parameter mode costs in memory: its parameter object, the
// "valueof" carrier with its sub-attributes and the box's visible
// "_parameter_*" attributes. Measured through the allocator, loosely
// bounded, so that a per-box table or copy that creeps back in is seen.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo_test.h"
#include "params/param_object.h"
#include "params/params_support.h"

namespace {

using kivo::test::params::parse;

struct MemBox {
    t_object ob;
    void *obex;
    double value;
};

size_t heap_in_use() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

TEST(ParamMemory, AThousandParameterBoxesCostLittleEach) {
    kivo::test::params::float_box_class<MemBox>("kvt_membox");
    auto *top = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    ASSERT_NE(top, nullptr);
    auto make = [&](int i) {
        const std::string json = R"({"kivoclass":"newobj","id":"obj-)" + std::to_string(i) +
                                 R"(","text":"kvt_membox","saved_object_attributes":{"parameter_enable":1},)"
                                 R"("saved_attribute_attributes":{"valueof":{"parameter_type":0,"parameter_longname":"p)" +
                                 std::to_string(i) + R"("}}})";
        t_dictionary *d = parse(json.c_str());
        t_object *b = d ? newobject_fromdictionary(top, d) : nullptr;
        if (d) object_free(d);
        return b;
    };
    // The first boxes make the class's shared tables and the symbols.
    for (int i = 0; i < 20; ++i) ASSERT_NE(make(i), nullptr);
    constexpr int kBoxes = 1000;
    const size_t before = heap_in_use();
    for (int i = 20; i < 20 + kBoxes; ++i) ASSERT_NE(make(i), nullptr);
    const size_t after = heap_in_use();
    const double each = static_cast<double>(after - before) / kBoxes;
    std::printf("parameter box: %.0f bytes each (%d boxes)\n", each, kBoxes);
    RecordProperty("bytes_per_parameter_box", static_cast<int>(each));
    // 172 KB each when every box made its own sub-attributes, visible
    // attributes and attribute-attributes; about 25 KB once they are shared.
    EXPECT_LT(each, 30.0 * 1024);
    object_free(top);
}

} // namespace
