/*
 * The text window "jed": one text in the code editor, a find bar and a
 * status line, in a "jwind" whose content object is the t_jed.
 *
 * Invariants:
 * - `editor` always names the frame's current editing stack; it is
 *   replaced (with the find bar and status line) whenever the computed
 *   syntax changes, and the text, font and error reports carry over;
 * - "dirty" follows the document's save point: the editor sets it on
 *   every change, and "settext", a save that wrote and a rebuild clear it;
 * - without a usable display there is neither frame nor window: the text
 *   lives in `plaintext`, so owners that fill and read a text window
 *   (listfiles, dump, dictionary editing) work in headless runs too;
 * - "listwindow" shares the "visible" byte, so "invis" asks the window
 *   itself whether it shows rather than trusting the byte.
 *
 * Every owner message is optional; an owner without one gets the default.
 */
#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/attr_answers.h"
#include "kernel/classhelp.h"
#include "kivo/alerts.h"
#include "kivo/binbuf.h"
#include "kivo/charset.h"
#include "kivo/eventcontext.h"
#include "kivo/files.h"
#include "kivo/fontpanel.h"
#include "kivo/jbox.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"
#include "kivo/jwind.h"
#include "kivo/path.h"
#include "patcherview/patcherview_hooks.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"
#include "runtime/mainthread_assert.h"
#include "ui/jdialog.h"
#include "windows/jed_internal.h"
#include "windows/jwind_internal.h"
#include "windows/kivotoplevelwindow.h"

namespace {

using kivo::classhelp::as_method;
using kivo::classhelp::S;

// Created once by jed_initclass; jed_initclass returns early while it is non-null, so the class is
// registered at most once.
t_class *s_jed_class = nullptr;
t_symbol *s_default_fontname = nullptr; // the class default, also "jed_fontname"
// The shared size that new windows start from. apply_font overwrites it with each window's size,
// so the last window whose font was applied sets both the preference value and the next window's
// size.
double s_default_fontsize = 12.0;

// File suffix, then the syntax it gives.
const char *const k_syntax_table[][2] = {
    {".cp", ".cpp"}, {".cpp", ".cpp"}, {".js", ".js"}, {".lua", ".lua"}, {".quibexpr", ".quibexpr"}};

// The one file type reported by gettypelist and getdeftype, used when a save creates a file and
// when an opened file's suffix is checked against text.
constexpr t_fourcc kText = KIVO_FOURCC('T', 'E', 'X', 'T');

// A null owner counts as having no method, so every owner hook below falls back to the built-in
// answer for windows opened from files, which have no owner.
bool jed_hasmethod(t_object *o, const char *name) { return o && zgetfn(o, S(name)); }

t_symbol *default_fontname() {
    // A monospaced face by default: the setter only ever stores fixed-width
    // fonts, and a proportional default would break the columns of code.
    if (!s_default_fontname) s_default_fontname = fontpanel_enforce_fixedwidth(nullptr);
    // Looked up once and cached; pref_fontname_set and apply_font later replace the cached value
    // directly.
    return s_default_fontname;
}

// ---- text in and out

// The whole text as UTF-8.
std::string jed_text(t_jed *x) {
    // The editor's document is used whenever an editor exists; headless instances read
    // `plaintext`, and a null `plaintext` gives an empty string.
    if (x->editor) return x->editor->document.getAllContent().toStdString();
    return x->plaintext ? *x->plaintext : std::string();
}

// UTF-8 bytes for the document: NUL bytes, which the UI library's strings
// cannot hold, read as U+FFFD like any other damage.
juce::String document_string(const char *bytes, size_t length) {
    // The whole buffer is scanned, so only text with no NUL at all can take the fast path below.
    if (std::memchr(bytes, 0, length) == nullptr) {
        // Well-formed text, the common case, is taken as it is: the
        // character-by-character repair costs seconds on a large file.
        if (length < static_cast<size_t>(INT_MAX) &&
            juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(length)))
            return juce::String::fromUTF8(bytes, static_cast<int>(length));
        // Invalid UTF-8 without NULs goes through the editor's repairing conversion. So does text
        // of INT_MAX bytes or more, because the library's length is an int.
        return codeeditor_string_fromutf8(bytes, length);
    }
    // Each NUL becomes three bytes, so the 16 spare bytes only cover a few NULs and the string
    // grows as needed. Example: the 3 bytes "a", NUL, "b" become 5 bytes: "a", EF BF BD, "b".
    std::string copy;
    copy.reserve(length + 16);
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i])
            copy += bytes[i];
        else
            copy += "\xEF\xBF\xBD";
    }
    return codeeditor_string_fromutf8(copy.data(), copy.size());
}

// Replaces the whole content. With an editor this goes through its setText. Headless, `plaintext`
// is created on first use and "dirty" is cleared here directly, because no document keeps a save
// point.
void replace_text(t_jed *x, const juce::String &text) {
    if (x->editor) {
        x->editor->setText(text, false, true);
    } else {
        if (!x->plaintext) x->plaintext = new std::string;
        *x->plaintext = text.toStdString();
        object_attr_setchar(&x->ob, S("dirty"), 0);
    }
}

// Converts bytes from the encoding to UTF-8 (in place of `out`); 0, or the
// conversion's error code when it produced nothing.
long to_utf8(const char *bytes, long length, t_symbol *encoding, std::string &out) {
    // A null encoding counts as UTF-8: the bytes are copied unchanged and are not checked here.
    // Damage is handled later by document_string.
    if (!encoding || encoding == S("utf-8")) {
        out.assign(bytes, static_cast<size_t>(length));
        return 0;
    }
    char *converted = nullptr;
    long n = 0;
    // charset_convert allocates `converted`; every path below frees it.
    const t_kivo_err err = charset_convert(encoding, bytes, length, S("utf-8"), &converted, &n);
    if (err != KIVO_ERR_NONE || !converted) {
        if (converted) sysmem_freeptr(converted);
        // A conversion that reports success but gives no buffer still returns KIVO_ERR_GENERIC, so
        // a 0 result always comes with text.
        return err != KIVO_ERR_NONE ? static_cast<long>(err) : static_cast<long>(KIVO_ERR_GENERIC);
    }
    // The converter counts the NUL it appends.
    if (n > 0 && converted[n - 1] == 0) --n;
    out.assign(converted, static_cast<size_t>(n));
    sysmem_freeptr(converted);
    // Non-empty input that converts to nothing is an error. Empty input gives empty output and 0.
    if (out.empty() && length > 0) return static_cast<long>(KIVO_ERR_GENERIC);
    return 0;
}

// Returns -1 for null bytes or a negative length, the conversion's error code, or 0. With no
// encoding named, valid UTF-8 is read as UTF-8 and anything else as macroman. Example: the single
// byte E9 is not valid UTF-8, so it goes through the macroman conversion.
long settext_bytes(t_jed *x, const char *bytes, long length, t_symbol *encoding) {
    if (!bytes || length < 0) return -1;
    if (!encoding) encoding = charset_isvalidutf8(bytes, length, nullptr) ? S("utf-8") : S("macroman");
    std::string utf8;
    if (long err = to_utf8(bytes, length, encoding, utf8)) return err;
    replace_text(x, document_string(utf8.data(), utf8.size()));
    return 0;
}

// ---- syntax

t_symbol *compute_syntax(t_jed *x) {
    // An owner's non-null getsyntax answer always wins; a null answer falls through to the suffix
    // table.
    if (jed_hasmethod(x->owner, "getsyntax")) {
        t_symbol *s = nullptr;
        object_method(x->owner, S("getsyntax"), &s, x);
        if (s) return s;
    }
    // The suffix is compared whole against the table's first column. A name ending ".cp" gets
    // ".cpp", and an unknown suffix or an empty name gives the empty symbol.
    if (x->filename && *x->filename->name) {
        char suffix[KIVO_PATH_MAX] = "";
        fileformat_suffix(x->filename->name, suffix);
        for (const auto &row : k_syntax_table)
            if (std::strcmp(suffix, row[0]) == 0) return S(row[1]);
    }
    return S("");
}

// Declared ahead because update_syntax rebuilds the editor and must reapply the font and the error
// marks.
void apply_font(t_jed *x);
void replay_errors(t_jed *x);

// Does nothing when the syntax is unchanged, so it is cheap after every save or open. Headless,
// only the symbol changes. Otherwise the rebuild destroys the old editor, so the text is copied
// out first and then restored into the new `editor` that build assigns. The error dictionaries
// survive because `errors` belongs to the t_jed, not to the editor.
void update_syntax(t_jed *x) {
    t_symbol *now = compute_syntax(x);
    if (now == x->syntax) return;
    x->syntax = now;
    if (!x->frame) return;
    const juce::String keep = x->editor ? x->editor->document.getAllContent() : juce::String();
    x->frame->rebuild();
    apply_font(x);
    x->editor->setText(keep, false, true);
    replay_errors(x);
}

// ---- font

void apply_font(t_jed *x) {
    // A null or empty name falls back to the monospaced default before anything uses it.
    if (!x->fontname || !*x->fontname->name) x->fontname = default_fontname();
    if (x->editor) {
        int style = juce::Font::plain;
        // fontface 1 is bold, 2 is italic and 3 is both; any other value stays plain.
        if (x->fontface == 1 || x->fontface == 3) style |= juce::Font::bold;
        if (x->fontface == 2 || x->fontface == 3) style |= juce::Font::italic;
        // A zero, negative or NaN scale counts as 1. Example: size 12 at scale 2 gives height 24;
        // size 0 is clamped up to 1.
        double scale = jgraphics_getfontscale();
        if (!(scale > 0)) scale = 1.0;
        const double height = std::clamp(x->fontsize * scale, 1.0, 1000.0);
        juce::Font font(juce::String::fromUTF8(x->fontname->name), static_cast<float>(height), style);
        x->editor->getEditor().setFont(font);
    }
    // Runs even without an editor, so every window's font becomes the default that new windows and
    // the jed_fontname and jed_fontsize preferences report.
    s_default_fontname = x->fontname;
    s_default_fontsize = x->fontsize;
}

// ---- error reports

void replay_errors(t_jed *x) {
    // The stored dictionaries are added again one by one to the current editor's annotation
    // component, as needed after a rebuild.
    if (!x->editor || !x->errors) return;
    for (t_dictionary *d : *x->errors)
        annotation_component_add_annotation_to_editor(x->editor->annotationComponent.get(), d);
}

// Frees the cloned dictionaries and empties the vector, but keeps the vector itself; jed_free
// deletes it.
void free_errors(t_jed *x) {
    if (!x->errors) return;
    for (t_dictionary *d : *x->errors) object_free(d);
    x->errors->clear();
}

// ---- finding

juce::String find_text(t_jed *x) {
    // Empty without a frame, so find_next and find_previous then do nothing.
    return x->frame ? x->frame->getFindBar().getFindText() : juce::String();
}

// The caret goes to the match's end first so that the next find_next starts searching after this
// match; then the match is selected and the editor takes focus.
void select_match(t_jed *x, int at, int length) {
    JedCodeEditorComponent &ed = x->editor->getEditor();
    juce::CodeDocument &doc = x->editor->document;
    ed.moveCaretTo(juce::CodeDocument::Position(doc, at + length), false);
    ed.selectRegion(juce::CodeDocument::Position(doc, at), juce::CodeDocument::Position(doc, at + length));
    ed.grabKeyboardFocus();
}

// A case-insensitive search from the caret that wraps to the start. Example: in "abcabc" with
// pattern "abc" and the caret at 3, the match at 3 is found; the caret is then at 6, nothing
// follows, and the search wraps to 0.
void find_next(t_jed *x) {
    if (!x->editor) return;
    const juce::String pattern = find_text(x);
    if (pattern.isEmpty()) return;
    const juce::String text = x->editor->document.getAllContent();
    const int caret = x->editor->getEditor().getCaretPos().getPosition();
    int at = text.indexOfIgnoreCase(caret, pattern);
    if (at < 0) at = text.indexOfIgnoreCase(pattern);
    if (at >= 0) select_match(x, at, pattern.length());
}

void find_previous(t_jed *x) {
    if (!x->editor) return;
    const juce::String pattern = find_text(x);
    if (pattern.isEmpty()) return;
    const juce::String text = x->editor->document.getAllContent();
    const int caret = x->editor->getEditor().getCaretPos().getPosition();
    // The match that ends at the caret is the one just found: skip it.
    int at = caret > 1 ? text.substring(0, caret - 1).lastIndexOfIgnoreCase(pattern) : -1;
    // With no match before the caret, the search wraps to the last match in the whole text.
    if (at < 0) at = text.lastIndexOfIgnoreCase(pattern);
    if (at >= 0) select_match(x, at, pattern.length());
}

// resized runs between showing and activating the bar, so the editor gives up or takes back the
// bar's 26 pixels before the find field is activated.
void show_find(t_jed *x, bool show) {
    if (!x->frame) return;
    FindComponent &bar = x->frame->getFindBar();
    bar.setVisible(show);
    x->frame->resized();
    bar.activateFind(show);
}

// ---- messages

long m_filename(t_jed *x, const char *name, long path) {
    // Stores the name and path and copies the name into "title". A null name becomes the empty
    // symbol, and the path is narrowed to a short.
    if (!x) return -1;
    x->filename = S(name ? name : "");
    x->path = static_cast<short>(path);
    object_attr_setsym(&x->ob, S("title"), x->filename);
    return 0;
}

// An owner's gettypelist answers in full, even leaving count and types untouched. The default is a
// one-entry list in memory from sysmem_newptr, which the caller frees; if that allocation fails,
// the count is 0.
void m_gettypelist(t_jed *x, long *count, t_fourcc **types) {
    if (jed_hasmethod(x->owner, "gettypelist")) {
        object_method(x->owner, S("gettypelist"), count, types);
        return;
    }
    if (!count || !types) return;
    *types = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
    if (!*types) {
        *count = 0;
        return;
    }
    (*types)[0] = kText;
    *count = 1;
}

// `ext` must have room for ".txt" and its NUL.
void m_getdefext(t_jed *x, char *ext) {
    if (jed_hasmethod(x->owner, "getdefext")) {
        object_method(x->owner, S("getdefext"), ext);
        return;
    }
    if (ext) std::strcpy(ext, ".txt");
}

void m_getdeftype(t_jed *x, t_fourcc *type) {
    if (jed_hasmethod(x->owner, "getdeftype")) {
        object_method(x->owner, S("getdeftype"), type);
        return;
    }
    if (type) *type = kText;
}

// Headless instances have no window: the result is -1, with null stored.
long m_getwind(t_jed *x, t_object **out) {
    if (!out) return -1;
    *out = x->wind;
    return x->wind ? 0 : -1;
}

long m_getcomponent(t_jed *x, juce::Component **out) {
    if (!out) return -1;
    *out = x->frame;
    return x->frame ? 0 : -1;
}

// Does nothing without a window, so headless instances keep "visible" at 0. Focus is taken only
// when the editor is actually showing.
void m_vis(t_jed *x) {
    if (!x->wind) return;
    object_method(x->wind, S("vis"));
    x->visible = static_cast<char>(255);
    if (x->editor) {
        JedCodeEditorComponent &ed = x->editor->getEditor();
        if (ed.isShowing()) ed.grabKeyboardFocus();
    }
}

// The window's own state: "listwindow" can change our byte behind it.
bool window_shows(t_jed *x) {
    // The window object is read as a t_jwind to reach its top-level window.
    auto *w = reinterpret_cast<t_jwind *>(x->wind);
    return w && w->window && w->window->isVisible();
}

// "visible" is cleared whether or not the window was showing.
void m_invis(t_jed *x) {
    if (window_shows(x)) object_method(x->wind, S("invis"));
    x->visible = 0;
}

// Headless text gets the same line-break normalizing that opening a file applies.
void m_normalize(t_jed *x) {
    if (x->editor) {
        x->editor->normalize();
    } else if (x->plaintext) {
        *x->plaintext = codeeditor_normalize_linebreaks(juce::String::fromUTF8(x->plaintext->c_str())).toStdString();
    }
}

// The length comes from strlen, so the text stops at its first NUL.
long m_settext(t_jed *x, const char *text, t_symbol *encoding) {
    if (!x || !text) return -1;
    return settext_bytes(x, text, static_cast<long>(std::strlen(text)), encoding);
}

// The caller owns the returned copy, made with sysmem_newptr. `size` excludes the NUL that the
// copy carries.
long m_gettext(t_jed *x, long *size, char **text) {
    if (!text) return -1;
    if (!x->editor && !x->plaintext) {
        *text = nullptr;
        if (size) *size = 0;
        return -1;
    }
    const std::string all = jed_text(x);
    *text = sysmem_newptr(static_cast<t_ptr_size>(all.size() + 1));
    if (!*text) return -1;
    std::memcpy(*text, all.c_str(), all.size() + 1);
    if (size) *size = static_cast<long>(all.size());
    return 0;
}

long m_getpath(t_jed *x, short *out) {
    if (!out) return -1;
    *out = x->path;
    return 0;
}

// Unlike settext, a null encoding is not detected here: the bytes are taken as UTF-8. With an
// editor the text goes in at the caret; headless, it is appended to the end.
long m_inserttext(t_jed *x, const char *text, t_symbol *encoding) {
    if (!text) return -1;
    std::string utf8;
    if (long err = to_utf8(text, static_cast<long>(std::strlen(text)), encoding, utf8)) return err;
    const juce::String s = document_string(utf8.data(), utf8.size());
    if (x->editor) {
        x->editor->getEditor().insertTextAtCaret(s);
    } else {
        if (!x->plaintext) x->plaintext = new std::string;
        *x->plaintext += s.toStdString();
    }
    return 0;
}

// The default answer is 3 for a scratch window and 0 otherwise; an owner's okclose may then change
// it.
void m_okclose(t_jed *x, char *prompt, short *answer) {
    if (!answer) return;
    *answer = x->scratch ? 3 : 0;
    if (jed_hasmethod(x->owner, "okclose")) object_method(x->owner, S("okclose"), prompt, answer);
}

// Frees the t_jed itself, which runs jed_free; "wclose" only asks the window to close.
void m_close(t_jed *x) { object_free(&x->ob); }

void m_wclose(t_jed *x) {
    if (x->wind) object_method(x->wind, S("close"));
}

// A new handle holding the whole text and its NUL; null when it cannot be
// had.
t_handle text_handle(t_jed *x, long *length) {
    // The handle holds length + 1 bytes, so the text keeps its NUL, while `length` excludes it.
    const std::string all = jed_text(x);
    t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(all.size() + 1));
    if (!h) return nullptr;
    std::memcpy(*h, all.c_str(), all.size() + 1);
    *length = static_cast<long>(all.size());
    return h;
}

// An owner's edsave gets the handle, length, name and path; a non-zero return means it took the
// save and no file is written. Otherwise the file is written with Unix line breaks. The name is
// taken even when the save fails, but "dirty" is cleared only on success. update_syntax then
// follows the new suffix: saving an untitled window as "x.js" switches to ".js" and rebuilds the
// editor.
long m_saveto(t_jed *x, const char *name, long pathlong) {
    if (!name || !*name) return -1;
    const short path = static_cast<short>(pathlong);
    long length = 0;
    t_handle h = text_handle(x, &length);
    if (!h) {
        object_error(&x->ob, "%s: error allocating memory to write file", name);
        return -1;
    }
    bool failed = false;
    long taken = 0;
    if (jed_hasmethod(x->owner, "edsave")) {
        using edsave_fn = long (*)(t_object *, t_handle, long, const char *, short);
        // The stored method is called directly with the edsave signature, through a plain
        // function-pointer cast.
        auto fn = reinterpret_cast<edsave_fn>(reinterpret_cast<void (*)()>(zgetfn(x->owner, S("edsave"))));
        taken = fn(x->owner, h, length, name, path);
    }
    if (!taken) {
        // The file layer writes to a temporary file renamed into place on
        // close, so a failed write leaves the old file as it was.
        t_filehandle fh = nullptr;
        if (const short created = path_createsysfile(name, path, kText, &fh)) {
            object_error(&x->ob, "%s: error %d creating file", name, created);
            failed = true;
        } else {
            t_kivo_err written = sysfile_writetextfile(fh, h, TEXT_LB_UNIX);
            const t_kivo_err closed = sysfile_close(fh);
            // A close error counts only when the write itself succeeded, so the first error is the
            // one reported.
            if (written == KIVO_ERR_NONE && closed != KIVO_ERR_NONE) written = closed;
            if (written != KIVO_ERR_NONE) {
                object_error(&x->ob, "%s: error %d writing file", name, static_cast<int>(written));
                failed = true;
            }
        }
    }
    sysmem_freehandle(h);
    m_filename(x, name, path);
    if (!failed) {
        // The save point marks the current text as unchanged, so later edits set "dirty" again.
        if (x->editor) x->editor->document.setSavePoint();
        object_attr_setchar(&x->ob, S("dirty"), 0);
    }
    update_syntax(x);
    return failed ? -1 : 0;
}

void m_fontinfochanged(t_jed *x) {
    t_symbol *name = nullptr;
    double size = 0;
    long face = 0;
    // An empty name or a size of 0 from the font panel keeps the current value; the face is always
    // taken.
    fontpanel_clientwindow_getfontinfo(&x->ob, &name, &size, &face);
    if (name && *name->name) x->fontname = name;
    if (size > 0) x->fontsize = size;
    x->fontface = face;
    apply_font(x);
}

void m_errorstatuschanged(t_jed *x) {
    if (x->frame) x->frame->getStatusLine().repaint();
}

// Without an owner method `text` is left as it is, so callers must set it to null first, as
// errorStatus does.
void m_geterrorstatus(t_jed *x, char **text) {
    if (jed_hasmethod(x->owner, "geterrorstatus")) object_method(x->owner, S("geterrorstatus"), text);
}

// Positions below 0 become 0. Example: a=4, b=10 selects 4 to 10; a=10, b=4 gives an empty
// selection at 10.
void m_scroll(t_jed *x, long a, long b) {
    if (!x->editor) return;
    // From a to the larger of a and b: a selection never runs backwards.
    juce::CodeDocument &doc = x->editor->document;
    JedCodeEditorComponent &ed = x->editor->getEditor();
    const juce::CodeDocument::Position start(doc, static_cast<int>(std::clamp(a, 0L, static_cast<long>(INT_MAX))));
    const juce::CodeDocument::Position end(doc, static_cast<int>(std::clamp(std::max(a, b), 0L, static_cast<long>(INT_MAX))));
    ed.selectRegion(start, end);
    ed.scrollToKeepCaretOnScreen();
}

void m_selectline(t_jed *x, long line) {
    if (!x->editor) return;
    const int l = line <= 0 ? 0 : static_cast<int>(std::min(line - 1, static_cast<long>(INT_MAX)));
    juce::CodeDocument &doc = x->editor->document;
    JedCodeEditorComponent &ed = x->editor->getEditor();
    ed.moveCaretTo(juce::CodeDocument::Position(doc, l, 0), false);
    // The selection is extended from the line's start to column 1000 on the same line.
    ed.moveCaretTo(juce::CodeDocument::Position(doc, l, 1000), true);
    ed.scrollToKeepCaretOnScreen();
}

void m_findnext(t_jed *x) { find_next(x); }
void m_findprev(t_jed *x) { find_previous(x); }
void m_finddone(t_jed *x) { show_find(x, false); }
// Takes the find-bar notifications that need no action, so they are not left without a handler.
void m_nothing(t_jed *) {}

// Clears both the shown marks and the stored copies, so a later rebuild replays nothing.
long m_clearerrors(t_jed *x, t_symbol *, long, t_atom *) {
    if (x->editor) x->editor->annotationComponent->clearAnnotations();
    free_errors(x);
    return 0;
}

// Only a first atom holding a dictionary is taken. It is cloned, so the caller keeps its own; the
// clone belongs to `errors` until free_errors. The result is 0 even when the atom is rejected.
long m_seterror(t_jed *x, t_symbol *, long ac, t_atom *av) {
    if (ac < 1 || !av || atom_gettype(av) != AT_OBJ || !atom_getobj(av)) return 0;
    auto *d = static_cast<t_dictionary *>(atom_getobj(av));
    if (object_classname(d) != S("dictionary")) return 0;
    t_dictionary *clone = dictionary_clone(d);
    if (!clone) return 0;
    if (x->editor) annotation_component_add_annotation_to_editor(x->editor->annotationComponent.get(), clone);
    x->errors->push_back(clone);
    return 0;
}

// ---- commands

// Runs a command as the owner's, when the owner takes it, else as ours.
t_kivo_err dispatch(t_jed *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    t_atom local;
    if (!rv) rv = &local;
    atom_setlong(rv, 0);
    if (!x->owner) return object_handlecommand(&x->ob, s, ac, av, rv);
    t_object *patcher = nullptr;
    object_obex_lookup(x->owner, S("#P"), &patcher);
    t_object *top = patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
    // The event context wraps both the owner's attempt and the fallback; nothing returns between
    // begin and end, so it is always closed.
    if (top) eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_COMMAND, top, x->owner);
    bool handled = false;
    if (zgetfn(x->owner, s)) {
        t_atom result;
        atom_setlong(&result, 0);
        const t_kivo_err err = object_method_typed(x->owner, s, ac, av, &result);
        // The owner counts as having handled the command only when its method succeeds and answers
        // a non-zero long; anything else falls back to the class's own command.
        handled = err == KIVO_ERR_NONE && atom_gettype(&result) == AT_LONG && atom_getlong(&result) != 0;
        if (handled) *rv = result;
    }
    t_kivo_err err = KIVO_ERR_NONE;
    if (!handled) err = object_handlecommand(&x->ob, s, ac, av, rv);
    if (top) eventcontext_end();
    return err;
}

t_kivo_err m_command(t_jed *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) { return dispatch(x, s, ac, av, rv); }

// "paste" also comes from the editor itself, without a result slot.
void m_paste(t_jed *x, t_symbol *s, long ac, t_atom *av) { dispatch(x, s, ac, av, nullptr); }

bool has_selection(t_jed *x) { return x->editor && !x->editor->getEditor().getHighlightedRegion().isEmpty(); }

long en_selection(t_jed *x, t_symbol *) { return has_selection(x) ? 1 : 0; }
long en_always(t_jed *, t_symbol *) { return 1; }
// Enabled by the clipboard's data-type bits; the bits tested are taken as they stand.
long en_paste(t_jed *, t_symbol *) { return (jclipboard_datatypes() & (1 | 4)) ? 1 : 0; }
long en_undo(t_jed *x, t_symbol *) {
    return x->editor && x->editor->document.getUndoManager().canUndo() ? 1 : 0;
}
long en_redo(t_jed *x, t_symbol *) {
    return x->editor && x->editor->document.getUndoManager().canRedo() ? 1 : 0;
}

// Every command below reports itself handled, even when it did nothing, such as cut with no
// selection.
t_kivo_err done(t_atom *rv) {
    if (rv) atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_cut(t_jed *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (has_selection(x)) x->editor->getEditor().cutToClipboard();
    return done(rv);
}
t_kivo_err cmd_copy(t_jed *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (has_selection(x)) x->editor->getEditor().copyToClipboard();
    return done(rv);
}
t_kivo_err cmd_paste(t_jed *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // A read-only editor ignores the paste, but the command still counts as done.
    if (x->editor && !x->editor->getEditor().isReadOnly()) x->editor->getEditor().handlePaste();
    return done(rv);
}
t_kivo_err cmd_clr(t_jed *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // Inserting empty text at the caret replaces the highlighted region, which clears it.
    if (has_selection(x) && !x->editor->getEditor().isReadOnly()) x->editor->getEditor().insertTextAtCaret({});
    return done(rv);
}
t_kivo_err cmd_selectall(t_jed *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (x->editor) {
        juce::CodeDocument &doc = x->editor->document;
        x->editor->getEditor().selectRegion(juce::CodeDocument::Position(doc, 0),
                                            juce::CodeDocument::Position(doc, doc.getNumCharacters()));
    }
    return done(rv);
}
t_kivo_err cmd_windsave(t_jed *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (x->wind) object_method(x->wind, S("save"));
    return done(rv);
}
t_kivo_err cmd_windsaveas(t_jed *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (x->wind) object_method(x->wind, S("saveas"));
    return done(rv);
}
t_kivo_err cmd_undo(t_jed *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (x->editor) x->editor->getEditor().undo();
    return done(rv);
}
t_kivo_err cmd_redo(t_jed *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (x->editor) x->editor->getEditor().redo();
    return done(rv);
}
t_kivo_err cmd_find(t_jed *x, t_symbol *, long, t_atom *, t_atom *rv) {
    show_find(x, true);
    return done(rv);
}
t_kivo_err cmd_findnext(t_jed *x, t_symbol *, long, t_atom *, t_atom *rv) {
    find_next(x);
    return done(rv);
}
t_kivo_err cmd_findprev(t_jed *x, t_symbol *, long, t_atom *, t_atom *rv) {
    find_previous(x);
    return done(rv);
}

// The owner's answer is used only when it sets `flag` non-zero; otherwise the class's enabler
// decides through object_commandenabled. The owner's answer arrives as the method's pointer-sized
// return value.
long m_updatecommand(t_jed *x, t_symbol *command, long *out) {
    if (jed_hasmethod(x->owner, "updatecommand")) {
        long flag = 0;
        const long answer =
            static_cast<long>(reinterpret_cast<intptr_t>(object_method(x->owner, S("updatecommand"), command, &flag)));
        if (flag) {
            if (out) *out = answer;
            return answer;
        }
    }
    const long enabled = object_commandenabled(&x->ob, command);
    if (out) *out = enabled;
    return enabled;
}

// ---- attributes

using kivo::attr::answer_doubles;
using kivo::attr::answer_long;
using kivo::attr::answer_obj;
using kivo::attr::answer_sym;

t_kivo_err wind_get(t_jed *x, t_object *, long *ac, t_atom **av) { return answer_obj(ac, av, x->wind); }

// A non-zero first atom shows the window and zero hides it, so "visible" follows m_vis and m_invis
// rather than being stored as given.
t_kivo_err visible_set(t_jed *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    if (atom_getlong(av))
        m_vis(x);
    else
        m_invis(x);
    return KIVO_ERR_NONE;
}

// With a negative path and a name, the full pathname is reported. Otherwise, or when
// path_topathname fails, only the file name is reported.
t_kivo_err filepath_get(t_jed *x, t_object *, long *ac, t_atom **av) {
    if (x->path < 0 && x->filename && *x->filename->name) {
        char full[KIVO_PATH_MAX] = "";
        if (path_topathname(x->path, x->filename->name, full) == 0) return answer_sym(ac, av, S(full));
    }
    return answer_sym(ac, av, x->filename ? x->filename : S(""));
}

t_kivo_err syntax_get(t_jed *x, t_object *, long *ac, t_atom **av) { return answer_sym(ac, av, compute_syntax(x)); }
// The stored symbol is what update_syntax compares against, so setting a value other than the
// computed one makes the next update_syntax rebuild. syntax_get always recomputes and never
// reports the stored value.
t_kivo_err syntax_set(t_jed *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    x->syntax = atom_gettype(av) == AT_SYM ? atom_getsym(av) : S("");
    return KIVO_ERR_NONE;
}

// Needs four atoms in the order x, y, width, height; fewer leaves `r` untouched.
bool read_rect(long ac, t_atom *av, t_rect *r) {
    if (ac < 4 || !av) return false;
    *r = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    return true;
}

using rect_fn = long (*)(t_object *, t_jed *, t_rect *);

// The owner's rectangle call, when it has one and answers non-zero.
bool owner_rect(t_jed *x, const char *name, t_rect *r) {
    if (!jed_hasmethod(x->owner, name)) return false;
    auto fn = reinterpret_cast<rect_fn>(reinterpret_cast<void (*)()>(zgetfn(x->owner, S(name))));
    return fn(x->owner, x, r) != 0;
}

// The order is the owner's getrect (skipped for owners of class "vxm.gl.slab"), then the window's
// rectangle when it has any size, then the stored `rect`, which starts at 0, 0, 640, 480.
t_rect get_rect(t_jed *x) {
    t_rect r{};
    if (object_classname(x->owner) != S("vxm.gl.slab") && owner_rect(x, "getrect", &r)) return r;
    if (x->wind) {
        object_method(x->wind, S("getrect"), &r);
        if (r.width > 0 || r.height > 0) return r;
    }
    return {x->rect[0], x->rect[1], x->rect[2], x->rect[3]};
}

t_kivo_err rect_get(t_jed *x, t_object *, long *ac, t_atom **av) {
    const t_rect r = get_rect(x);
    const double v[4] = {r.x, r.y, r.width, r.height};
    return answer_doubles(ac, av, v, 4);
}

// Owner first, then the window. The stored `rect` changes only when there is neither, so it does
// not track a shown window.
t_kivo_err rect_set(t_jed *x, t_object *, long ac, t_atom *av) {
    t_rect r{};
    if (!read_rect(ac, av, &r)) return KIVO_ERR_GENERIC;
    if (owner_rect(x, "setrect", &r)) return KIVO_ERR_NONE;
    if (x->wind) {
        object_method(x->wind, S("setrect"), &r);
        return KIVO_ERR_NONE;
    }
    x->rect[0] = r.x, x->rect[1] = r.y, x->rect[2] = r.width, x->rect[3] = r.height;
    return KIVO_ERR_NONE;
}

// Without the owner's getwindowrect, this falls back to the whole "rect" chain.
t_kivo_err windowrect_get(t_jed *x, t_object *attr, long *ac, t_atom **av) {
    t_rect r{};
    if (owner_rect(x, "getwindowrect", &r)) {
        const double v[4] = {r.x, r.y, r.width, r.height};
        return answer_doubles(ac, av, v, 4);
    }
    return rect_get(x, attr, ac, av);
}

t_kivo_err windowrect_set(t_jed *x, t_object *, long ac, t_atom *av) {
    t_rect r{};
    if (!read_rect(ac, av, &r)) return KIVO_ERR_GENERIC;
    if (owner_rect(x, "setwindowrect", &r)) return KIVO_ERR_NONE;
    // Unlike rect_set, this never writes the stored `rect`, so headless instances drop the value.
    if (x->wind) object_method(x->wind, S("setrect"), &r);
    return KIVO_ERR_NONE;
}

// ---- preferences

t_kivo_err pref_fontname_get(t_object *, t_object *, long *ac, t_atom **av) {
    return answer_sym(ac, av, default_fontname());
}
t_kivo_err pref_fontname_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av || atom_gettype(av) != AT_SYM) return KIVO_ERR_GENERIC;
    // Any name passes through fontpanel_enforce_fixedwidth, so the stored default stays
    // fixed-width as default_fontname expects.
    s_default_fontname = fontpanel_enforce_fixedwidth(atom_getsym(av));
    return KIVO_ERR_NONE;
}
t_kivo_err pref_fontsize_get(t_object *, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_float(ac, av, s_default_fontsize);
}
t_kivo_err pref_fontsize_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    const double v = atom_getfloat(av);
    // A size no editor could show is refused; the old one stays.
    if (!(v >= 1.0 && v <= 512.0)) {
        error("jed_fontsize: %g is not a font size (1 to 512)", v);
        return KIVO_ERR_GENERIC;
    }
    s_default_fontsize = v;
    return KIVO_ERR_NONE;
}

// ---- life

void jed_free(t_jed *x) {
    // The window is hidden before the owner's edclose sees the text.
    m_invis(x);
    if (x->owner && jed_hasmethod(x->owner, "edclose")) {
        long length = 0;
        if (t_handle h = text_handle(x, &length)) {
            // The owner gets the text handle, its length as a pointer-sized value, and the jed.
            // The handle is freed right after, so the owner must copy what it keeps.
            object_method(x->owner, S("edclose"), h, reinterpret_cast<void *>(length), x);
            sysmem_freehandle(h);
        } else {
            object_error(&x->ob, "jed_free: error allocating memory");
        }
    }
    // `wind` is cleared before the free, so nothing reached during the window's teardown finds it.
    t_object *wind = x->wind;
    x->wind = nullptr;
    // The window lets go of the frame before the frame goes.
    if (wind) object_free(wind);
    // The editor belongs to the frame; the pointer is cleared so nothing reads it while the frame
    // is deleted.
    x->editor = nullptr;
    delete x->frame;
    x->frame = nullptr;
    free_errors(x);
    delete x->errors;
    x->errors = nullptr;
    delete x->plaintext;
    x->plaintext = nullptr;
}

// An attribute the class refuses is freed here rather than leaked.
void add_attr(t_class *c, const char *name, const char *type, method get, method set, long flags = 0) {
    if (t_object *a = attribute_new(name, S(type), flags, get, set))
        if (class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

void add_offset(t_class *c, const char *name, const char *type, long offset, method get = nullptr,
                method set = nullptr, long flags = 0) {
    if (t_object *a = attr_offset_new(name, S(type), flags, get, set, offset))
        if (class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

// Every command is registered with m_command as its dispatcher, so an owner always gets the first
// chance at it.
void add_command(t_class *c, const char *name, method cmd, method enabler) {
    class_addcommand(c, cmd, enabler, as_method(m_command), S(name));
}

// The class's constructor slot forwards to jed_new_window with the same owner and flags.
void *jed_new_method(t_object *owner, long flags) { return jed_new_window(owner, flags); }

} // namespace

// ---- the status line

JedLineComponent::JedLineComponent(t_jed *x, JedTextEditor &e) : jed(x), editor(e) {
    // Reads the caret line first, then listens to the editor's mouse events, including those of
    // its children, and to its change broadcasts, so both line numbers stay current.
    readCaretLine();
    editor.getEditor().addMouseListener(this, true);
    editor.getEditor().addChangeListener(this);
}

JedLineComponent::~JedLineComponent() {
    // Both listeners are removed; JedFrameComponent::release destroys this bar before the editor,
    // so the editor is still alive here.
    editor.getEditor().removeChangeListener(this);
    editor.getEditor().removeMouseListener(this);
}

void JedLineComponent::readCaretLine() {
    const int line = editor.getEditor().getCaretPos().getLineNumber();
    // Repaints only when the caret has moved to another line.
    if (line == caretLine) return;
    caretLine = line;
    repaint();
}

juce::String JedLineComponent::errorStatus() const {
    char *text = nullptr;
    m_geterrorstatus(jed, &text);
    // Empty when the owner gives no status.
    return text ? juce::String::fromUTF8(text) : juce::String();
}

namespace {
juce::Font status_font() { return juce::Font("Arial", 12.5f, juce::Font::bold); }
} // namespace

int JedLineComponent::errorStatusWidth(const juce::String &status) const {
    // The text's width plus 15 pixels; a status wider than half the bar takes the whole bar.
    // Example: on a 400-pixel bar, 150 pixels of text gives 165, but 190 gives 205, which is over
    // 200, so 400.
    if (status.isEmpty()) return 0;
    const int w = status_font().getStringWidth(status) + 15;
    return w > getWidth() / 2 ? getWidth() : w;
}

void JedLineComponent::paint(juce::Graphics &g) {
    g.fillAll(juce::Colour(210, 210, 210));
    const juce::Colour ink(83, 83, 83);
    g.setColour(ink);
    g.drawHorizontalLine(0, 0.0f, static_cast<float>(getWidth()));
    const juce::Font font = status_font();
    g.setFont(font);
    juce::String left;
    // Lines are shown from 1. The hover part appears only while the mouse is over the editor,
    // because mouseExit resets it to -1.
    if (hoverLine >= 0)
        left << juce::String::fromUTF8(str_tr("Cursor Line")) << ": " << (hoverLine + 1) << "   ";
    if (caretLine >= 0) left << juce::String::fromUTF8(str_tr("Insertion Point Line")) << ": " << (caretLine + 1);
    g.drawText(left, 10, 0, font.getStringWidth(left) + 5, getHeight(), juce::Justification::centredLeft, true);
    const juce::String status = errorStatus();
    const int w = errorStatusWidth(status);
    if (w > 0) {
        // The status is drawn right-aligned, ending 15 pixels from the right edge; while hovered
        // it is underlined for its own width, capped to the box.
        g.drawText(status, getWidth() - w, 0, w - 15, getHeight(), juce::Justification::centredRight, true);
        if (overErrorStatus) {
            const int tw = std::min(font.getStringWidth(status), w - 15);
            const int y = getHeight() / 2 + static_cast<int>(font.getAscent() / 2) + 1;
            g.drawHorizontalLine(y, static_cast<float>(getWidth() - 15 - tw), static_cast<float>(getWidth() - 15));
        }
    }
}

void JedLineComponent::mouseMove(const juce::MouseEvent &e) {
    // Events from the editor only update the hovered line. Events on the bar itself decide whether
    // the mouse is over a status that mentions a line.
    if (e.eventComponent != this) {
        JedCodeEditorComponent &ed = editor.getEditor();
        const juce::MouseEvent me = e.getEventRelativeTo(&ed);
        const int line = ed.getPositionAt(me.x, me.y).getLineNumber();
        if (line != hoverLine) {
            hoverLine = line;
            repaint();
        }
        return;
    }
    const juce::String status = errorStatus();
    const bool over = status.containsIgnoreCase("line") && e.x > getWidth() - errorStatusWidth(status);
    setMouseCursor(over ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (over != overErrorStatus) {
        overErrorStatus = over;
        repaint();
    }
}

void JedLineComponent::mouseUp(const juce::MouseEvent &e) {
    // A click in the editor rereads the caret line. A click on the status's area parses its line
    // number and sends "selectline" to the jed as a message.
    if (e.eventComponent != this) {
        readCaretLine();
        return;
    }
    const juce::String status = errorStatus();
    if (!status.containsIgnoreCase("line") || e.x <= getWidth() - errorStatusWidth(status)) return;
    long line = 0;
    if (jed_errorstatus_line(status.toRawUTF8(), &line)) object_method(&jed->ob, S("selectline"), reinterpret_cast<void *>(line));
}

void JedLineComponent::mouseExit(const juce::MouseEvent &) {
    // Nothing to undo when neither hover state is set, so no repaint happens.
    if (!overErrorStatus && hoverLine < 0) return;
    overErrorStatus = false;
    hoverLine = -1;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

void JedLineComponent::changeListenerCallback(juce::ChangeBroadcaster *) { readCaretLine(); }

// ---- the frame

JedFrameComponent::JedFrameComponent(t_jed *x) : jed(x) { build(); }

JedFrameComponent::~JedFrameComponent() { release(); }

// The order matters: the status bar needs the editor, and the find bar reports to the jed object,
// whose find messages are registered in jed_initclass. The find bar starts hidden. `jed->editor`
// is set here on every build, which keeps the header's invariant after a rebuild.
void JedFrameComponent::build() {
    editor = std::make_unique<JedTextEditor>(&jed->ob);
    findBar = std::make_unique<FindComponent>(false);
    findBar->setFindMaster(&jed->ob);
    status = std::make_unique<JedLineComponent>(jed, *editor);
    addAndMakeVisible(*editor->annotationComponent);
    addChildComponent(*findBar);
    addAndMakeVisible(*status);
    jed->editor = editor.get();
    resized();
}

// The status bar goes first because its destructor unregisters from the editor. `jed->editor` is
// cleared only when it still names this editor.
void JedFrameComponent::release() {
    status.reset();
    findBar.reset();
    if (jed->editor == editor.get()) jed->editor = nullptr;
    editor.reset();
}

void JedFrameComponent::rebuild() {
    release();
    build();
}

// The find bar takes 26 pixels at the top when visible, the status bar 20 at the bottom, and the
// editor the rest, never below 0. Example: 640 by 480 with the bar shown puts the editor from 26
// to 460, 434 pixels tall.
void JedFrameComponent::resized() {
    const int w = getWidth(), h = getHeight();
    const int top = findBar->isVisible() ? 26 : 0;
    findBar->setBounds(0, 0, w, top);
    editor->annotationComponent->setBounds(0, top, w, std::max(0, h - 20 - top));
    status->setBounds(0, std::max(0, h - 20), w, 20);
}

// ---- entry points

extern "C" {

long jed_errorstatus_line(const char *status, long *line) {
    if (!status || !line) return 0;
    const size_t n = std::strlen(status);
    size_t at = n;
    for (size_t i = 0; i + 4 <= n; ++i)
        if (std::tolower(static_cast<unsigned char>(status[i])) == 'l' &&
            std::tolower(static_cast<unsigned char>(status[i + 1])) == 'i' &&
            std::tolower(static_cast<unsigned char>(status[i + 2])) == 'n' &&
            std::tolower(static_cast<unsigned char>(status[i + 3])) == 'e') {
            at = i;
            break;
        }
    // The number starts five characters on: never past the text's end.
    if (at == n || at + 5 >= n) return 0;
    const char *p = status + at + 5;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) v = std::min(v * 10 + (*p - '0'), static_cast<long>(INT_MAX));
    *line = negative ? -v : v;
    return 1;
}

void jed_initclass(void) {
    KIVO_ASSERT_MAIN_THREAD();
    if (s_jed_class) return;
    // Instances are allocated and freed through jed_new_method and jed_free; jed_new_window
    // allocates them itself through object_alloc.
    t_class *c = class_new("jed", as_method(jed_new_method), as_method(jed_free), sizeof(t_jed), nullptr, AT_CANT, 0);
    if (!c) return;
    add_attr(c, "wind", "object", as_method(wind_get), nullptr, ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET);
    add_offset(c, "filename", "symbol", offsetof(t_jed, filename));
    add_offset(c, "title", "symbol", offsetof(t_jed, title));
    add_offset(c, "dirty", "char", offsetof(t_jed, dirty));
    add_offset(c, "visible", "char", offsetof(t_jed, visible), nullptr, as_method(visible_set));
    // Shares the "visible" byte but has no setter of its own, so setting it writes only the byte
    // and shows or hides nothing.
    add_offset(c, "listwindow", "char", offsetof(t_jed, visible));
    add_offset(c, "scratch", "char", offsetof(t_jed, scratch));
    add_attr(c, "syntax", "symbol", as_method(syntax_get), as_method(syntax_set));
    add_attr(c, "filepath", "symbol", as_method(filepath_get), nullptr, ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET);
    add_attr(c, "rect", "float64", as_method(rect_get), as_method(rect_set));
    add_attr(c, "windowrect", "float64", as_method(windowrect_get), as_method(windowrect_set));

    class_addmethod(c, as_method(m_filename), "filename", AT_CANT, 0);
    class_addmethod(c, as_method(m_gettypelist), "gettypelist", AT_CANT, 0);
    class_addmethod(c, as_method(m_getdefext), "getdefext", AT_CANT, 0);
    class_addmethod(c, as_method(m_getdeftype), "getdeftype", AT_CANT, 0);
    class_addmethod(c, as_method(m_getwind), "getwind", AT_CANT, 0);
    class_addmethod(c, as_method(m_getcomponent), "getcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(m_vis), "vis", AT_CANT, 0);
    class_addmethod(c, as_method(m_invis), "invis", AT_CANT, 0);
    class_addmethod(c, as_method(m_normalize), "normalize", AT_CANT, 0);
    class_addmethod(c, as_method(m_settext), "settext", AT_CANT, 0);
    class_addmethod(c, as_method(m_gettext), "gettext", AT_CANT, 0);
    class_addmethod(c, as_method(m_getpath), "getpath", AT_CANT, 0);
    class_addmethod(c, as_method(m_inserttext), "inserttext", AT_CANT, 0);
    class_addmethod(c, as_method(m_okclose), "okclose", AT_CANT, 0);
    class_addmethod(c, as_method(m_close), "close", AT_CANT, 0);
    class_addmethod(c, as_method(m_wclose), "wclose", AT_CANT, 0);
    class_addmethod(c, as_method(m_saveto), "saveto", AT_CANT, 0);
    class_addmethod(c, as_method(m_updatecommand), "updatecommand", AT_CANT, 0);
    class_addmethod(c, as_method(m_fontinfochanged), "fontinfochanged", AT_CANT, 0);
    class_addmethod(c, as_method(m_errorstatuschanged), "errorstatuschanged", AT_CANT, 0);
    class_addmethod(c, as_method(m_geterrorstatus), "geterrorstatus", AT_CANT, 0);
    class_addmethod(c, as_method(m_scroll), "scroll", AT_LONG, AT_LONG, 0);
    class_addmethod(c, as_method(m_findnext), "findnextclicked", AT_CANT, 0);
    // The find bar's return key searches forward, like its next button.
    class_addmethod(c, as_method(m_findnext), "findreturnkeypressed", AT_CANT, 0);
    class_addmethod(c, as_method(m_findprev), "findprevclicked", AT_CANT, 0);
    class_addmethod(c, as_method(m_finddone), "finddoneclicked", AT_CANT, 0);
    for (const char *name : {"findselectallclicked", "findtextchanged", "findresults1clicked", "findresults2clicked"})
        class_addmethod(c, as_method(m_nothing), name, AT_CANT, 0);
    class_addmethod(c, as_method(m_selectline), "selectline", AT_CANT, 0);
    class_addmethod(c, as_method(m_clearerrors), "clearerrors", AT_GIMME, 0);
    class_addmethod(c, as_method(m_seterror), "seterror", AT_GIMME, 0);

    add_command(c, "cut", as_method(cmd_cut), as_method(en_selection));
    add_command(c, "copy", as_method(cmd_copy), as_method(en_selection));
    add_command(c, "paste", as_method(cmd_paste), as_method(en_paste));
    add_command(c, "clr", as_method(cmd_clr), as_method(en_selection));
    add_command(c, "selectall", as_method(cmd_selectall), as_method(en_always));
    add_command(c, "windsave", as_method(cmd_windsave), as_method(en_always));
    add_command(c, "windsaveas", as_method(cmd_windsaveas), as_method(en_always));
    // The menus' own names for the two saves.
    add_command(c, "save", as_method(cmd_windsave), as_method(en_always));
    add_command(c, "saveas", as_method(cmd_windsaveas), as_method(en_always));
    add_command(c, "undo", as_method(cmd_undo), as_method(en_undo));
    add_command(c, "redo", as_method(cmd_redo), as_method(en_redo));
    add_command(c, "find", as_method(cmd_find), as_method(en_always));
    add_command(c, "findnext", as_method(cmd_findnext), as_method(en_always));
    add_command(c, "findprev", as_method(cmd_findprev), as_method(en_always));
    // Also a plain message, because the editor sends "paste" without a result slot; it still runs
    // through dispatch.
    class_addmethod(c, as_method(m_paste), "paste", AT_GIMME, 0);

    fontpanel_clientwindow_initclass(c);
    class_register(S("nobox"), c);
    s_jed_class = c;

    // The font preferences read and write the same defaults that windows take on creation and
    // overwrite in apply_font.
    preferences_define("jed_fontname", "symbol", "Text Editor Font", "font", "Font", 0, as_method(pref_fontname_get),
                       as_method(pref_fontname_set), 0);
    preferences_define("jed_fontsize", "float64", "Text Editor Font Size", nullptr, "Font", 0,
                       as_method(pref_fontsize_get), as_method(pref_fontsize_set), 0);
}

t_object *jed_new_window(t_object *owner, long flags) {
    KIVO_ASSERT_MAIN_THREAD();
    jed_initclass();
    if (!s_jed_class) return nullptr;
    auto *x = static_cast<t_jed *>(object_alloc(s_jed_class));
    if (!x) return nullptr;
    // Registered under a unique name in the "nobox" namespace.
    object_register(S("nobox"), symbol_unique(), x);
    x->owner = owner;
    x->wind = nullptr;
    x->frame = nullptr;
    x->editor = nullptr;
    x->filename = S("");
    x->title = S("");
    x->path = 0;
    x->rect[0] = 0, x->rect[1] = 0, x->rect[2] = 640, x->rect[3] = 480;
    // Fields are set before compute_syntax, which reads `owner` and `filename`.
    x->dirty = x->visible = x->scratch = 0;
    x->errors = new std::vector<t_dictionary *>;
    x->plaintext = nullptr;
    // Without a display nothing shows a font: the font configuration is
    // not asked for the monospaced default.
    const bool display = kivo::view::display_usable();
    x->fontname = display ? default_fontname() : (s_default_fontname ? s_default_fontname : S(""));
    x->fontsize = s_default_fontsize;
    x->fontface = 0;
    object_attr_setlong(&x->ob, S("fontpanel_isfixedwidth"), 1);
    x->syntax = compute_syntax(x);
    fontpanel_clientwindow_setfontinfo(&x->ob, x->fontname, x->fontsize, 0);
    if (display) {
        x->frame = new JedFrameComponent(x);
        x->frame->setSize(640, 480);
        t_atom a;
        atom_setobj(&a, x);
        // The window is created with the jed as its only argument, after the frame exists.
        x->wind = static_cast<t_object *>(object_new_typed(S("nobox"), S("jwind"), 1, &a));
    } else {
        // Headless instances get their text store here and never a frame or window.
        x->plaintext = new std::string;
    }
    if (display) apply_font(x);
    // With bit 0 of `flags` clear, the window is shown at once.
    if (!(flags & 1)) m_vis(x);
    return &x->ob;
}

long jed_openfile_window(const char *name, short path) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!name || !*name) return -1;
    t_fourcc type = 0;
    // Asks the file layer for the file's type; that type decides whether the file is read as a
    // binbuf.
    fileformat_filetype(name, path, &type, nullptr, 0, 1);
    std::string bytes;
    // Files of this type are read as a binbuf and turned into text; all others are read as raw
    // bytes.
    const bool binary = type == KIVO_FOURCC('k', 'v', 'o', 'b');
    if (binary) {
        t_binbuf *b = binbuf_new();
        if (!b) {
            memouch();
            return -1;
        }
        if (short err = binbuf_read(b, name, path, 1)) {
            error("%s: read failed error %d", name, err);
            object_free(b);
            return -1;
        }
        t_handle h = sysmem_newhandle(0);
        t_ptr_size size = 0;
        if (!h || binbuf_totext(b, h, &size)) {
            if (h) sysmem_freehandle(h);
            binbuf_clear(b);
            object_free(b);
            memouch();
            return -1;
        }
        // Copies the smaller of the reported size and the handle's size.
        bytes.assign(*h, std::min<size_t>(size, sysmem_handlesize(h)));
        sysmem_freehandle(h);
        object_free(b);
    } else {
        // The bytes as they are: the encoding and line breaks are judged
        // here, and the error is reported once, with its code.
        t_filehandle fh = nullptr;
        if (const short err = path_opensysfile(name, path, &fh, PATH_READ_PERM)) {
            error("%s: can't open, error %d", name, err);
            return -1;
        }
        t_handle h = nullptr;
        const t_kivo_err err = sysfile_readtohandle(fh, &h);
        sysfile_close(fh);
        if (err != KIVO_ERR_NONE) {
            error("%s: read failed error %d", name, static_cast<int>(err));
            if (h) sysmem_freehandle(h);
            return -1;
        }
        if (h && *h) bytes.assign(*h, sysmem_handlesize(h));
        if (h) sysmem_freehandle(h);
    }
    // The window has no owner, so every hook uses the built-in defaults.
    t_object *ed = jed_new_window(nullptr, 0);
    if (!ed) return -1;
    auto *x = reinterpret_cast<t_jed *>(ed);
    // The name is kept unless the file was read as a binbuf and its suffix cannot map to text;
    // such a window gets the next untitled title instead.
    if (!binary || fileformat_suffixcouldmap(name, kText))
        m_filename(x, name, path);
    else
        object_attr_setsym(ed, S("title"), jwind_nextuntitled());
    // Runs after naming, so the suffix picks the syntax and any rebuild happens before the text
    // goes in.
    update_syntax(x);
    // Empty or valid UTF-8 is read as UTF-8; anything else is read as macroman.
    t_symbol *encoding =
        charset_isvalidutf8(bytes.data(), static_cast<long>(bytes.size()), nullptr) || bytes.empty() ? S("utf-8")
                                                                                                     : S("macroman");
    std::string utf8;
    if (long err = to_utf8(bytes.data(), static_cast<long>(bytes.size()), encoding, utf8)) return err;
    // Saving writes LF only, so the document holds LF from the start: a
    // window opened and closed unchanged is not dirty.
    replace_text(x, codeeditor_normalize_linebreaks(document_string(utf8.data(), utf8.size())));
    return 0;
}

void jed_open_window(void) {
    KIVO_ASSERT_MAIN_THREAD();
    t_fourcc types[TYPELIST_SIZE] = {};
    short count = 0;
    typelist_make(types, 1, &count);
    dialog_setkey(KIVO_FOURCC('o', 't', 'x', 't'));
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc type = 0;
    // A non-zero answer from the dialog means nothing was chosen, and nothing opens.
    if (open_dialog(name, &path, &type, types, count) != 0) return;
    jed_openfile_window(name, path);
}

void jed_binbuf_window(void *binbuf) {
    KIVO_ASSERT_MAIN_THREAD();
    auto *b = static_cast<t_binbuf *>(binbuf);
    if (!b) return;
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    // When the conversion fails, the caller's binbuf is cleared and no window opens.
    if (!h || binbuf_totext(b, h, &size)) {
        if (h) sysmem_freehandle(h);
        binbuf_clear(b);
        memouch();
        return;
    }
    const std::string bytes(*h, std::min<size_t>(size, sysmem_handlesize(h)));
    sysmem_freehandle(h);
    // The text goes into a new untitled window with no owner, read as UTF-8.
    if (t_object *ed = jed_new_window(nullptr, 0))
        settext_bytes(reinterpret_cast<t_jed *>(ed), bytes.data(), static_cast<long>(bytes.size()), S("utf-8"));
}

} // extern "C"
