/*
 * The "clipboard" class (nobox): how patcher content travels through the
 * system clipboard. It keeps no content: every message reads or writes the
 * system clipboard's text, so short-lived clipboard objects all see one
 * content.
 *
 * Invariants:
 * - The text is one of: legacy patcher text (kivo v2 / #N / #P), a patcher
 *   dictionary as JSON (plain or compressed), an attribute dictionary as
 *   JSON, or plain text. Recognising a kind never parses the whole text.
 * - The caches of "datatypes" and "objectcount" hold while both clipboard
 *   change numbers stay as they were when the result was computed; a hit
 *   does not read the clipboard.
 * - Clipboard text is foreign input: every offset computed from it is
 *   checked against its length before use, and text that does not read
 *   posts an error and leaves the caller's objects untouched.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "editing/editing_hooks.h"
#include "files/loading_internal.h"
#include "kivo/binbuf.h"
#include "kivo/dispatch.h"
#include "kivo/jpatcher.h"
#include "kivo/json.h"
#include "kivo/jwind.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "kivo/msgtext.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"
#include "kivo/systemclip.h"
#include "editing/controller_internal.h"
#include "runtime/patchertext_internal.h"
#include "ui/ui_services.h"

namespace {

// The object holds only its header and the obex pointer whose offset clipboard_initclass
// registers; all content comes from the system clipboard on each message.
struct t_clipboard {
    t_object ob;
    void *obex;
};

// Null until clipboard_initclass runs, and clipboard_new answers null until then.
t_class *s_clipboard_class = nullptr;

using kivo::classhelp::as_method;
using kivo::classhelp::S;

// The header that marks legacy text; clipboard_tobinbuf wraps header-less text in it when asked.
constexpr std::string_view k_header = "kivo v2;";
// The legacy statement whose number, after one space, objectcount_binbuf takes as the object
// count.
constexpr std::string_view k_copycount = "window clipboard copycount";
// The legacy statement that carries the copy text; 25 bytes long, so the text starts 26 bytes
// after its first byte, past the space.
constexpr std::string_view k_copytext = "window clipboard copytext";

// Bit flags that clipboard_datatypes ORs together: legacy text gives 3 (TEXT|LEGACY), a patcher
// dictionary 5 (TEXT|JSON), an attribute dictionary 17 (TEXT|ATTRIBUTES), and an image adds 8 to
// any of these.
enum : long {
    TYPE_TEXT = 1,
    TYPE_LEGACY = 2,
    TYPE_JSON = 4,
    TYPE_IMAGE = 8,
    TYPE_ATTRIBUTES = 16
};

// The result caches of "datatypes" and "objectcount".
struct Cache {
    // False until the first store, so the first query always reads the clipboard.
    bool valid = false;
    long value = 0;
    // Both change numbers must match: a change seen by either number makes the cached value stale.
    long changenumber = 0;
    long private_changenumber = 0;

    // A hit needs a stored value and neither clipboard change number moved since store.
    bool fresh() const {
        return valid && changenumber == systemclip_changenumber() &&
               private_changenumber == systemclip_privatechangenumber();
    }
    // Records the value with the current change numbers and hands it back, so a caller can end
    // with "return cache.store(v)".
    long store(long v) {
        value = v;
        changenumber = systemclip_changenumber();
        private_changenumber = systemclip_privatechangenumber();
        valid = true;
        return v;
    }
};

Cache s_cache_datatypes;
Cache s_cache_count;
// Counts every text read, including those made by messages without a cache; cache hits do not add
// to it. clipboard_readcount reports it.
long s_reads = 0;

// The clipboard's text. A handle of its own keeps the reading code to the
// one service call; *err gets the service's answer.
std::string read_clipboard_text(long *err) {
    // Counted before the handle is made, so a failed allocation still counts as a read.
    ++s_reads;
    std::string out;
    // A zero-size handle that systemclip_gettext fills and sizes; length, not a terminator, gives
    // the byte count.
    t_handle h = sysmem_newhandle(0);
    if (!h) {
        *err = -1;
        return out;
    }
    long length = 0;
    *err = systemclip_gettext(&length, h);
    // A failing service, an empty handle or length 0 all give an empty string; *err still carries
    // the service's answer.
    if (*err == 0 && *h && length > 0) out.assign(*h, static_cast<size_t>(length));
    sysmem_freehandle(h);
    // The text ends at its first zero byte, as every reader below sees it.
    if (size_t z = out.find('\0'); z != std::string::npos) out.resize(z);
    return out;
}

// ---- recognisers and counters (over the text itself)

// The byte position of the first occurrence at or after `from`, or -1.
long stringintext(std::string_view pattern, std::string_view text, long from) {
    // Empty text or a start past its end gives -1; a start equal to the size is allowed and finds
    // only an empty pattern.
    if (text.empty() || from < 0 || static_cast<size_t>(from) > text.size()) return -1;
    size_t at = text.find(pattern, static_cast<size_t>(from));
    return at == std::string_view::npos ? -1 : static_cast<long>(at);
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view skip_blanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_blank(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(i);
}

// Leading blanks are skipped, then the text must begin with "kivo v2;", "#P" or "#N"; a marker
// later in the text does not count.
bool ishandlebinbuf(std::string_view text) {
    if (text.empty()) return false;
    std::string_view t = skip_blanks(text);
    return t.starts_with(k_header) || t.starts_with("#P") || t.starts_with("#N");
}

// 1: a patcher dictionary (or compressed JSON text), 2: an attribute
// dictionary, 0: neither.
long ishandlejson(std::string_view text) {
    // Only the first non-blank byte is checked for '{'; the key searches then scan the whole text,
    // and "boxes" is tried first, so text holding both keys counts as a patcher (1).
    if (text.empty()) return 0;
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0 || c > 127 || !is_blank(c)) break;
        ++i;
    }
    if (i < text.size() && text[i] == '{') {
        if (text.find("\"boxes\"") != std::string_view::npos) return 1;
        if (text.find("\"attributes\"") != std::string_view::npos) return 2;
    }
    // Text that neither starts with '{' nor holds either key may still be compressed JSON, which
    // counts as a patcher.
    return compression_istextcompressedjson(text.data(), static_cast<long>(text.size())) ? 1 : 0;
}

// Whether the "#P" statement at `at` makes an object.
bool isobject(std::string_view text, size_t at) {
    // Statements after "#P" that place or link no object; a "#P" statement starting with one of
    // these names is not counted.
    static constexpr std::string_view k_notobjects[] = {" window setfont", " connect", " pop",
                                                        " fasten", " objectname", " window linecount"};
    // Skips the two bytes of "#P"; the clamp keeps substr in range when "#P" ends the text.
    std::string_view rest = text.substr(std::min(text.size(), at + 2));
    for (std::string_view name : k_notobjects) {
        // When the text ends inside a name, a matching prefix still counts as a match; "#P" at the
        // very end (empty rest) matches every name and so is no object.
        size_t n = std::min(name.size(), rest.size());
        if (rest.substr(0, n) == name.substr(0, n)) return false;
    }
    return true;
}

// Answers 0, 1 or 2, where 2 means two or more: a copycount of 5 is clamped to 2, a negative one
// to 0.
long objectcount_binbuf(std::string_view text) {
    long at = stringintext(k_copycount, text, 0);
    if (at >= 0) {
        size_t from = static_cast<size_t>(at) + k_copycount.size();
        if (from < text.size() && text[from] == ' ') {
            // At most 16 bytes after the space are parsed; strtol stops at the first non-digit, so
            // "3;" reads as 3.
            std::string digits(text.substr(from + 1, 16));
            long n = std::strtol(digits.c_str(), nullptr, 10);
            return std::clamp(n, 0L, 2L);
        }
    }
    // Without a copycount, counting "#P" object statements stops at 2, so large texts are not
    // scanned through.
    long count = 0;
    for (long p = stringintext("#P", text, 0); p >= 0 && count < 2; p = stringintext("#P", text, p + 2))
        if (isobject(text, static_cast<size_t>(p))) ++count;
    return count;
}

// Finds the first "box" key and skips its object with json_skipobject; any later "box" key gives
// 2. A missing key, no '{' after it, or an object that does not skip gives 0.
long objectcount_json(const std::string &text) {
    size_t box = text.find("\"box\"");
    if (box == std::string::npos) return 0;
    size_t open = text.find('{', box + 5);
    if (open == std::string::npos) return 0;
    const char *end = json_skipobject(text.c_str() + open);
    if (!end) return 0;
    size_t after = static_cast<size_t>(end - text.c_str());
    return text.find("\"box\"", after) == std::string::npos ? 1 : 2;
}

// The copy text of legacy text, or false when it has none. The text runs
// to the byte before the next "#E"; without one, to the end of the text
// (clipboard text from outside need not be well formed).
bool getcopytext_binbuf(std::string_view text, std::string *out) {
    long at = stringintext(k_copytext, text, 0);
    if (at < 0) return false;
    // Clamped to the text size, so a copytext statement at the very end gives an empty copy rather
    // than a bad offset.
    size_t start = std::min(text.size(), static_cast<size_t>(at) + k_copytext.size() + 1);
    long e = stringintext("#E", text, static_cast<long>(start));
    size_t end = text.size();
    // The byte before "#E" is dropped; when "#E" sits right at the start, end is start and the
    // copy is empty. For ...copytext "ab" #E, end lands on the space and the copy is "ab" once the
    // quotes go.
    if (e >= 0) end = static_cast<size_t>(e) > start ? static_cast<size_t>(e) - 1 : start;
    std::string_view copy = text.substr(start, end - start);
    // One quote is removed at each end, independently; quotes inside the text stay.
    if (!copy.empty() && copy.front() == '"') copy.remove_prefix(1);
    if (!copy.empty() && copy.back() == '"') copy.remove_suffix(1);
    out->assign(copy);
    return true;
}

// Legacy text whose copy-text line is not closed by "#E".
bool copytext_unterminated(std::string_view text) {
    long at = stringintext(k_copytext, text, 0);
    // The "#E" search starts at the copytext statement, so an "#E" earlier in the text does not
    // close it.
    return at >= 0 && stringintext("#E", text, at) < 0;
}

// Checks the byte pattern only: lead bytes C2–DF take 1, E0–EF take 2, F0–F4 take 3 continuation
// bytes (10xxxxxx); any other lead byte, or a sequence cut off by the end, fails.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        if (c < 0x80) n = 0;
        else if (c >= 0xc2 && c <= 0xdf) n = 1;
        else if ((c & 0xf0) == 0xe0) n = 2;
        else if (c >= 0xf0 && c <= 0xf4) n = 3;
        else return false;
        if (n && i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// Posts two errors: a fixed heading, then the particular message.
void conversion_error(const char *message) {
    error("clipboard JSON conversion");
    error("%s", message);
}

// ---- messages

void *clipboard_new(t_symbol *, long, t_atom *) { return s_clipboard_class ? object_alloc(s_clipboard_class) : nullptr; }

void clipboard_free(t_clipboard *) {}

// On a hit nothing is read. Otherwise the image bit is tested first, then the text kind; a read
// error or empty text leaves only the image bit.
long clipboard_datatypes(t_clipboard *) {
    if (s_cache_datatypes.fresh()) return s_cache_datatypes.value;
    long types = systemclip_getimage(nullptr) == 0 ? long{TYPE_IMAGE} : 0L;
    long err = 0;
    std::string text = read_clipboard_text(&err);
    if (err == 0 && !text.empty()) {
        if (ishandlebinbuf(text)) {
            types |= TYPE_TEXT | TYPE_LEGACY;
        } else {
            types |= TYPE_TEXT;
            long json = ishandlejson(text);
            if (json == 1) types |= TYPE_JSON;
            else if (json == 2) types |= TYPE_ATTRIBUTES;
        }
    }
    return s_cache_datatypes.store(types);
}

// 1 when any bit of mask is present, not all of them.
long clipboard_hasdatatype(t_clipboard *x, long mask) { return (clipboard_datatypes(x) & mask) ? 1 : 0; }

// Plain text and attribute dictionaries count 0; legacy and patcher JSON use their counters, which
// stop at 2.
long clipboard_objectcount(t_clipboard *) {
    if (s_cache_count.fresh()) return s_cache_count.value;
    long err = 0;
    std::string text = read_clipboard_text(&err);
    long count = 0;
    if (err == 0 && !text.empty()) {
        if (ishandlebinbuf(text)) count = objectcount_binbuf(text);
        else if (ishandlejson(text) == 1) count = objectcount_json(text);
    }
    return s_cache_count.store(count);
}

// *out is cleared first, so every failure leaves it null; on success it gets the dictionary the
// reader made, and any other object the reader made is freed here.
long clipboard_todictionary(t_clipboard *, t_dictionary **out) {
    if (!out) return -1;
    *out = nullptr;
    long err = 0;
    std::string text = read_clipboard_text(&err);
    if (err) return err;
    // Compressed text is decompressed in place before parsing; damaged data posts an error and
    // gives -1.
    if (compression_istextcompressedjson(text.c_str(), static_cast<long>(text.size()))) {
        t_handle h = sysmem_newhandle(0);
        if (!h) return -1;
        long bad = compression_decompressjson(text.c_str(), static_cast<long>(text.size()), h);
        if (!bad && *h) text.assign(*h);
        sysmem_freehandle(h);
        if (bad) {
            conversion_error("compressed patcher text is damaged");
            return -1;
        }
    }
    // The text must pass the UTF-8 check before the JSON reader sees it.
    if (!valid_utf8(text)) {
        conversion_error("the text is not UTF-8");
        return -1;
    }
    t_jsonreader *reader = jsonreader_new();
    if (!reader) return -1;
    t_atom result;
    atom_setobj(&result, nullptr);
    long parsed = jsonreader_parse(reader, text.c_str(), &result);
    if (parsed) {
        // The reader fills a fixed-size message buffer, which is posted with the conversion
        // heading.
        char message[JSONREADER_ERRORSTRING_SIZE] = {0};
        jsonreader_errorstring(reader, text.c_str(), message);
        conversion_error(message);
        object_free(reader);
        return parsed;
    }
    object_free(reader);
    t_object *o = result.type == AT_OBJ ? result.value.w_obj : nullptr;
    if (o && object_classname(o) == S("dictionary")) {
        *out = reinterpret_cast<t_dictionary *>(o);
        return 0;
    }
    if (o) object_free(o);
    return -1;
}

// *flag is in and out: non-zero on entry asks for header-less text to be wrapped as a patcher; on
// exit it is 1 only when the clipboard text itself held the header. A null binbuf answers the flag
// alone.
long clipboard_tobinbuf(t_clipboard *, void *binbuf, short *flag) {
    long err = 0;
    std::string text = read_clipboard_text(&err);
    if (err) return err;
    if (copytext_unterminated(text)) {
        conversion_error("the copy text is not closed by #E");
        return -1;
    }
    const bool header = stringintext(k_header, text, 0) >= 0;
    if (flag && *flag && !header) {
        const t_editing_hooks &hooks = g_editing_hooks;
        long w = hooks.defaultpatcherwidth ? hooks.defaultpatcherwidth() : 0;
        long h = hooks.defaultpatcherheight ? hooks.defaultpatcherheight() : 0;
        // Hooks that are missing or answer 0 or less fall back to 640 by 480, giving "#N vpatcher
        // 100 100 740 580;".
        if (w <= 0) w = 640;
        if (h <= 0) h = 480;
        char head[128];
        std::snprintf(head, sizeof head, "kivo v2;\r#N vpatcher %d %d %ld %ld;\r", 100, 100, w + 100, h + 100);
        text = head + text + "#P pop;\r";
    }
    if (flag) *flag = header ? 1 : 0;
    if (!binbuf) return 0;
    // The handle holds the terminator too, but binbuf_text is given the length without it.
    t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(text.size() + 1));
    if (!h) return -1;
    std::memcpy(*h, text.c_str(), text.size() + 1);
    // The reading mode is set only around binbuf_text and then restored, so other readers keep
    // their mode.
    const long saved = cmdlex_setoldreadatom(1);
    binbuf_text(static_cast<t_binbuf *>(binbuf), h, static_cast<t_ptr_size>(text.size()));
    cmdlex_setoldreadatom(saved);
    sysmem_freehandle(h);
    return 0;
}

void clipboard_frombinbuf(t_clipboard *, void *binbuf) {
    if (!binbuf) return;
    t_handle h = sysmem_newhandle(0);
    if (!h) return;
    t_ptr_size size = 0;
    // The clipboard is written only when binbuf_totext answers 0; otherwise it is left as it was.
    if (!binbuf_totext(static_cast<t_binbuf *>(binbuf), h, &size))
        systemclip_puttext(*h, static_cast<long>(size));
    sysmem_freehandle(h);
}

// Writes the dictionary as JSON, compressed when compress is non-zero, and answers what
// systemclip_puttext answers; a writer or compression failure leaves the clipboard untouched.
long clipboard_fromdictionary_compress(t_clipboard *, t_dictionary *d, long compress) {
    t_jsonwriter *w = jsonwriter_new();
    if (!w) return -1;
    long err = jsonwriter_writedictionary(w, d);
    if (err) {
        object_free(w);
        return err;
    }
    t_handle text = nullptr;
    jsonwriter_getoutput(w, &text);
    std::string out = text && *text ? std::string(*text) : std::string();
    object_free(w);
    if (compress) {
        t_handle packed = sysmem_newhandle(0);
        if (!packed) return -1;
        err = compression_compressjson(out.data(), static_cast<int>(out.size()), packed);
        if (!err && *packed) out.assign(*packed);
        sysmem_freehandle(packed);
        if (err) return err;
    }
    return systemclip_puttext(out.data(), static_cast<long>(out.size()));
}

long clipboard_fromdictionary(t_clipboard *x, t_dictionary *d) { return clipboard_fromdictionary_compress(x, d, 0); }

// out is resized and filled with the zero-terminated copy text only for legacy text that has one;
// in every other case, a failed resize included, out stays as it was.
void clipboard_getcopytext(t_clipboard *, t_handle out) {
    if (!out) return;
    long err = 0;
    std::string text = read_clipboard_text(&err);
    std::string copy;
    if (err || !ishandlebinbuf(text) || !getcopytext_binbuf(text, &copy)) return;
    if (sysmem_resizehandle(out, static_cast<t_ptr_size>(copy.size() + 1))) return;
    std::memcpy(*out, copy.c_str(), copy.size() + 1);
}

long clipboard_clear(t_clipboard *) {
    systemclip_clear();
    return 0;
}

// 0 for images and on a read error; otherwise the text length up to its first zero byte.
long clipboard_getdatasize(t_clipboard *, long type) {
    if (type == TYPE_IMAGE) return 0;
    long err = 0;
    std::string text = read_clipboard_text(&err);
    return err ? 0 : static_cast<long>(text.size());
}

// Unlike read_clipboard_text, the text goes straight into h with no cut at a zero byte.
long clipboard_getdata(t_clipboard *, t_handle h, long type) {
    if (type == TYPE_IMAGE) return systemclip_getimage(h);
    long length = 0;
    return systemclip_gettext(&length, h);
}

long clipboard_setdata(t_clipboard *, long length, long type, const char *bytes) {
    // Images cannot be written here, so an image type always gives -1.
    if (type == TYPE_IMAGE) return -1;
    return systemclip_puttext(bytes, length);
}

long clipboard_getimage(t_clipboard *, t_handle h) { return systemclip_getimage(h); }

// Legacy or patcher JSON opens a new patcher and pastes into it; other text opens a text editor
// and pastes; an image alone or an empty clipboard opens nothing.
void clipboard_newfrom(t_clipboard *x) {
    // The loadbang queue is emptied before the paste and again after loadbang_patcher runs.
    loadbang_clearqueue();
    const long types = clipboard_datatypes(x);
    if (types & (TYPE_LEGACY | TYPE_JSON)) {
        t_object *p = templates_loaddefault(S("box"));
        if (!p) p = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
        t_jpatchercontroller *c = p ? jpatcher_getcontroller(p) : nullptr;
        if (c) {
            // The paste runs inside one transaction, so it undoes as a single "New From Clipboard"
            // step.
            jpatchercontroller_begintransaction(c, "New From Clipboard");
            jpatchercontroller_paste(c);
            jpatchercontroller_endtransaction(c);
        }
        // Naming, unlocking, showing, loadbang and the dirty mark apply only when the object
        // really is a jpatcher; dirty is set last, after the loadbang.
        if (p && object_classname(p) == S("jpatcher")) {
            if (g_editing_hooks.nextuntitled) object_attr_setsym(p, S("name"), g_editing_hooks.nextuntitled());
            object_attr_setlong(p, S("locked"), 0);
            object_method(p, S("vis"));
            loadbang_patcher(p);
            loadbang_clearqueue();
            object_attr_setlong(p, S("dirty"), 1);
        }
        return;
    }
    if (types & TYPE_TEXT) {
        t_object *ed = jed_new(nullptr, 0);
        if (!ed) return;
        if (g_editing_hooks.nextuntitled) object_attr_setsym(ed, S("title"), g_editing_hooks.nextuntitled());
        object_method(ed, S("paste"));
    }
}

} // namespace

extern "C" {

// Repeated calls return at once. AT_CANT methods are called only with C arguments, not by
// messages; "newfrom" and "objectcount" take none. The class goes into the "nobox" namespace.
void clipboard_initclass(void) {
    if (s_clipboard_class) return;
    t_class *c = class_new("clipboard", as_method(clipboard_new), as_method(clipboard_free), sizeof(t_clipboard),
                           nullptr, AT_GIMME, 0);
    class_obexoffset_set(c, offsetof(t_clipboard, obex));
    class_addmethod(c, as_method(clipboard_newfrom), "newfrom", 0);
    class_addmethod(c, as_method(clipboard_tobinbuf), "tobinbuf", AT_CANT, 0);
    class_addmethod(c, as_method(clipboard_frombinbuf), "frombinbuf", AT_CANT, 0);
    class_addmethod(c, as_method(clipboard_todictionary), "todictionary", AT_CANT, 0);
    class_addmethod(c, as_method(clipboard_fromdictionary), "fromdictionary", AT_CANT, 0);
    class_addmethod(c, as_method(clipboard_fromdictionary_compress), "fromdictionary_compress", AT_CANT, 0);
    class_addmethod(c, as_method(clipboard_getcopytext), "getcopytext", AT_CANT, 0);
    class_addmethod(c, as_method(clipboard_objectcount), "objectcount", 0);
    class_addmethod(c, as_method(clipboard_clear), "clear", AT_CANT, 0);
    class_addmethod(c, as_method(clipboard_hasdatatype), "hasdatatype", AT_CANT, 0);
    class_addmethod(c, as_method(clipboard_datatypes), "datatypes", AT_CANT, 0);
    class_addmethod(c, as_method(clipboard_getdatasize), "getdatasize", AT_CANT, 0);
    class_addmethod(c, as_method(clipboard_getdata), "getdata", AT_CANT, 0);
    class_addmethod(c, as_method(clipboard_setdata), "setdata", AT_CANT, 0);
    class_addmethod(c, as_method(clipboard_getimage), "getimage", AT_CANT, 0);
    class_register(S("nobox"), c);
    s_clipboard_class = c;
}

// The number of clipboard text reads so far; cache hits leave it unchanged.
long clipboard_readcount(void) { return s_reads; }

} // extern "C"
