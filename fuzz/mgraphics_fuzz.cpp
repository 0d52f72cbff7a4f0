// libFuzzer target for the scripted drawing object: the input is read as a
// sequence of messages with atoms of every kind (integers, raw doubles with
// the infinities and NaN among them, words, SVG text, and the pattern and
// path objects earlier messages answered), sent to an "mgraphics" over a
// 64 x 64 surface. The surface keeps its size, every answer is of a known
// kind, and each input stops after a fixed count of messages or a fixed
// time, whichever comes first, so one input cannot run away with the run.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>


#include "app/startup.h"
#include "kivo/kivo.h"
#include "kivo/mgraphics.h"
#include "fuzz_fonts.h"

namespace {

// A failed condition stops the process with a trap, which libFuzzer reports as a crash and keeps
// the input for.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Each input sends at most this many messages, and stops earlier once the time budget below has
// passed.
constexpr std::size_t kMaxMessages = 96;
constexpr auto kTimeBudget = std::chrono::milliseconds(400);
// At most eight patterns and eight paths are kept for later messages to pass or address; answered
// objects beyond that are freed at once.
constexpr std::size_t kMaxPool = 8;

// One input byte, taken modulo the table size, picks an entry; names with a colon and the four
// pattern-only names go to a pooled pattern instead of the drawing object.
const char *const kMessages[] = {
    // the table
    "new_path", "close_path", "path_roundcorners", "arc", "arc_negative", "ovalarc", "curve_to", "rel_curve_to",
    "move_to", "line_to", "rel_move_to", "rel_line_to", "rectangle", "ellipse", "rectangle_rounded",
    "set_font_size", "show_text", "text_path", "translate", "scale", "rotate", "transform", "set_matrix",
    "identity_matrix", "save", "restore", "push_group", "pop_group_to_source", "set_source_rgba",
    "set_source_rgb", "scale_source_rgba", "translate_source_rgba", "set_source", "set_source_surface",
    "set_line_cap", "set_line_join", "set_line_width", "fill", "fill_preserve", "paint", "stroke",
    "stroke_preserve", "fill_with_alpha", "fill_preserve_with_alpha", "paint_with_alpha", "stroke_with_alpha",
    "stroke_preserve_with_alpha", "set_dash",
    // registered directly
    "init", "copy_path", "append_path", "get_current_point", "select_font_face", "font_extents", "text_measure",
    "pattern_create_rgba", "pattern_create_linear", "pattern_create_radial", "pattern_create_for_surface",
    "pop_group", "get_matrix", "user_to_device", "device_to_user", "get_line_cap", "get_line_join",
    "get_line_width", "image_surface_draw", "image_surface_draw_fast", "svg_render", "in_fill", "fill_extents",
    "redraw", "parentpaint", "attr_setfill", "clear_surface",
    // attributes
    "relative_coords", "autofill", "size",
    // to a pattern from the pool
    "add_color_stop_rgba", "get_type", "set_extend", "get_extend", "pattern:set_matrix", "pattern:get_matrix",
    "pattern:translate", "pattern:scale", "pattern:rotate", "pattern:identity_matrix",
};

// The empty word, names of files that do not exist, a well-formed SVG text, one with huge,
// negative and nan sizes, and a bare "</" sit beside the valid cap, join, font and extend words.
const char *const kWords[] = {
    "butt", "round", "square", "miter", "bevel", "bold", "italic", "normal", "none", "repeat", "reflect",
    "pad", "Arial", "vxm_matrix", "no-such-image.png", "no-such-drawing.svg", "",
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><circle cx=\"4\" cy=\"4\" r=\"3\"/></svg>",
    "<svg width=\"1e30\" height=\"-4\"><rect width=\"1e30\" height=\"nan\"/></svg>", "</",
};

// Edge values: the largest double, the smallest subnormal, the infinities and NaN, beside ordinary
// coordinates.
const double kNumbers[] = {0, 1, -1, 0.5, 2, 64, -64, 1e-3, 1e6, 1e30, -1e30, 5e307, 1e308,
                           INFINITY, -INFINITY, NAN, 4.9e-324, 3.14159265, 6.2831853};

// Consumes the input from the front; once it is empty, byte() returns 0 every time, so a message
// begun near the end is finished with zeros instead of failing.
struct Reader {
    const uint8_t *p;
    std::size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    bool done() const { return n == 0; }
};

// Strips the routing prefix, so "pattern:scale" is sent as "scale"; a name without a colon, such
// as "get_type", is used as it stands.
t_symbol *pattern_selector(const char *name) {
    const char *colon = std::strchr(name, ':');
    return gensym(colon ? colon + 1 : name);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    fuzz_warm_fonts();
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    t_atom dims[2];
    atom_setlong(dims, 64);
    atom_setlong(dims + 1, 64);
    auto *x = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("mgraphics"), 2, dims));
    check(x != nullptr);
    t_jsurface *surface = mgraphics_get_surface_private(reinterpret_cast<t_mgraphics *>(x));
    check(surface != nullptr);

    // MGRAPHICS_FUZZ_TRACE=1 lists the messages as they are sent.
    static const bool trace = std::getenv("MGRAPHICS_FUZZ_TRACE") != nullptr;
    std::vector<t_object *> patterns, others; // answered objects, freed at the end
    Reader in{data, size};
    const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
    // Stops after 96 messages, when the input is used up, or when the deadline has passed; the
    // clock is read only before each message, so one slow message can still run past it.
    for (std::size_t m = 0; m < kMaxMessages && !in.done(); ++m) {
        if (std::chrono::steady_clock::now() > deadline) break;
        const char *name = kMessages[in.byte() % std::size(kMessages)];
        // Zero to nine arguments, which fits the ten-slot argv.
        const long argc = in.byte() % 10;
        t_atom argv[10];
        for (long i = 0; i < argc; ++i) {
            const uint8_t kind = in.byte();
            // Kind 0 is a signed byte (-128..127), 1 a table number, 2 eight raw bytes, 3 a word,
            // 4 a pooled object, and 5 a byte mapped by (b - 128) / 16, so 0 gives -8.0 and 255
            // gives 7.9375.
            switch (kind % 6) {
            case 0: atom_setlong(argv + i, static_cast<int8_t>(in.byte())); break;
            case 1: atom_setfloat(argv + i, kNumbers[in.byte() % std::size(kNumbers)]); break;
            case 2: {
                uint64_t bits = 0;
                // The first byte read becomes the most significant, and memcpy turns the bits into
                // a double, NaN payloads included.
                for (int b = 0; b < 8; ++b) bits = bits << 8 | in.byte();
                double d;
                std::memcpy(&d, &bits, sizeof d);
                atom_setfloat(argv + i, d);
                break;
            }
            case 3: atom_setsym(argv + i, gensym(kWords[in.byte() % std::size(kWords)])); break;
            case 4: {
                const uint8_t pick = in.byte();
                // The low bit of the pick chooses the pool (odd for patterns) and the rest picks
                // the index; an empty pool gives the integer 0 instead.
                std::vector<t_object *> &pool = pick & 1 ? patterns : others;
                if (pool.empty())
                    atom_setlong(argv + i, 0);
                else
                    atom_setobj(argv + i, pool[pick / 2 % pool.size()]);
                break;
            }
            default: atom_setfloat(argv + i, (static_cast<int>(in.byte()) - 128) / 16.0); break;
            }
        }
        t_object *target = x;
        t_symbol *s = gensym(name);
        if (std::strchr(name, ':') || !std::strcmp(name, "add_color_stop_rgba") || !std::strcmp(name, "get_type") ||
            !std::strcmp(name, "set_extend") || !std::strcmp(name, "get_extend")) {
            // A pattern message with no pattern yet is skipped, but its arguments are already read
            // and it still counts toward the message limit.
            if (patterns.empty()) continue;
            target = patterns[in.byte() % patterns.size()];
            s = pattern_selector(name);
        }
        if (trace) {
            std::fprintf(stderr, "%s", name);
            for (long i = 0; i < argc; ++i) {
                if (argv[i].type == AT_SYM) std::fprintf(stderr, " '%.12s'", atom_getsym(argv + i)->name);
                else if (argv[i].type == AT_OBJ) std::fprintf(stderr, " <object>");
                else std::fprintf(stderr, " %.17g", atom_getfloat(argv + i));
            }
            std::fprintf(stderr, "\n");
        }
        t_atom rv;
        // The answer starts as the integer 0, so a method that leaves it untouched still passes
        // the type checks below.
        atom_setlong(&rv, 0);
        object_method_typed(target, s, argc, argc ? argv : nullptr, &rv);
        // Answers are nothing, a number, a word or an object of the family.
        if (rv.type == AT_OBJ) {
            auto *o = static_cast<t_object *>(atom_getobj(&rv));
            check(o != nullptr);
            t_symbol *cls = object_classname(o);
            // Patterns and paths are kept until their pool is full; when it is, this branch is
            // skipped and the object is freed below.
            if (cls == gensym("mgraphics_pattern") && patterns.size() < kMaxPool) {
                patterns.push_back(o);
            } else if (cls == gensym("mgraphics_path") && others.size() < kMaxPool) {
                others.push_back(o);
            } else {
                // Any other object answer must be an atomarray.
                check(cls == gensym("atomarray") || cls == gensym("mgraphics_pattern") ||
                      cls == gensym("mgraphics_path"));
                object_free(o);
            }
        } else {
            check(rv.type == AT_NOTHING || rv.type == AT_LONG || rv.type == AT_FLOAT || rv.type == AT_SYM);
        }
        // No message, the size attribute included, may change the 64 x 64 surface.
        check(jgraphics_image_surface_get_width(surface) == 64);
        check(jgraphics_image_surface_get_height(surface) == 64);
    }
    // The drawing object goes first, then every pooled object it answered.
    object_free(x);
    for (t_object *o : patterns) object_free(o);
    for (t_object *o : others) object_free(o);
    return 0;
}
