/*
 * The audio owner ("browser_audio"): audio files filtered by duration with
 * a range slider, and a play circle per row that previews the file through
 * a hidden patcher.
 *
 * Playing: no current file -> current file with a circle ("resume") -> no
 * current file when the end notifier fires (unless one file is replacing
 * another) or at "close".
 *
 * Invariants:
 * - The metadata table owns one dictionary per file name with a `_meta`
 *   that reads as a JSON object; a file without one is never listed.
 * - Position, current file and switching may be written from the
 *   scheduler's thread (the position display and the end notifier): they
 *   are atomics, and the play circle is touched only by the update qelem
 *   on the main thread.
 * - Without a signal engine the preview patcher holds placeholder boxes and
 *   stays silent; the owner still keeps its state.
 */
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "browser/categoryowner.h"
#include "browser/owner_util.h"
#include "browser/owners_internal.h"
#include "files/soundfile_internal.h"
#include "kivo/kivo.h"
#include "patcher/patcher_edit.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"

namespace owners_audio_local {
namespace {

using namespace kivo::owners;

// Maps each of the 128 slider positions to a duration in milliseconds; filled once, and a zero in
// the last entry means it has not been filled yet.
double s_durationmap[128];
// Last slider range chosen in any audio owner; each new owner starts from it and audio_notify
// writes it back.
int s_audio_categoryowner_lorange = 25;
int s_audio_categoryowner_hirange = 75;
// The "Include Built-in Content" flag, bound to the preference defined in the class setup and
// copied into each new owner.
char s_audio_categoryowner_factorycontent = 1;
// Play-circle callbacks; all null until audio_categoryowner_setplaycircleops is called, and every
// use checks the callback first.
t_categoryowner_playcircle_ops s_circleops{};
t_class *s_audio_class = nullptr;
t_class *s_bbbang_class = nullptr;

// Parallel tables, one entry per filter tab. A maximum of 0 means no upper bound, and 0 for both
// bounds ("All") turns the duration test off.
const char *const kDurNames[6] = {"All", "Impulses", "Hits", "Samples", "Loops", "Recordings"};
const double kMinDur[6] = {0, 0, 1000, 2000, 3000, 5000};
const double kMaxDur[6] = {0, 1000, 2000, 3000, 5000, 0};

// Entries 0..35 are given in samples at 44.1 kHz and stored as ms, so entry 35 is 8000 / 44.1 ≈
// 181.4 ms. Entries 36..124 are given directly in ms, and 125..127 are 5, 10 and 20 minutes.
// Indices 5 and 6 both hold 60 samples. The block counts add up to exactly 128.
void fill_durationmap() {
    int i = 0;
    auto samples = [&](double n) { s_durationmap[i++] = n / 44.1; };
    for (int v = 0; v <= 40; v += 10) samples(v);            // 0..4
    samples(60);                                             // 5
    samples(60);                                             // 6
    for (int v = 70; v <= 100; v += 10) samples(v);          // 7..10
    for (int v = 200; v <= 1000; v += 100) samples(v);       // 11..19
    for (int v = 1200; v <= 2000; v += 200) samples(v);      // 20..24
    for (int v = 2500; v <= 7000; v += 500) samples(v);      // 25..34
    samples(8000);                                           // 35
    auto ms = [&](double v) { s_durationmap[i++] = v; };
    for (int v = 200; v <= 600; v += 25) ms(v);              // 36..52
    for (int v = 650; v <= 1500; v += 50) ms(v);             // 53..70
    for (int v = 1600; v <= 3000; v += 100) ms(v);           // 71..85
    for (int v = 3250; v <= 6000; v += 250) ms(v);           // 86..97
    for (int v = 6500; v <= 10000; v += 500) ms(v);          // 98..105
    for (int v = 11000; v <= 20000; v += 1000) ms(v);        // 106..115
    for (int v = 25000; v <= 40000; v += 5000) ms(v);        // 116..119
    for (int v = 50000; v <= 90000; v += 10000) ms(v);       // 120..124
    ms(300000);
    ms(600000);
    ms(1200000);
}

// Per-owner state, allocated in audio_create and deleted in audio_free.
struct AudioState {
    // Back the char pointers handed out by basequery/query, filter and makedetails. Each pointer
    // stays valid only until the same method runs again.
    std::string sql, display, details;
    t_dictionary *tabs = nullptr; // owned
    // Keyed by interned file name. A second row for the same name frees and replaces the earlier
    // dictionary.
    std::unordered_map<t_symbol *, t_dictionary *> meta; // owned dictionaries
    bool done = false;
    char include = 1;
    BuiltinCheckbox checkbox;
    t_object *panel = nullptr;
    t_object *patcher = nullptr;   // the panel's patcher, where the slider and labels are
    t_object *slider = nullptr;    // box; null when none
    // Comment boxes for the five slider labels, created with the slider.
    t_object *labels[5] = {};
    // preview
    t_object *preview = nullptr;   // the hidden patcher, owned
    t_object *player = nullptr, *output = nullptr, *position_box = nullptr, *endnotifier = nullptr;
    // The empty symbol, not null, marks "no current file". The readers treat both the same way.
    std::atomic<t_symbol *> current{nullptr};
    std::atomic<double> position{0};
    std::atomic<bool> switching{false};
    // Length of the current file in ms; 0 means unknown, and then progress stays 0.
    double length = 0;
    void *circle = nullptr;        // not owned
    t_qelem *update = nullptr;     // owned
    // Slider positions 0..127. The low position sets the maximum duration and the high position
    // sets the minimum.
    int low = 25, high = 75;
};

// co comes first, so the object pointer returned by audio_create is also the owner's address.
struct t_audio_owner {
    t_categoryowner co;
    AudioState *st;
};

t_symbol *empty() { return gensym(""); }

// The base query runs only on pass 0 and only until finalize sets done, so the metadata table is
// loaded once per owner.
void audio_basequery(t_audio_owner *x, long pass, char **sql) {
    *sql = nullptr;
    if (pass != 0 || x->st->done) return;
    x->st->sql = "SELECT _filename, _path, _meta FROM _things WHERE _status = '' AND _kind IS 'audiofile'";
    *sql = x->st->sql.data();
}

// Rows with fewer than 3 fields, a null name or a null _meta are ignored. So is a _meta that does
// not parse to a JSON object, which keeps such files out of the listing.
void audio_baseresult(t_audio_owner *x, long, long, long nfields, char **fields) {
    if (nfields < 3 || !fields[0] || !fields[2]) return;
    t_dictionary *d = json_dictionary(fields[2]);
    if (!d) return;
    t_dictionary *&slot = x->st->meta[gensym(fields[0])];
    if (slot) object_free(slot);
    slot = d;
}

void audio_finalize(t_audio_owner *x) { x->st->done = true; }

// Builds six tab entries from the tables above, for example "Samples" = 2000..3000 ms. The atom
// array frees its child dictionaries with itself. The owner keeps the returned dictionary and
// frees the previous one on each call.
void audio_filtertab(t_audio_owner *x, t_dictionary **tabs) {
    t_dictionary *d = dictionary_new();
    t_atomarray *a = atomarray_new(0, nullptr);
    atomarray_flags(a, ATOMARRAY_FLAG_FREECHILDREN);
    for (int i = 0; i < 6; ++i) {
        t_dictionary *t = dictionary_new();
        dictionary_appendsym(t, gensym("label"), gensym(kDurNames[i]));
        dictionary_appendfloat(t, gensym("minduration"), kMinDur[i]);
        dictionary_appendfloat(t, gensym("maxduration"), kMaxDur[i]);
        t_atom at;
        atom_setobj(&at, t);
        atomarray_appendatom(a, &at);
    }
    dictionary_appendatomarray(d, gensym("tabs"), reinterpret_cast<t_object *>(a));
    dictionary_appendlong(d, gensym("defaultvalue"), 0);
    if (x->st->tabs) object_free(x->st->tabs);
    x->st->tabs = d;
    *tabs = d;
}

int clamp_pos(int p) { return p < 0 ? 0 : p > 127 ? 127 : p; }

// With the default range 25..75: min = map[127-75] = map[52] = 600 ms, and max = map[127-25] =
// map[102] = 8500 ms.
void audio_ouc(t_audio_owner *x, long, long, t_dictionary **cond) {
    // Slider value p stands for durationmap[127 - p]: the high value gives
    // the minimum, the low value the maximum.
    t_dictionary *d = dictionary_new();
    dictionary_appendfloat(d, gensym("minduration"), s_durationmap[127 - clamp_pos(x->st->high)]);
    dictionary_appendfloat(d, gensym("maxduration"), s_durationmap[127 - clamp_pos(x->st->low)]);
    *cond = d;
}

// The selected columns must match what audio_filter reads: fields[0] is the file name and
// fields[1] is the display name.
void audio_query(t_audio_owner *x, t_symbol *text, t_dictionary *, char **sql) {
    char search[CATEGORYOWNER_CONDITION_SIZE], builtin[CATEGORYOWNER_CONDITION_SIZE];
    categoryowner_setfiltercondition(search, "_filename", text, 0);
    categoryowner_setfactorycontentcondition(builtin, x->st->include);
    x->st->sql = std::string("SELECT _filename, _name FROM _things WHERE _status = '' AND _kind IS 'audiofile' ") +
                 search + " " + builtin + " ORDER BY _name";
    *sql = x->st->sql.data();
}

void audio_filter(t_audio_owner *x, long, long nfields, char **fields, t_dictionary *extra, char **display,
                  char *skip, t_dictionary **meta, t_symbol **kind) {
    // Both bounds default to 0, which leaves the duration test off.
    const double lo = dict_float(extra, "minduration", 0), hi = dict_float(extra, "maxduration", 0);
    // A row is listed only if its file name has metadata from the base query.
    auto it = nfields > 0 && fields[0] ? x->st->meta.find(gensym(fields[0])) : x->st->meta.end();
    if (it == x->st->meta.end()) {
        *skip = 1;
        return;
    }
    if (lo != 0 || hi != 0) {
        // A file without a usable duration cannot be placed in a range.
        const double d = dict_float(it->second, "duration", NAN);
        // The range is half-open. With Hits (1000..2000), 1000 ms passes and 2000 ms is skipped.
        // With a maximum of 0, only the lower bound applies.
        if (!std::isfinite(d) || d < lo || (hi != 0 && d >= hi)) {
            *skip = 1;
            return;
        }
    }
    *meta = dictionary_clone(it->second);
    // Falls back to the file name when _name is missing.
    x->st->display = nfields > 1 && fields[1] ? fields[1] : fields[0];
    *display = x->st->display.data();
    *kind = gensym("audiofile");
}

// freeflag 0 tells the caller the text belongs to the owner, in st->details.
void audio_makedetails(t_audio_owner *x, t_dictionary *result, char **text, char *freeflag) {
    *freeflag = 0;
    t_dictionary *meta = nullptr;
    dictionary_getdictionary(result, gensym("metadata"), reinterpret_cast<t_object **>(&meta));
    std::string format = dict_text(meta, "format");
    if (format.empty()) format = gensym_tr("Unknown")->name;
    const double duration = dict_float(meta, "duration", 0);
    const long channels = static_cast<long>(dict_float(meta, "channels", 0));
    char buf[256];
    std::string out = gensym_tr("Name: ")->name + markup(dict_text(result, "filename")) + "<br/><br/>";
    sprintf_tr(buf, sizeof buf, "Format: %s<br/>", markup(format).c_str());
    out += buf;
    // Duration is stored in ms. For example, 2500 gives "Length: 2.5 seconds".
    sprintf_tr(buf, sizeof buf, "Length: %.1f seconds<br/>", std::isfinite(duration) ? duration / 1000.0 : 0.0);
    out += buf;
    // Any count other than 1 or 2 is printed as a number, including 0 when the metadata has no
    // channels key.
    if (channels == 1) out += gensym_tr("Mono")->name;
    else if (channels == 2) out += gensym_tr("Stereo")->name;
    else {
        sprintf_tr(buf, sizeof buf, "%d Channels", static_cast<int>(channels));
        out += buf;
    }
    x->st->details = out;
    *text = x->st->details.data();
}

// ---- the preview patcher

t_object *box_object(t_object *box) {
    // Falls back to the box itself when it has no inner object, so the comparisons in audio_notify
    // still work.
    t_object *o = box ? jbox_get_object(box) : nullptr;
    return o ? o : box;
}

void audio_makepreviewpatcher(t_audio_owner *x) {
    AudioState *s = x->st;
    long ac = 0;
    t_atom *av = nullptr;
    // The attribute text is parsed into a dictionary, which is passed as the single creation
    // argument and freed once the patcher exists.
    atom_setparse(&ac, &av, "@defrect 0 0 100 100 @title preview @isolateaudio 1");
    t_dictionary *d = dictionary_new();
    if (d && av) attr_args_dictionary(d, static_cast<short>(ac), av);
    if (av) sysmem_freeptr(av);
    t_atom da;
    atom_setobj(&da, d);
    s->preview = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &da));
    if (d) object_free(d);
    if (!s->preview) return;
    // The player's two audio outlets feed dac~. Outlet 2 goes through snapshot~ 200 into the
    // number box, which reports position. Outlet 3 bangs bbbang, the end notifier.
    t_object *b1 = newobject_sprintf(s->preview, "@kivoclass newobj @patching_rect 0 0 100 15 @text \"sfplay~ 2 120000 1\"");
    t_object *b2 = newobject_sprintf(s->preview, "@kivoclass newobj @patching_rect 0 20 100 15 @text dac~");
    t_object *b3 = newobject_sprintf(s->preview, "@kivoclass newobj @patching_rect 0 40 100 15 @text \"snapshot~ 200\"");
    t_object *b4 = newobject_sprintf(s->preview, "@kivoclass flonum @patching_rect 0 60 100 15");
    t_object *b5 = newobject_sprintf(s->preview, "@kivoclass newobj @patching_rect 0 80 100 15 @text bbbang");
    s->player = box_object(b1);
    s->output = box_object(b2);
    // The box itself is kept rather than its object, because values_of reads the box and
    // audio_notify compares against both.
    s->position_box = b4;
    s->endnotifier = box_object(b5);
    // Registering as a client routes the number box's "modified" and bbbang's notifications to
    // audio_notify.
    if (b4) object_attach_byptr_register(x, b4, gensym("box"));
    if (s->endnotifier) object_attach_byptr_register(x, s->endnotifier, gensym("box"));
    jpatcher_connectobj(s->preview, b1, 0, b2, 0, 0, 0);
    jpatcher_connectobj(s->preview, b1, 1, b2, 1, 0, 0);
    jpatcher_connectobj(s->preview, b1, 2, b3, 0, 0, 0);
    jpatcher_connectobj(s->preview, b3, 0, b4, 0, 0, 0);
    jpatcher_connectobj(s->preview, b1, 3, b5, 0, 0, 0);
    s->current.store(empty());
    s->position.store(0);
}

void audio_createpreviewcomponent(t_audio_owner *x, t_object *, void **component) {
    *component = nullptr;
    // The hidden patcher is built lazily on the first preview request and kept until audio_free.
    if (!x->st->preview) audio_makepreviewpatcher(x);
    // Without a make callback, no component is returned.
    if (s_circleops.make) *component = s_circleops.make(&x->co.ob);
}

// A negative v sends the message with no argument, as for "pause" and "resume". Otherwise one long
// is sent.
void typed(t_object *o, const char *msg, long v = -1) {
    if (!o) return;
    t_atom a;
    atom_setlong(&a, v);
    object_method_typed(o, gensym(msg), v < 0 ? 0 : 1, &a, nullptr);
}

void audio_getfilelength(t_audio_owner *x) {
    t_symbol *f = x->st->current.load();
    if (!f || !f->name[0]) return;
    char name[KIVO_PATH_MAX];
    // Copied into a writable buffer because locatefile_extended takes the name as a char array.
    std::snprintf(name, sizeof name, "%s", f->name);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) return;
    t_soundfileinfo info{};
    if (soundfile_info(name, path, type, &info, 0) != 0) return;
    // Falls back to 44100 when there is no "dsp" object or it reports a non-positive rate. For
    // example, 88200 frames at 44100 gives 2000 ms.
    double sr = 44100;
    if (t_object *dsp = gensym("dsp")->thing) {
        double v = 0;
        object_method(dsp, gensym("getsr"), &v);
        if (v > 0) sr = v;
    }
    x->st->length = static_cast<double>(info.frames) * 1000.0 / sr;
}

// The same file again restarts from 0 if its position is 0 and otherwise resumes. A new file turns
// output on, opens and starts it, resets position, recomputes length, and resets any other circle
// that was showing progress.
void audio_resume(t_audio_owner *x, t_symbol *file, void *circle) {
    AudioState *s = x->st;
    if (!s->player || !file) return;
    s->switching.store(false);
    if (file == s->current.load()) {
        if (s->position.load() == 0) typed(s->player, "int", 1);
        else typed(s->player, "resume");
        return;
    }
    typed(s->output, "int", 1);
    t_symbol *old = s->current.load();
    // When one file replaces another, switching stops the end notification caused by the change
    // from clearing the new current file.
    if (old && old->name[0]) s->switching.store(true);
    s->current.store(file);
    t_atom a;
    atom_setsym(&a, file);
    object_method_typed(s->player, gensym("open"), 1, &a, nullptr);
    typed(s->player, "int", 1);
    s->position.store(0);
    audio_getfilelength(x);
    if (s->circle && s->circle != circle && s_circleops.reset) s_circleops.reset(s->circle);
    s->circle = circle;
}

void audio_pause(t_audio_owner *x) {
    if (x->st->player) typed(x->st->player, "pause");
}

// Runs on the main thread via the qelem. It moves the circle to position/length and resets the
// circle once no file is current.
void audio_qfn(t_audio_owner *x) {
    AudioState *s = x->st;
    if (!s->circle) return;
    s->switching.store(false);
    if (s_circleops.setprogress)
        s_circleops.setprogress(s->circle, s->length > 0 ? s->position.load() / s->length : 0.0);
    t_symbol *cur = s->current.load();
    if ((!cur || !cur->name[0]) && s_circleops.reset) s_circleops.reset(s->circle);
}

// ---- panel controls

void audio_durationlabel_text(long i, char *out, size_t size) {
    // i <= 35 is printed in samples, where the epsilon keeps 8000 samples from truncating to 7999.
    // Up to 59 is printed in ms. Above that it is printed in seconds: index 60 = 1000 ms gives
    // "1.0 seconds", and index 111 = 16000 ms gives "16 seconds".
    const double d = s_durationmap[i < 0 ? 0 : i > 127 ? 127 : i];
    if (i <= 35) std::snprintf(out, size, "%d samples", static_cast<int>(d * 44.1 + 1e-6));
    else if (i <= 59) std::snprintf(out, size, "%d ms", static_cast<int>(d));
    else {
        const double sec = d / 1000.0;
        if (sec > 5) std::snprintf(out, size, "%d seconds", static_cast<int>(sec));
        else std::snprintf(out, size, "%.1f seconds", sec);
    }
}

// On later layouts the existing slider is only moved to the new area, keeping its width at 30.
// Otherwise the slider and five labels are created in the panel's patcher.
void audio_filtertab_layout(t_audio_owner *x, t_object *panel, t_object *patcher, t_object *, t_rect *area) {
    AudioState *s = x->st;
    s->panel = panel;
    if (!area) return;
    if (s->slider) {
        t_atom r[4];
        atom_setfloat(r, area->x);
        atom_setfloat(r + 1, area->y);
        atom_setfloat(r + 2, 30);
        atom_setfloat(r + 3, area->height);
        object_attr_setvalueof(s->slider, gensym("patching_rect"), 4, r);
        return;
    }
    if (!patcher) return;
    s->patcher = patcher;
    s->slider = newobject_sprintf(patcher,
                                  "@kivoclass rslider @patching_rect %.2f %.2f %.2f %.2f @bgcolor 0 0 0 0 @fgcolor "
                                  "0.596 0.62 0.33 1. @bordercolor 1. 1. 1. 1.",
                                  area->x, area->y, 30.0, area->height);
    if (s->slider) {
        t_atom v[2];
        atom_setlong(v, s->low);
        atom_setlong(v + 1, s->high);
        // The new slider starts at the owner's remembered range. Attaching routes its "modified"
        // to audio_notify.
        object_method_typed(s->slider, gensym("set"), 2, v, nullptr);
        object_attach_byptr_register(x, s->slider, gensym("box"));
    }
    // Gray unless the results text color is found.
    t_jrgba color{0.8, 0.8, 0.8, 1}, off{};
    jcolor_getcolor(gensym("patcherbrowser_results_textcolor"), &color, &off);
    const std::string font = mayquote(systemfontname());
    // Label k shows map[at[k]] and sits at at[k]/127 of the slider's height. Index 15 gives "600
    // samples", 39 gives "275 ms" and 87 gives "3.5 seconds".
    const long at[5] = {15, 39, 63, 87, 111};
    for (int k = 0; k < 5; ++k) {
        char label[64];
        audio_durationlabel_text(at[k], label, sizeof label);
        const std::string text = mayquote(label);
        s->labels[k] = newobject_sprintf(
            patcher,
            "@kivoclass comment @patching_rect %.2f %.2f %.2f %.2f @textcolor %.3f %.3f %.3f %.3f @fontsize 11 "
            "@fontname %s @text %s",
            area->x + 32, area->y + (static_cast<double>(at[k]) / 127.0) * area->height - 10, area->width - 32, 20.0,
            color.red, color.green, color.blue, color.alpha, font.c_str(), text.c_str());
    }
}

void audio_option_layout(t_audio_owner *x, t_object *panel, t_object *patcher, t_object *, t_rect *area) {
    x->st->checkbox.layout(&x->co.ob, panel, patcher, area, x->st->include);
}

// Stops playback and output, frees the slider and forgets the circle and current file. The preview
// patcher is kept for reuse.
void audio_close(t_audio_owner *x) {
    AudioState *s = x->st;
    typed(s->player, "pause");
    typed(s->output, "int", 0);
    if (s->slider) {
        object_detach_byptr(x, s->slider);
        free_box(s->patcher, s->slider);
        s->slider = nullptr;
    }
    s->circle = nullptr;
    s->position.store(0);
    s->current.store(empty());
    s->checkbox.close(&x->co.ob);
}

// Reads all of a box's values as floats; the returned vector is empty when it has none.
std::vector<double> values_of(t_object *o) {
    long ac = 0;
    t_atom *av = nullptr;
    object_getvalueof(o, &ac, &av);
    std::vector<double> v;
    for (long i = 0; i < ac; ++i) v.push_back(atom_getfloat(av + i));
    if (av) sysmem_freeptr(av);
    return v;
}

t_kivo_err audio_notify(t_audio_owner *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    AudioState *s = x->st;
    auto *from = static_cast<t_object *>(sender);
    if (!from) return KIVO_ERR_NONE;
    // The end notifier is checked before the message test, so any notification from it counts as
    // the file ending.
    if (s->endnotifier && from == s->endnotifier) {
        if (!s->switching.load()) s->current.store(empty());
        s->switching.store(false);
        qelem_set(s->update);
        return KIVO_ERR_NONE;
    }
    if (msg != gensym("modified")) return KIVO_ERR_NONE;
    // A changed position only schedules the qelem, because the circle may be touched only on the
    // main thread.
    if (s->position_box && (from == s->position_box || from == box_object(s->position_box))) {
        const auto v = values_of(s->position_box);
        if (!v.empty() && v[0] != s->position.load()) {
            s->position.store(v[0]);
            qelem_set(s->update);
        }
        return KIVO_ERR_NONE;
    }
    if (s->slider && (from == s->slider || from == box_object(s->slider))) {
        const auto v = values_of(s->slider);
        if (v.size() >= 2) {
            // Clamped values go both to this owner and to the globals, so the next owner starts
            // from this range. The panel then reruns its query.
            s->low = s_audio_categoryowner_lorange = clamp_pos(static_cast<int>(v[0]));
            s->high = s_audio_categoryowner_hirange = clamp_pos(static_cast<int>(v[1]));
        }
        if (s->panel) object_method(s->panel, gensym("initquery"));
        return KIVO_ERR_NONE;
    }
    // A changed checkbox updates this owner's include flag and the shared preference, then asks
    // the panel to send the query again.
    if (s->checkbox.notify(from, msg, &s->include, &s_audio_categoryowner_factorycontent) && s->checkbox.panel)
        object_method(s->checkbox.panel, gensym("sendquery"));
    return KIVO_ERR_NONE;
}

void audio_free(t_audio_owner *x) {
    AudioState *s = x->st;
    // The qelem is freed first, so no pending update runs on state that is about to be deleted.
    if (s->update) qelem_free(s->update);
    if (s->preview) object_free(s->preview);
    for (auto &kv : s->meta) object_free(kv.second);
    if (s->tabs) object_free(s->tabs);
    delete s;
}

t_object *audio_create(t_symbol *, t_symbol *) {
    auto *x = static_cast<t_audio_owner *>(object_alloc(s_audio_class));
    if (!x) return nullptr;
    // Seeded from the globals, so a new owner starts with the last range and built-in setting.
    x->st = new AudioState;
    x->st->current.store(empty());
    x->st->include = s_audio_categoryowner_factorycontent;
    x->st->low = s_audio_categoryowner_lorange;
    x->st->high = s_audio_categoryowner_hirange;
    x->st->update = qelem_new(x, as_method(audio_qfn));
    categoryowner_setup(&x->co, "Audio", "audio files", "kind:audio factory:true", "", "audiofile", 22, 0, 1);
    return &x->co.ob;
}

// "bbbang": tells its clients when it gets a bang.
void bbbang_bang(t_object *x) { object_notify(x, gensym("bbbang"), nullptr); }
void *bbbang_new() { return object_alloc(s_bbbang_class); }

} // namespace
} // namespace owners_audio_local

extern "C" {

double audio_categoryowner_duration(long index) {
    using namespace owners_audio_local;
    // Fills the map on demand if this is called before the class setup. The index is clamped to
    // 0..127.
    if (s_durationmap[127] == 0) fill_durationmap();
    return s_durationmap[index < 0 ? 0 : index > 127 ? 127 : index];
}

void audio_categoryowner_durationlabel(long index, char *out, size_t size) {
    using namespace owners_audio_local;
    if (s_durationmap[127] == 0) fill_durationmap();
    audio_durationlabel_text(index, out, size);
}

void audio_categoryowner_setplaycircleops(const t_categoryowner_playcircle_ops *ops) {
    using namespace owners_audio_local;
    // A null pointer zeroes every callback, which turns the play circle off.
    s_circleops = ops ? *ops : t_categoryowner_playcircle_ops{};
}

void audio_categoryowner_initclass(void) {
    using namespace owners_audio_local;
    // Repeated calls return here, so the class, the preference and the registration happen once.
    if (s_audio_class) return;
    fill_durationmap();
    t_class *c = class_new("audio_categoryowner", nullptr, as_method(audio_free), sizeof(t_audio_owner), nullptr, 0);
    class_addmethod(c, as_method(audio_basequery), "basequery", AT_CANT, 0);
    class_addmethod(c, as_method(audio_baseresult), "baseresult", AT_CANT, 0);
    class_addmethod(c, as_method(audio_finalize), "finalize", AT_CANT, 0);
    class_addmethod(c, as_method(audio_filtertab), "filtertab", AT_CANT, 0);
    class_addmethod(c, as_method(audio_ouc), "ouc_dictionary", AT_CANT, 0);
    class_addmethod(c, as_method(audio_query), "query", AT_CANT, 0);
    class_addmethod(c, as_method(audio_filter), "filter", AT_CANT, 0);
    class_addmethod(c, as_method(audio_makedetails), "makedetails", AT_CANT, 0);
    class_addmethod(c, as_method(audio_createpreviewcomponent), "createpreviewcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(audio_filtertab_layout), "filtertab_layout", AT_CANT, 0);
    class_addmethod(c, as_method(audio_option_layout), "option_layout", AT_CANT, 0);
    class_addmethod(c, as_method(audio_close), "close", AT_CANT, 0);
    class_addmethod(c, as_method(audio_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(audio_resume), "resume", AT_CANT, 0);
    class_addmethod(c, as_method(audio_pause), "pause", AT_CANT, 0);
    categoryowner_class_addattributes(c, 0);
    class_register(gensym("nobox"), c);
    s_audio_class = c;
    preferences_defineoption("audiobrowser_factorycontent", "Audio Browser Built-in Content", "interface",
                             &s_audio_categoryowner_factorycontent, nullptr, 0);
    categoryowner_register(gensym("browser_audio"), audio_create);

    // bbbang is registered only if no box class of that name exists yet.
    if (!class_findbyname(gensym("box"), gensym("bbbang"))) {
        t_class *b = class_new("bbbang", as_method(bbbang_new), nullptr, sizeof(t_object), nullptr, 0);
        class_addmethod(b, as_method(bbbang_bang), "bang", 0);
        class_register(gensym("box"), b);
        s_bbbang_class = b;
    }
}

} // extern "C"
