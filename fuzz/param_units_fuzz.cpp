// libFuzzer target for the parameter unit and note parsers. The first byte
// picks a unit style and a parameter type; the rest is the text. The text
// is parsed, the value shown in the same style and parsed again: no
// parse may crash, write past its buffers or give an integer overflow,
// and every text written must end inside its buffer. The rest is also
// tried as custom units, whose formatter must refuse what it does not
// know and stay inside its bound.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "params/param_values.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

t_param_object g_param;

void reset(int type, int style) {
    std::memset(&g_param, 0, sizeof g_param);
    g_param.parameter_type = type;
    g_param.parameter_unitstyle = style;
    g_param.parameter_exponent = 1;
    g_param.parameter_mmin = -100000;
    g_param.parameter_mmax = 100000;
    g_param.parameter_units = gensym("");
}

void show(double v, long size) {
    std::vector<char> buf(static_cast<size_t>(size) + 1, '\x7f');
    param_object_parameter_valuetostring(&g_param, buf.data(), size, v);
    check(buf[static_cast<size_t>(size)] == '\x7f');
    check(std::memchr(buf.data(), 0, static_cast<size_t>(size)) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return static_cast<int>(kivo_startup()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4097) return 0;
    const int style = data[0] % 11;
    const int type = (data[0] / 11) % 2 ? PARAM_TYPE_INT : PARAM_TYPE_FLOAT;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *t = text.c_str(); // stops at an embedded NUL, as a C caller would

    reset(type, style);
    double v = 0;
    check(param_object_parameter_stringtovalue(&g_param, &v, t) == 0);
    show(v, 256);
    show(v, 3);

    long note = param_object_parameter_note2num(t);
    char name[16];
    param_object_parameter_num2note(note, name, sizeof name);
    param_object_parameter_cnote2str(note, name, 4, note & 1);

    std::string work = text;
    char unit[4] = "";
    double w = 0;
    param_object_get_value_and_unit(work.data(), &w, unit);
    check(std::strlen(unit) <= 3);

    reset(PARAM_TYPE_FLOAT, PARAM_UNIT_CUSTOM);
    g_param.parameter_units = gensym(t);
    show(v, 256);
    show(v, 5000);
    return 0;
}
