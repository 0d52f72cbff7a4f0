// Parameter values: the conversions between the value domains, value to
// text and back in each unit style, note names, the custom-units
// formatter, writing the live value into the box, and the timing of
// ticks (speed limit, deferral, ramps, modulation).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "params/param_values.h"
#include "support/virtual_time.h"

namespace {

using kivo::test::S;

// A box that keeps one float value and notes the setting state it was
// written in.
struct FakeBox {
    t_object ob;
    double value;
    int writes;
    long variant_seen;
};

t_kivo_err fakebox_getvalueof(FakeBox *x, long *ac, t_atom **av) {
    if (*ac == 0 || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    atom_setfloat(*av, x->value);
    return KIVO_ERR_NONE;
}

t_kivo_err fakebox_setvalueof(FakeBox *x, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    x->value = atom_getfloat(av);
    x->writes++;
    t_eventcontext *c = eventcontext_get();
    x->variant_seen = c ? c->variant : -1;
    return KIVO_ERR_NONE;
}

t_class *fakebox_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_paramvaluebox", nullptr, nullptr, sizeof(FakeBox), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(fakebox_getvalueof), "getvalueof", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(fakebox_setvalueof), "setvalueof", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// A parameter record of its own class, so the tests need nothing of the
// parameter object's attributes.
t_class *param_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_paramvalues", nullptr, nullptr, sizeof(t_param_object), nullptr, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

class ParamValues : public ::testing::Test {
protected:
    void SetUp() override {
        p = static_cast<t_param_object *>(object_alloc(param_class()));
        ASSERT_NE(p, nullptr);
        // Everything after the object header is zeroed, so the pointer fields (clock, qelem, item
        // and blob arrays, owner) start null and TearDown can test them; the header itself was
        // filled by object_alloc and must stay intact.
        std::memset(reinterpret_cast<char *>(p) + sizeof(t_object), 0, sizeof(t_param_object) - sizeof(t_object));
        // Every symbol field gets the empty symbol rather than staying null, so code reading names
        // or units always finds a symbol.
        for (t_symbol **s : {&p->parameter_longname, &p->parameter_shortname, &p->parameter_units,
                             &p->parameter_info, &p->hashtab_name, &p->parameter_annotation_name})
            *s = S("");
        // Defaults for a plain linear parameter: exponent 1, speed limit 1, native unit style,
        // range 0 to 127, with the minimums left at zero by the memset.
        p->parameter_exponent = 1;
        p->parameter_speedlim = 1;
        p->parameter_unitstyle = PARAM_UNIT_NATIVE;
        p->parameter_mmax = 127;
        p->parameter_lmax = 127;
        // The lock is created here and freed in TearDown, so tests that run ticks find it ready.
        critical_new(&p->lock);
    }
    // Frees only what a test happened to create; the box goes last, after the parameter that
    // points at it.
    void TearDown() override {
        if (p->speedlim_clock) object_free(p->speedlim_clock);
        if (p->defer_qelem) object_free(p->defer_qelem);
        if (p->enum_items) object_free(p->enum_items);
        if (p->blob_value) object_free(p->blob_value);
        critical_free(p->lock);
        object_free(p);
        if (box) object_free(box);
    }

    // Sets both bound pairs to the same values, so conversions, clipping and modulation all see
    // one range.
    void range(int type, double lo, double hi) {
        p->parameter_type = type;
        p->parameter_mmin = p->parameter_lmin = lo;
        p->parameter_mmax = p->parameter_lmax = hi;
    }
    // The parameter takes the new atomarray, which TearDown frees; the count is kept in step with
    // the array and the type switches to enum.
    void items(std::vector<const char *> names) {
        std::vector<t_atom> av;
        for (const char *n : names) av.push_back(kivo::test::Y(n));
        p->enum_items = atomarray_new(static_cast<long>(av.size()), av.data());
        p->enum_count = static_cast<t_atom_long>(av.size());
        p->parameter_type = PARAM_TYPE_ENUM;
    }
    // Gives the parameter a fake box and marks it loaded.
    FakeBox *attach() {
        // The fields are set here because the tests count writes and compare the variant from
        // zero.
        box = static_cast<FakeBox *>(object_alloc(fakebox_class()));
        box->value = 0;
        box->writes = 0;
        box->variant_seen = 0;
        // With the box as owner and loaded set, setliveval and ticks write into the box; with
        // loaded cleared they write nothing.
        p->owner = &box->ob;
        p->loaded = 1;
        return box;
    }
    // The buffer is one byte longer than the size given and filled with 0x7f; if that last byte is
    // still 0x7f afterwards, nothing was written past the size. For size 4 the buffer is 5 bytes
    // and byte 4 is checked.
    std::string text(double x, long size = 256) {
        std::vector<char> buf(static_cast<size_t>(size) + 1, '\x7f');
        EXPECT_EQ(param_object_parameter_valuetostring(p, buf.data(), size, x), 0);
        EXPECT_EQ(buf[static_cast<size_t>(size)], '\x7f') << "wrote past the size";
        return buf.data();
    }
    double parse(const char *t) {
        // Starts at 12345 so that a parse which returns 0 but never stores a value still fails the
        // comparison.
        double v = 12345;
        EXPECT_EQ(param_object_parameter_stringtovalue(p, &v, t), 0);
        return v;
    }

    t_param_object *p = nullptr;
    FakeBox *box = nullptr;
};

// ---- conversions

TEST_F(ParamValues, ExponentCurveRoundTrips) {
    range(PARAM_TYPE_FLOAT, 0, 127);
    p->parameter_exponent = 2;
    // With exponent 2 over 0 to 127, linear 63.5 is distance 0.5, and the real value is 0 + 127 ×
    // 0.5² = 31.75; each conversion is checked in both directions.
    EXPECT_DOUBLE_EQ(param_object_linear2real(p, 63.5), 31.75);
    EXPECT_DOUBLE_EQ(param_object_real2linear(p, 31.75), 63.5);
    EXPECT_DOUBLE_EQ(param_object_real2distance(p, 31.75), 0.5);
    EXPECT_DOUBLE_EQ(param_object_distance2real(p, 0.5), 31.75);
    // Out of range on either side is clamped first.
    EXPECT_DOUBLE_EQ(param_object_linear2real(p, 500), 127);
    EXPECT_DOUBLE_EQ(param_object_distance2real(p, -3), 0);
}

TEST_F(ParamValues, StepsQuantiseHalfAwayFromZero) {
    range(PARAM_TYPE_FLOAT, 0, 100);
    p->parameter_steps = 5;
    const struct {
        double in, out;
    } cases[] = {{37, 25}, {40, 50}, {12.4, 0}, {12.5, 25}, {-3, 0}, {101, 100}};
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(param_object_clip_and_step(p, c.in), c.out) << c.in;
}

TEST_F(ParamValues, IntAndEnumRoundTheLiveValue) {
    range(PARAM_TYPE_INT, 0, 255);
    // An int parameter rounds 2.5 up to 3 and stores the rounded value as the live value.
    EXPECT_DOUBLE_EQ(param_object_parameter_do_liveval_set(p, 2.5), 3);
    EXPECT_DOUBLE_EQ(p->parameter_liveval, 3);
    items({"a", "b", "c"});
    // With three items, 1.49 rounds to index 1, 9 is held at the last index 2, and distance 0.76
    // also lands on index 2.
    EXPECT_DOUBLE_EQ(param_object_parameter_do_liveval_set(p, 1.49), 1);
    EXPECT_DOUBLE_EQ(param_object_parameter_do_liveval_set(p, 9), 2);
    EXPECT_DOUBLE_EQ(param_object_distance2real(p, 0.76), 2);
    // Blob and File pass through and store nothing.
    p->parameter_type = PARAM_TYPE_BLOB;
    p->parameter_liveval = 7;
    // For a blob the input comes back unchanged, even 1e9, and the stored live value 7 is
    // untouched.
    EXPECT_DOUBLE_EQ(param_object_parameter_do_liveval_set(p, 1e9), 1e9);
    EXPECT_DOUBLE_EQ(p->parameter_liveval, 7);
    EXPECT_DOUBLE_EQ(param_object_linear2real(p, -5), -5);
}

TEST_F(ParamValues, EmptyRangeGivesItsValueNeverNaN) {
    // With min equal to max the width is zero. The test expects every conversion to give exactly 4
    // (or distance 0) and never NaN, for each exponent, step count and input.
    range(PARAM_TYPE_FLOAT, 4, 4);
    for (double e : {1.0, 2.0, 0.5}) {
        p->parameter_exponent = e;
        for (t_atom_long steps : {0, 5}) {
            p->parameter_steps = steps;
            for (double x : {-10.0, 4.0, 10.0}) {
                EXPECT_EQ(param_object_linear2real(p, x), 4);
                EXPECT_EQ(param_object_real2linear(p, x), 4);
                EXPECT_EQ(param_object_clip_and_step(p, x), 4);
                EXPECT_EQ(param_object_real2distance(p, x), 0);
                EXPECT_EQ(param_object_distance2real(p, x / 10), 4);
            }
        }
    }
    // Even a NaN input comes back as the range value.
    EXPECT_EQ(param_object_clip_and_step(p, NAN), 4);
}

// ---- value to text

TEST_F(ParamValues, UnitStyleTexts) {
    // Each case names the text expected for one type, style and value. Time and percent show 2, 1
    // or 0 decimals as the value grows, and time switches to seconds from 1000 ms. Hertz switches
    // to kHz, and decibels at -70 and below print "-inf dB". Pan rounds the magnitude and marks it
    // L or R, or C near zero. MIDI 60 prints as C3, and values outside 0 to 127 print as "-" or
    // "+".
    const struct {
        int type;
        int style;
        double value;
        const char *text;
    } cases[] = {
        {PARAM_TYPE_FLOAT, PARAM_UNIT_TIME, 9.5, "9.50 ms"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_TIME, 25, "25.0 ms"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_TIME, 250, "250 ms"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_TIME, 1500, "1.50 s"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_TIME, 12000, "12.0 s"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_HERTZ, 440, "440 Hz"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_HERTZ, 2000, "2.00 kHz"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_DECIBEL, -24, "-24 dB"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_DECIBEL, -3.25, "-3.2 dB"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_DECIBEL, -70, "-inf dB"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_DECIBEL, -90, "-inf dB"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_PERCENT, 5, "5.00 %"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_PERCENT, 55, "55.0 %"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_PERCENT, 100, "100 %"},
        {PARAM_TYPE_INT, PARAM_UNIT_PERCENT, 55, "55 %"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_PAN, -0.4, "C"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_PAN, -12.6, "13L"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_PAN, 7.5, "8R"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_SEMITONES, -2.2, "-2 st"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_SEMITONES, -2.6, "-3 st"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_SEMITONES, 0, "0 st"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_SEMITONES, 3, "+3 st"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDI, 60, "C3"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDI, 0, "C-2"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDI, -1, "-"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDI, 128, "+"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_INT, 2.5, "3"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_FLOAT, 2.5, "2.50"},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_NATIVE, 2.5, "2.50"},
        {PARAM_TYPE_INT, PARAM_UNIT_NATIVE, -2.5, "-3"},
    };
    for (const auto &c : cases) {
        // The wide range -200 to 20000 keeps every case value, such as 12000 and -90, from being
        // clipped before it is formatted.
        range(c.type, -200, 20000);
        p->parameter_unitstyle = c.style;
        EXPECT_EQ(text(c.value), c.text) << "style " << c.style << " value " << c.value;
    }
}

TEST_F(ParamValues, TextUsesTheRealValueAndRespectsTheSize) {
    range(PARAM_TYPE_FLOAT, 0, 127);
    p->parameter_exponent = 2;
    p->parameter_unitstyle = PARAM_UNIT_FLOAT;
    // The text shows the real value, not the linear one: 63.5 becomes 31.75 under exponent 2.
    EXPECT_EQ(text(63.5), "31.75");
    // Size 4 leaves room for three characters and the terminator, so "31.75" is cut to "31."; size
    // 1 holds only the terminator.
    EXPECT_EQ(text(63.5, 4), "31.");
    EXPECT_EQ(text(63.5, 1), "");
    // Style 11 is not a known style: the call returns -1 and the caller's buffer keeps its old
    // contents.
    p->parameter_unitstyle = 11;
    char buf[8] = "keep";
    EXPECT_EQ(param_object_parameter_valuetostring(p, buf, sizeof buf, 1), -1);
    EXPECT_STREQ(buf, "keep");
}

TEST_F(ParamValues, EnumTextAndLookup) {
    items({"one", "two"});
    // An enum value is rounded to an item index, so 0.4 gives item 0 ("one").
    EXPECT_EQ(text(1), "two");
    EXPECT_EQ(text(0.4), "one");
    EXPECT_EQ(parse("two"), 1);
    // Lookup is by exact, case-sensitive match; a different case or an empty text gives -1.
    EXPECT_EQ(parse("Two"), -1);
    EXPECT_EQ(parse(""), -1);
    // Item 1 cut to the buffer.
    EXPECT_EQ(text(1, 2), "t");
}

// A blob in native style has no text: the call still returns 0 and leaves the buffer empty, but
// posts one message containing the quoted error text.
TEST_F(ParamValues, NativeStyleOfBlobPostsAndLeavesTheBuffer) {
    attach();
    p->parameter_type = PARAM_TYPE_BLOB;
    kivo::test::PostCapture posts;
    char buf[16] = "";
    EXPECT_EQ(param_object_parameter_valuetostring(p, buf, sizeof buf, 1), 0);
    EXPECT_STREQ(buf, "");
    auto errors = posts.texts(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("error in native unit style resolution"), std::string::npos);
}

// ---- custom units

TEST_F(ParamValues, CustomUnitsFormatter) {
    range(PARAM_TYPE_FLOAT, 0, 1000);
    p->parameter_unitstyle = PARAM_UNIT_CUSTOM;
    const struct {
        const char *units;
        double value;
        const char *text;
    } cases[] = {
        // no slot: native text, a blank, the units
        {"Hz", 3, "3.00 Hz"},
        {"100%%", 3, "3.00 100%%"},
        // accepted conversions
        {"%.1f Hz", 3, "3.0 Hz"},
        {"%d items", 2.5, "3 items"},
        {"%i/%i", 2.4, "2/2"},
        {"[%5.1e]", 250, "[2.5e+02]"},
        {"%g", 0.5, "0.5"},
        {"<%s>", 3, "<3.00>"},
        {"%-6s|", 3, "3.00  |"},
        {"%+04d", 7, "+007"},
        {"50%% of %d", 8, "50% of 8"},
        // refused conversions fall back
        {"%n", 3, "3.00 %n"},
        {"%d%n", 3, "3.00 %d%n"},
        {"%x", 3, "3.00 %x"},
        {"%ld", 3, "3.00 %ld"},
        {"%*d", 3, "3.00 %*d"},
        {"%", 3, "3.00 %"},
        {"%#d", 3, "3.00 %#d"},
        {"%05s", 3, "3.00 %05s"},
        {"%99999d", 3, "3.00 %99999d"},
    };
    for (const auto &c : cases) {
        p->parameter_units = S(c.units);
        EXPECT_EQ(text(c.value), c.text) << c.units;
    }
    // Empty units: the native text alone.
    p->parameter_units = S("");
    EXPECT_EQ(text(3), "3.00");
}

TEST_F(ParamValues, CustomUnitsOutputIsBounded) {
    range(PARAM_TYPE_FLOAT, 0, 1000);
    p->parameter_unitstyle = PARAM_UNIT_CUSTOM;
    std::string units;
    // A thousand conversions each 4000 wide would make about four million characters if nothing
    // capped them.
    for (int i = 0; i < 1000; i++) units += "%4000.2f";
    p->parameter_units = S(units.c_str());
    std::vector<char> buf(8192, '\x7f');
    EXPECT_EQ(param_object_parameter_valuetostring(p, buf.data(), 8000, 3), 0);
    // The 8000-byte size is not the limit: the output stops at 4095 characters. With size 10 the
    // text holds 9 characters.
    EXPECT_EQ(std::strlen(buf.data()), 4095u);
    EXPECT_EQ(text(3, 10).size(), 9u);
}

// ---- text to value

TEST_F(ParamValues, ParsingByUnitStyle) {
    // Each case gives the value expected when parsing one text under one type and style. Time
    // texts without units are taken as ms and "s" is multiplied by 1000. An L pan is negative,
    // with "12.6L" becoming -13 while "7.5r" stays 7.5. The int style cuts 7.9 down to 7 and holds
    // an overflowing number at 2147483647, and an int native parse turns -4.7 into -4.
    const struct {
        int type;
        int style;
        const char *text;
        double value;
    } cases[] = {
        {PARAM_TYPE_FLOAT, PARAM_UNIT_TIME, "1.5 s", 1500},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_TIME, "20ms", 20},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_TIME, "20", 20},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_HERTZ, "2 khz", 2000},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_HERTZ, "440 Hz", 440},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_PAN, "13l", -13},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_PAN, "12.6L", -13},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_PAN, "7.5r", 7.5},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_DECIBEL, "-6 dB", -6},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_DECIBEL, "-inf dB", -INFINITY},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_SEMITONES, "+3 st", 3},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_INT, "7.9", 7},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_INT, "99999999999999999999", 2147483647},
        {PARAM_TYPE_INT, PARAM_UNIT_NATIVE, "-4.7", -4},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_NATIVE, ".25", 0.25},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_CUSTOM, "3 Hz", 3},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDI, "A#4", 82},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDI, "c3", 60},
        // garbage: 0 for unit styles, -1 for notes
        {PARAM_TYPE_FLOAT, PARAM_UNIT_TIME, "", 0},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_TIME, "fast", 0},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_HERTZ, "\xff\xfe", 0},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDI, "", -1},
        {PARAM_TYPE_FLOAT, PARAM_UNIT_MIDI, "X", -1},
    };
    for (const auto &c : cases) {
        // The range 0 to 1 does not clip parsed values: 1500 and 2000 come back whole.
        range(c.type, 0, 1);
        p->parameter_unitstyle = c.style;
        EXPECT_EQ(parse(c.text), c.value) << "style " << c.style << " '" << c.text << "'";
    }
}

TEST_F(ParamValues, NumberAndUnitParser) {
    const struct {
        const char *text;
        double value;
        const char *unit;
    } cases[] = {
        {"1.5 s", 1.5, "S"}, {"2 khz", 2, "KHZ"}, {"-3db", -3, "DB"}, {"50%", 50, "%"},
        {"12", 12, ""},      {"-inf", -INFINITY, ""}, {"st", 0, "ST"},
    };
    for (const auto &c : cases) {
        std::string t = c.text;
        double v = -1;
        // Four bytes hold the longest unit, "KHZ", and its terminator.
        char unit[4] = "";
        param_object_get_value_and_unit(t.data(), &v, unit);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_STREQ(unit, c.unit) << c.text;
    }
    // The text is upper-cased in place; with nothing matched the value stays.
    std::string t = "2 khz";
    double v = 0;
    char unit[4] = "";
    param_object_get_value_and_unit(t.data(), &v, unit);
    EXPECT_EQ(t, "2 KHZ");
    t = "";
    v = 9;
    param_object_get_value_and_unit(t.data(), &v, unit);
    EXPECT_EQ(v, 9);
}

// ---- note names

TEST_F(ParamValues, NoteNames) {
    const struct {
        const char *text;
        long num;
    } to_num[] = {{"C3", 60}, {"c3", 60}, {"C-2", 0}, {"A#4", 82}, {"60", 60}, {"G8", 127},
                  {"H3", -1}, {"Db", 26}, {"", -1}, {"C", 24}};
    for (const auto &c : to_num) EXPECT_EQ(param_object_parameter_note2num(c.text), c.num) << c.text;

    const struct {
        long num;
        const char *name;
    } to_name[] = {{0, "C-2"}, {13, "C#-1"}, {60, "C3"}, {127, "G8"}, {24, "C0"}, {-1, "C#-2"}, {200, "G#14"}};
    char buf[16];
    for (const auto &c : to_name) {
        param_object_parameter_num2note(c.num, buf, sizeof buf);
        EXPECT_STREQ(buf, c.name) << c.num;
    }
    // With its last argument 1, cnote2str gives "C3" for 48, twelve below the 60 that num2note
    // names C3.
    param_object_parameter_cnote2str(48, buf, sizeof buf, 1);
    EXPECT_STREQ(buf, "C3");
    param_object_parameter_cnote2str(128, buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "+");
    // With a size of 2 the name is cut to one character and its terminator.
    param_object_parameter_num2note(60, buf, 2);
    EXPECT_STREQ(buf, "C");
}

// ---- live value into the box

TEST_F(ParamValues, LiveValueIsWrittenAsRealInStateTwo) {
    // The live value keeps the linear 63.5, but the box receives the real 31.75. The write happens
    // inside an event context whose variant is BASE + TO_BOX + NOTIFY, and that context is closed
    // again before setliveval returns.
    FakeBox *b = attach();
    range(PARAM_TYPE_FLOAT, 0, 127);
    p->parameter_exponent = 2;
    param_object_parameter_setliveval(p, 63.5);
    EXPECT_EQ(b->writes, 1);
    EXPECT_DOUBLE_EQ(b->value, 31.75);
    EXPECT_DOUBLE_EQ(p->parameter_liveval, 63.5);
    EXPECT_EQ(b->variant_seen, PARAM_CONTEXT_BASE + PARAM_STATE_TO_BOX + PARAM_CONTEXT_NOTIFY);
    EXPECT_EQ(eventcontext_get(), nullptr) << "context left open";

    // Inside the parameter's own write (state 2) or echo (3): no second write.
    for (long state : {PARAM_STATE_TO_BOX, PARAM_STATE_ECHO}) {
        // The parameter's own write state and echo state are opened around the call, so an echo of
        // the box's write can't start another write.
        eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, PARAM_CONTEXT_BASE + state, nullptr, p);
        param_object_parameter_setliveval(p, 10);
        eventcontext_end();
    }
    EXPECT_EQ(b->writes, 1);
    // Not loaded, or no box: nothing.
    p->loaded = 0;
    param_object_parameter_setliveval(p, 10);
    EXPECT_EQ(b->writes, 1);
}

// Without a box, string_get gives an empty text. With a box and no out pointer, the text goes into
// p->text_buffer. With an out pointer, a new block is allocated that the caller frees with
// sysmem_freeptr.
TEST_F(ParamValues, StringGetFallsBackToValueToString) {
    range(PARAM_TYPE_FLOAT, 0, 100);
    p->parameter_unitstyle = PARAM_UNIT_TIME;
    EXPECT_STREQ(param_object_parameter_string_get(p, nullptr, 5), "") << "no box";
    attach();
    EXPECT_STREQ(param_object_parameter_string_get(p, nullptr, 5), "5.00 ms");
    EXPECT_STREQ(p->text_buffer, "5.00 ms");
    char *mine = nullptr;
    EXPECT_STREQ(param_object_parameter_string_get(p, &mine, 50), "50.0 ms");
    ASSERT_NE(mine, nullptr);
    EXPECT_STREQ(mine, "50.0 ms");
    sysmem_freeptr(mine);
    // value_get parses the text under the time style: "1.5 s" gives 1500.
    EXPECT_EQ(param_object_parameter_value_get(p, "1.5 s"), 1500);
}

// setblobval stores a copy of the atoms. A long stays a long, a t_string becomes its symbol, and a
// dictionary is cloned. The box, an object of another kind, becomes the empty symbol. The
// originals are freed afterwards, so the stored copy must not depend on them.
TEST_F(ParamValues, StoredValueCopiesForStorage) {
    attach();
    p->parameter_type = PARAM_TYPE_BLOB;
    p->parameter_invisible = 1;
    t_string *str = string_new("hello");
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("k"), 4);
    t_atom av[4] = {kivo::test::L(3), kivo::test::O(str), kivo::test::O(d), kivo::test::O(box)};
    param_object_parameter_setblobval(p, 4, av);
    ASSERT_NE(p->blob_value, nullptr);
    long ac = 0;
    t_atom *got = nullptr;
    atomarray_getatoms(p->blob_value, &ac, &got);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(atom_getlong(&got[0]), 3);
    EXPECT_EQ(atom_getsym(&got[1]), S("hello"));
    ASSERT_EQ(atom_gettype(&got[2]), AT_OBJ);
    EXPECT_NE(atom_getobj(&got[2]), d) << "the dictionary is cloned, not shared";
    EXPECT_EQ(atom_getsym(&got[3]), S(""));
    object_free(str);
    object_free(d);
    // Hidden: nothing replaces the value.
    t_atomarray *before = p->blob_value;
    // With invisible at 2 the call leaves the stored array in place; at 1, the first call above
    // still stored the value.
    p->parameter_invisible = 2;
    param_object_parameter_setblobval(p, 1, av);
    EXPECT_EQ(p->blob_value, before);
}

// ---- ticks

class ParamTicks : public ParamValues {
protected:
    void SetUp() override {
        // A pass runs a throttled number of qelems: none may be left
        // queued by an earlier test ahead of this one's.
        ASSERT_TRUE(kivo::app::mainpump_drain(10000));
        ParamValues::SetUp();
        attach();
        range(PARAM_TYPE_FLOAT, 0, 100);
        // A nonzero automation value gives a forced tick something to write.
        p->parameter_automation_value = 10;
    }
    // The virtual clock starts at 1000 ms, the time the tests pass to their first tick.
    kivo::test::VirtualTime vt{1000.0};
};

TEST_F(ParamTicks, SameTimeTickNeedsForce) {
    // A forced tick writes at once, returns 0 and records 1000 as the last tick time.
    EXPECT_EQ(param_object_tick(p, 1, 1000), 0);
    EXPECT_EQ(box->writes, 1);
    EXPECT_EQ(p->last_tick, 1000);
    // An unforced tick at the same time as the last one writes nothing; forcing it writes again.
    param_object_tick(p, 0, 1000);
    EXPECT_EQ(box->writes, 1);
    param_object_tick(p, 1, 1000);
    EXPECT_EQ(box->writes, 2);
    // Nothing pending and no ramp: a later unforced tick writes nothing.
    param_object_tick(p, 0, 1005);
    EXPECT_EQ(box->writes, 2);
}

TEST_F(ParamTicks, SpeedLimitDelaysTheRest) {
    p->parameter_speedlim = 50;
    // With a 50 ms limit the first tick writes at 1000. A tick at 1010 is held, and the clock
    // writes it when 1000 + 50 = 1050 is reached, 40 ms after the held tick. The held value 20 is
    // written then, and last_tick becomes 1050.
    p->speedlim_clock = reinterpret_cast<t_object *>(param_object_speedlim_clock_new(p, nullptr));
    ASSERT_NE(p->speedlim_clock, nullptr);
    param_object_tick(p, 1, 1000);
    ASSERT_EQ(box->writes, 1);
    p->parameter_automation_value = 20;
    vt.advance(10);
    param_object_tick(p, 1, 1010);
    EXPECT_EQ(box->writes, 1) << "within the limit";
    vt.advance(39);
    vt.poll();
    EXPECT_EQ(box->writes, 1) << "39 ms later";
    vt.advance(1);
    vt.poll();
    EXPECT_EQ(box->writes, 2) << "40 ms later";
    EXPECT_DOUBLE_EQ(box->value, 20);
    EXPECT_DOUBLE_EQ(p->last_tick, 1050);

    // With the notify flag clear the limit does not apply.
    p->parameter_automation_value = 30;
    // A context variant of BASE alone lacks the notify flag, so the tick at 1051 writes at once
    // although only 1 ms has passed.
    eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, PARAM_CONTEXT_BASE, nullptr, p);
    param_object_tick(p, 1, 1051);
    eventcontext_end();
    EXPECT_EQ(box->writes, 3);
}

TEST_F(ParamTicks, DeferredTickRunsOnceOnTheMainThread) {
    p->parameter_defer = 1;
    p->parameter_automation_value = 40;
    // Both ticks come from a thread other than the main one, so neither writes; they leave a qelem
    // for the main thread instead.
    std::thread t([this] {
        param_object_tick(p, 1, 1000);
        param_object_tick(p, 1, 1002);
    });
    t.join();
    EXPECT_EQ(box->writes, 0);
    ASSERT_NE(p->defer_qelem, nullptr);
    // One dequeue runs the qelem once and writes the latest value 40 a single time; a second
    // dequeue finds nothing pending.
    sched_dequeue();
    EXPECT_EQ(box->writes, 1) << "two deferred ticks, one pending write";
    EXPECT_DOUBLE_EQ(box->value, 40);
    sched_dequeue();
    EXPECT_EQ(box->writes, 1);
    // On the main thread a deferring parameter writes at once.
    param_object_tick(p, 1, 1003);
    EXPECT_EQ(box->writes, 2);
}

TEST_F(ParamTicks, AutomationRampAdvancesByElapsedTime) {
    // At 0.5 per ms from 1000 with 10 ms left, the tick at 1004 adds 4 × 0.5 to 10, giving 12. The
    // tick at 1020 counts only the 6 ms that remain, adding 3 to give 15, then clears the step and
    // the pending flag.
    p->automation_step = 0.5; // per ms
    p->automation_last = 1000;
    p->automation_remaining = 10;
    p->last_tick = 1000;
    param_object_tick(p, 0, 1004);
    EXPECT_DOUBLE_EQ(p->parameter_automation_value, 12);
    EXPECT_DOUBLE_EQ(box->value, 12);
    param_object_tick(p, 0, 1020); // only 6 ms of ramp remain
    EXPECT_DOUBLE_EQ(p->parameter_automation_value, 15);
    EXPECT_EQ(p->automation_step, 0);
    EXPECT_EQ(p->tick_pending, 0);
    int writes = box->writes;
    param_object_tick(p, 0, 1030);
    EXPECT_EQ(box->writes, writes) << "the ramp ended";
    // A tick while another writes (tick_depth) does nothing.
    p->tick_depth = 1;
    param_object_tick(p, 1, 1040);
    EXPECT_EQ(box->writes, writes);
    p->tick_depth = 0;
}

TEST_F(ParamTicks, ModulationModes) {
    // The modulation result is checked against lmin 0 and lmax 100. Cases that would pass an end
    // land on it: bipolar 80 with 1, additive 30 with 2, and absolute 30 with -40.
    p->parameter_lmin = 0;
    p->parameter_lmax = 100;
    const struct {
        int mode;
        double a, m, v;
    } cases[] = {
        {PARAM_MOD_NONE, 30, 0.5, 30},     {PARAM_MOD_UNIPOLAR, 30, 0, 15},
        {PARAM_MOD_UNIPOLAR, 30, 1, 30},   {PARAM_MOD_BIPOLAR, 30, 1, 60},
        {PARAM_MOD_BIPOLAR, 80, 1, 100},   {PARAM_MOD_BIPOLAR, 80, -0.5, 70},
        {PARAM_MOD_ADDITIVE, 30, 0.5, 55}, {PARAM_MOD_ADDITIVE, 30, 2, 100},
        {PARAM_MOD_ABSOLUTE, 30, -40, 0},  {PARAM_MOD_ABSOLUTE, 30, 5, 35},
    };
    double now = 2000;
    for (const auto &c : cases) {
        p->parameter_modmode = c.mode;
        p->parameter_automation_value = c.a;
        p->parameter_modulation_value = c.m;
        // Each case runs at a new time, and tick_finish must leave tick_depth back at 0.
        param_object_tick_finish(p, now++);
        EXPECT_DOUBLE_EQ(p->parameter_liveval, c.v) << "mode " << c.mode << " a " << c.a << " m " << c.m;
        EXPECT_EQ(p->tick_depth, 0);
    }
}

// ---- host exchange and display

TEST_F(ParamValues, HostExchangeThroughPositions) {
    FakeBox *b = attach();
    range(PARAM_TYPE_FLOAT, 0, 200);
    // The box's obex entry "_parameter" is how the host call finds this parameter; it is removed
    // before TearDown frees the parameter.
    object_obex_store(&b->ob, S("_parameter"), reinterpret_cast<t_object *>(p));
    double pos = 0.25, real = 0;
    // Position 0.25 over 0 to 200 gives the real value 50, which is written to the box.
    EXPECT_EQ(object_parameter_value_set(&b->ob, PARAM_VALUE_FROM_POSITION, &pos, &real, 0), 0);
    EXPECT_DOUBLE_EQ(real, 50);
    EXPECT_DOUBLE_EQ(b->value, 50);
    pos = 0;
    real = 150;
    // Real 150 over 0 to 200 gives position 0.75. A query then fills both values from the stored
    // state.
    object_parameter_value_set(&b->ob, PARAM_VALUE_FROM_REAL, &pos, &real, 0);
    EXPECT_DOUBLE_EQ(pos, 0.75);
    pos = real = -1;
    object_parameter_value_set(&b->ob, PARAM_VALUE_QUERY, &pos, &real, 0);
    EXPECT_DOUBLE_EQ(pos, 0.75);
    EXPECT_DOUBLE_EQ(real, 150);
    // An unknown mode such as 9 still returns 0 and leaves no event context open.
    EXPECT_EQ(object_parameter_value_set(&b->ob, 9, &pos, &real, 0), 0);
    EXPECT_EQ(eventcontext_get(), nullptr);
    object_obex_chuck(&b->ob, S("_parameter"));
}

TEST_F(ParamValues, DisplayRules) {
    p->parameter_type = PARAM_TYPE_FLOAT;
    // For a float parameter, exponent is shown; type and mapping index are not.
    EXPECT_EQ(param_object_display_enabled(p, S("parameter_exponent")), 1);
    EXPECT_EQ(param_object_display_enabled(p, S("parameter_type")), 0);
    EXPECT_EQ(param_object_display_enabled(p, S("parameter_mapping_index")), 0);
    // A file parameter hides its short name but shows its long name.
    p->parameter_type = PARAM_TYPE_FILE;
    EXPECT_EQ(param_object_display_enabled(p, S("parameter_shortname")), 0);
    EXPECT_EQ(param_object_display_enabled(p, S("parameter_longname")), 1);
    p->parameter_type = PARAM_TYPE_BLOB;
    EXPECT_EQ(param_object_display_enabled(p, S("parameter_shortname")), 1);
    EXPECT_EQ(param_object_display_enabled(p, S("parameter_initial")), 1);
    // An initial value that holds an object hides the initial attribute.
    t_atom obj = kivo::test::O(p);
    p->initial_value = atomarray_new(1, &obj);
    EXPECT_EQ(param_object_display_enabled(p, S("parameter_initial")), 0);
    object_free(p->initial_value);
    p->initial_value = nullptr;
    // Read-only hides invisible but still shows order. A parameter marked bogus-freed hides even
    // that.
    p->readonly = 1;
    EXPECT_EQ(param_object_display_enabled(p, S("parameter_invisible")), 0);
    EXPECT_EQ(param_object_display_enabled(p, S("parameter_order")), 1);
    p->parameter_bogus = PARAM_BOGUS_FREED;
    EXPECT_EQ(param_object_display_enabled(p, S("parameter_order")), 0);
}

} // namespace
