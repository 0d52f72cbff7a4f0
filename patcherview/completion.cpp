/*
 * The completion window of an in-box edit (see completion.h for the
 * invariants).
 *
 * How a key flows: the editor's key reaches notifyKeyPressed at once (the
 * list follows the typing without filling); the UI library's text-change
 * notice comes later from the message loop and completes again, this time
 * filling the best name's tail as a selection. A fill sets the text itself,
 * so its own change notice is marked (programmaticChange) and ignored.
 * Backspace and forward delete mark the next change as a deletion, which
 * never fills: deleting a filled tail must not bring it straight back.
 */
#include "patcherview/completion.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/atomarray.h"
#include "kivo/json.h"
#include "kivo/jgraphics.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jmenu.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "kivo/stringobj.h"
#include "kivo/sysmem.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/patcherview_hooks.h"
#include "prefs/prefs_init.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"
#include "ui/markuplayout.h"

namespace {

struct CompletionNames {
    // Symbols the completion code compares by identity. A list section is one of these symbols
    // cast to t_hlb_section, so a section matches a name only when the two pointers are equal.
    t_symbol *text_completion, *name_matches, *descriptions_tags, *arguments, *attributes, *tokenmode,
        *autocompletion_query, *getargumentinfo, *getattributeinfo, *replacenametext, *getdescription,
        *getnametextandicon, *message;
};
// Built on the first call as a function-local static and shared afterwards. Each member is an
// interned symbol, so callers test them with == rather than comparing strings.
const CompletionNames &completion_names() {
    static const CompletionNames n = {gensym("text_completion"), gensym("name_matches"), gensym("descriptions_tags"),
                            gensym("arguments"), gensym("attributes"), gensym("tokenmode"),
                            gensym("autocompletion_query"), gensym("getargumentinfo"), gensym("getattributeinfo"),
                            gensym("replacenametext"), gensym("getdescription"), gensym("getnametextandicon"),
                            gensym("message")};
    return n;
}

// Casts a method looked up on the source to the exact function type of that message. Each caller
// spells out the signature that the source's method is called with.
template <typename F>
F completion_fn_of(method m) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

// A list section is carried as a symbol. These two casts convert in each direction so that section
// callbacks can compare against completion_names().
t_hlb_section section_of(t_symbol *s) { return static_cast<t_hlb_section>(s); }
t_symbol *sym_of(t_hlb_section s) { return static_cast<t_symbol *>(s); }

// c starts as the fallback before the lookup by name, so the fallback is what comes back unless
// the lookup writes a colour into it.
juce::Colour named_colour(const char *name, juce::Colour fallback) {
    juce::Colour c = fallback;
    jcolor_getjucecolor(gensym(name), &c);
    return c;
}

juce::String completion_tr(const char *text) { return juce::String::fromUTF8(str_tr(text)); }

// Frees both arrays of a query and resets it to empty: null pointers and count 0. The query can
// then be freed again or refilled, as nameCompletion does before each refill.
void query_free(_ACQuery &q) {
    if (q.names) sysmem_freeptr(q.names);
    if (q.roles) sysmem_freeptr(q.roles);
    q = {};
}

// Returns the text before the first space, or all of s when there is no space. For example, "metro
// 500" gives "metro". This picks the object name out of a box's text.
juce::String upToFirstSpace(const juce::String &s) {
    const int i = s.indexOfChar(' ');
    return i < 0 ? s : s.substring(0, i);
}

// The ranking tables read from winners.json, filled at most once through s_winners_once. Both stay
// null when the file is absent or cannot be read.
t_hashtab *s_winners = nullptr;
t_hashtab *s_losers = nullptr;
std::once_flag s_winners_once;

// Stores each name of group's key array in table; other entries (numbers,
// nested arrays or dictionaries) and a key that is not an array are skipped:
// a hand-edited ranking file only loses the entries it got wrong.
void store_array(t_hashtab *table, t_dictionary *group, const char *key) {
    t_object *arr = nullptr;
    if (dictionary_getatomarray(group, gensym(key), &arr) != 0 || !arr ||
        !object_classname_compare(arr, gensym("atomarray")))
        return;
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(arr), &ac, &av);
    for (long i = 0; i < ac; ++i) {
        // The JSON reader gives a quoted name as a string object.
        t_symbol *name = nullptr;
        if (atom_gettype(av + i) == AT_SYM) {
            name = atom_getsym(av + i);
        } else if (atom_gettype(av + i) == AT_OBJ && atom_getobj(av + i) &&
                   object_classname_compare(atom_getobj(av + i), gensym("string"))) {
            const char *text = string_getptr(reinterpret_cast<t_string *>(atom_getobj(av + i)));
            name = text ? gensym(text) : nullptr;
        }
        // Empty names are skipped. Only the presence of a name matters, because rankNames tests
        // whether the lookup succeeds and ignores the stored value.
        if (name && *name->name) hashtab_storelong(table, name, 1);
    }
}

// Looks for a folder named "interfaces" on the search path. If there is no such folder or no
// winners.json in it, both tables stay null, which rankNames treats as having no preferred names.
void winnersInitialize() {
    short folder = 0;
    if (path_sysnameinpath("interfaces", &folder) != 0 || !folder) return;
    if (!path_exists(folder, "winners.json")) return; // the file is optional
    // The statics are passed by address. readRanking nulls them before anything can fail, so a
    // failed read leaves them null.
    kivo::completion::readRanking("winners.json", folder, &s_winners, &s_losers);
}

} // namespace

// ---- ranking

namespace kivo::completion {

// Reads a JSON dictionary whose top-level keys each map to a group dictionary, and gathers every
// group's "winners" and "losers" names into two new tables that the caller owns. Both outputs are
// nulled first, so on any failure the caller sees nulls; on success both are set, possibly empty.
t_kivo_err readRanking(const char *filename, short path, t_hashtab **winners, t_hashtab **losers) {
    if (winners) *winners = nullptr;
    if (losers) *losers = nullptr;
    if (!filename || !winners || !losers) return KIVO_ERR_GENERIC;
    t_dictionary *d = nullptr;
    const t_kivo_err err = dictionary_read(filename, path, &d);
    if (err != KIVO_ERR_NONE || !d) {
        if (d) object_free(d);
        // The message tells a read error apart from a read that yielded no dictionary. In the
        // second case err is none, so KIVO_ERR_GENERIC is returned instead.
        object_error(nullptr, "ranking file \"%s\" not read: %s", filename,
                     err != KIVO_ERR_NONE ? "it is not valid JSON" : "it does not hold a dictionary");
        return err != KIVO_ERR_NONE ? err : static_cast<t_kivo_err>(KIVO_ERR_GENERIC);
    }
    t_hashtab *w = hashtab_new(10);
    t_hashtab *l = hashtab_new(10);
    // If either table cannot be made, both tables and the dictionary are released and the outputs
    // stay null.
    if (!w || !l) {
        if (w) object_free(w);
        if (l) object_free(l);
        object_free(d);
        return KIVO_ERR_GENERIC;
    }
    // The keys are symbols, which live for the process: nothing to free.
    hashtab_flags(w, 2);
    hashtab_flags(l, 2);
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys(d, &n, &keys);
    for (long i = 0; i < n; ++i) {
        t_object *group = nullptr;
        // A group that is not a dictionary names nothing and is skipped.
        if (dictionary_getdictionary(d, keys[i], &group) != 0 || !group ||
            !object_classname_compare(group, gensym("dictionary")))
            continue;
        store_array(w, reinterpret_cast<t_dictionary *>(group), "winners");
        store_array(l, reinterpret_cast<t_dictionary *>(group), "losers");
    }
    // The key array is returned through dictionary_freekeys before the dictionary that produced it
    // is freed.
    if (keys) dictionary_freekeys(d, n, keys);
    object_free(d);
    *winners = w;
    *losers = l;
    return KIVO_ERR_NONE;
}

// The ranking file is read on first use only, even when several callers arrive at once
// (std::call_once). Later calls return the same table, or null.
t_hashtab *winners() {
    std::call_once(s_winners_once, winnersInitialize);
    return s_winners;
}

// Reorders names in place and returns how many it wrote back. One name goes to the front: the
// exact match, else the newest recently used prefix match, else a winner among prefix matches,
// else any prefix match, then the same three choices among the other names. Example: typed "me",
// names {metro, mess, line}, history holding mess: result mess, metro, line.
long rankNames(const char *typed, t_symbol **names, long count, t_hashtab *history, t_hashtab *winners) {
    // With null input or a non-positive count, nothing is touched and 0 is returned.
    if (!typed || !names || count <= 0) return 0;
    const size_t tl = std::strlen(typed);
    auto recency = [&](t_symbol *s, t_atom_long *v) { return history && hashtab_lookuplong(history, s, v) == 0; };
    auto preferred = [&](t_symbol *s) {
        t_atom_long v = 0;
        return winners && hashtab_lookuplong(winners, s, &v) == 0;
    };
    t_symbol *exact = nullptr;
    std::vector<t_symbol *> prefix, others;
    prefix.reserve(static_cast<size_t>(count));
    others.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        t_symbol *s = names[i];
        // Null entries are dropped, so the returned count can be smaller than count.
        if (!s) continue;
        // Only the first case-insensitive exact match counts as exact. A second one, such as
        // "Line" after "line", passes the prefix test and joins prefix.
        if (!exact && strcasecmp(s->name, typed) == 0) exact = s;
        else if (strncasecmp(s->name, typed, tl) == 0) prefix.push_back(s);
        else others.push_back(s);
    }
    // Recently used names move out, newest first.
    using Dated = std::pair<t_atom_long, t_symbol *>;
    // Moves every name that has a recency value in history out of from, and returns those names
    // sorted by that value, largest first. stable_sort keeps the input order among equal values.
    // Without a history nothing moves.
    auto takeDesired = [&](std::vector<t_symbol *> &from) {
        std::vector<Dated> desired;
        if (!history) return std::vector<t_symbol *>();
        std::vector<t_symbol *> rest;
        rest.reserve(from.size());
        for (t_symbol *s : from) {
            t_atom_long v = 0;
            if (recency(s, &v)) desired.emplace_back(v, s);
            else rest.push_back(s);
        }
        from.swap(rest);
        std::stable_sort(desired.begin(), desired.end(),
                         [](const Dated &a, const Dated &b) { return a.first > b.first; });
        std::vector<t_symbol *> out;
        out.reserve(desired.size());
        for (const Dated &d : desired) out.push_back(d.second);
        return out;
    };
    std::vector<t_symbol *> desiredPrefix = takeDesired(prefix);
    std::vector<t_symbol *> desiredOthers = takeDesired(others);
    // Removes and returns the first element that satisfies pred, or null if none does. erase keeps
    // the remaining elements in order.
    auto takeFirst = [](std::vector<t_symbol *> &v, auto pred) -> t_symbol * {
        auto it = std::find_if(v.begin(), v.end(), pred);
        if (it == v.end()) return nullptr;
        t_symbol *s = *it;
        v.erase(it);
        return s;
    };
    auto any = [](t_symbol *) { return true; };
    t_symbol *first = exact;
    if (!first) first = takeFirst(desiredPrefix, any);
    // Winners only decide among prefix names that were not recently used, because recent names
    // have already been taken out.
    if (!first) first = takeFirst(prefix, preferred);
    if (!first) first = takeFirst(prefix, any);
    if (!first) first = takeFirst(desiredOthers, any);
    if (!first) first = takeFirst(others, preferred);
    if (!first) first = takeFirst(others, any);
    long n = 0;
    if (first) names[n++] = first;
    // After the front name the order is: recent prefix, recent others, remaining prefix, remaining
    // others. n cannot pass count, since each name written was taken from names once.
    for (auto *list : {&desiredPrefix, &desiredOthers, &prefix, &others})
        for (t_symbol *s : *list) names[n++] = s;
    // Reports the shortfall, which comes only from null entries skipped above.
    if (n != count) post("we lost %d entries along the way\n", static_cast<int>(count - n));
    return n;
}

} // namespace kivo::completion

// ---- the actant: where the links of a description lead

namespace {

// The target of description links. actant_make creates it once and it is not freed here.
t_class *s_actant_class = nullptr;
t_object *s_actant = nullptr; // made with the first content component, kept for the process

// text: "object NAME ..." opens the reference of NAME; anything else does
// nothing. No reference-page reader exists here, so the browser is opened
// on the name as the Reference command does.
void actant_action(t_object *, const char *text) {
    if (!text) return;
    long ac = 0;
    t_atom *av = nullptr;
    // For example, "object metro" parses to two symbols and opens the browser with the query
    // metro. "object" alone, or "object 5", does nothing.
    if (atom_setparse(&ac, &av, text) != 0) return;
    if (ac >= 2 && atom_gettype(av) == AT_SYM && atom_getsym(av) == gensym("object")) {
        t_symbol *name = atom_gettype(av + 1) == AT_SYM ? atom_getsym(av + 1) : nullptr;
        if (name && *name->name) {
            t_atom query;
            atom_setsym(&query, name);
            kivo::view::show_browser(nullptr, gensym("showunibrowser"), 1, &query);
        }
    }
    // Once parsing has succeeded, the atoms allocated by atom_setparse are freed on every path.
    if (av) sysmem_freeptr(av);
}

// The first call creates the class, registers it in the "nobox" namespace, and makes one instance;
// later calls return at once. Each content component calls this before it builds its markup pane.
void actant_make() {
    if (s_actant) return;
    if (!s_actant_class) {
        t_class *c = class_new("autocompletion_actant", nullptr, nullptr, sizeof(t_object), nullptr, AT_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(actant_action)), "action", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        s_actant_class = c;
    }
    s_actant = static_cast<t_object *>(object_alloc(s_actant_class));
}

// The description pane's one element: <o>name</o> links to an object.
t_hashtab *description_elements() {
    // Built once and kept for the process. The element's "object %s" pattern gives a link the
    // "object NAME" text form that actant_action parses.
    static t_hashtab *table = [] {
        t_hashtab *t = hashtab_new(0);
        hashtab_flags(t, HASHTAB_FLAG_MEMORY);
        hashtab_store(t, gensym("o"),
                      reinterpret_cast<t_object *>(element_new(gensym("o"), gensym("object %s"), 1, 0, 0, 1, nullptr)));
        return t;
    }();
    return table;
}

// Lays out text into pane with the system font at size 11 and a coloured link style. A fresh
// layout is made and freed on each call. The result is true when layout_parse returns non-zero.
bool describe_as_markup(MarkupComponent &pane, const char *text) {
    t_layout *l = layout_new();
    if (!l) return false;
    t_jrgba textColour = jrgba_from_juce_color(named_colour("toolbar_enabled_off", juce::Colours::black));
    t_jrgba linkColour = jrgba_from_juce_color(named_colour("iceice", juce::Colours::blue));
    layout_setcomponent(l, &pane);
    layout_setjustification(l, 0);
    layout_setinitialfont(l, preferences_getsystemfontname(), 11, &textColour);
    layout_setlinkstyle(l, 0, 1, &linkColour);
    layout_initparsing(l, text, description_elements());
    const long ok = layout_parse(l);
    object_free(l);
    return ok != 0;
}

// Descriptions are markup; one that does not parse (a bare "&" in a
// description file) is shown as the plain text it then is.
void describe(MarkupComponent &pane, const juce::String &text) {
    // markup_escapedtext_util allocates the escaped copy, which is freed after the second attempt;
    // the result of that attempt is not checked.
    if (!describe_as_markup(pane, text.toRawUTF8())) {
        char *escaped = nullptr;
        markup_escapedtext_util(text.toRawUTF8(), &escaped);
        describe_as_markup(pane, escaped);
        sysmem_freeptr(escaped);
    }
    pane.repaint();
}

} // namespace

namespace kivo::completion {
t_object *actant() { return s_actant; }
} // namespace kivo::completion

// ---- the content component: the list and a description below it

class AutoCompletionContentComp : public juce::Component {
public:
    // Takes ownership of the list it is handed. The markup pane is added hidden
    // (addChildComponent) until setShowDescription(true). actant_make runs first so the pane's
    // link target exists when the pane is made.
    AutoCompletionContentComp(std::unique_ptr<HierarchicalListBox> list, AutoCompletionComponent *o, bool show)
        : listBox(std::move(list)), owner(o), showDescription(show) {
        actant_make();
        addAndMakeVisible(*listBox);
        markup = std::make_unique<MarkupComponent>(kivo::completion::actant(), false);
        markup->getLayout()->setJustification(juce::Justification::left);
        markup->setBorderSize(5);
        markup->setBackgroundColor(named_colour("toolbar_background_active", juce::Colours::white));
        addChildComponent(*markup);
    }

    // Callers pass mode != 0, so the pane shows only in argument and attribute modes. The layout
    // is redone at once so the list gives up its bottom 60 pixels.
    void setShowDescription(bool show) {
        showDescription = show;
        markup->setVisible(show);
        resized();
        repaint();
    }
    // Text that arrives while the pane is hidden is dropped, not stored, so a pane shown later
    // starts empty.
    void setDescriptionText(const juce::String &text) {
        if (!showDescription) return;
        descriptionText = text;
        describe(*markup, text);
    }
    // Fills the bottom 60 pixels behind the pane, or the whole height if that is smaller.
    void paint(juce::Graphics &g) override {
        if (!showDescription) return;
        const int h = std::min(getHeight(), 60);
        g.setColour(named_colour("toolbar_background_active", juce::Colours::white));
        g.fillRect(0, getHeight() - h, getWidth(), h);
    }
    // With a description, the list gets the height less 60 (never below 0) and the pane the last
    // 59 pixels; at height 200 the list spans 0 to 140 and the pane 141 to 200. Without one, the
    // pane is parked below the bottom edge, out of view.
    void resized() override {
        if (showDescription) {
            listBox->setBounds(0, 0, getWidth(), std::max(0, getHeight() - 60));
            markup->setBounds(0, getHeight() - 59, getWidth(), 59);
        } else {
            listBox->setBounds(0, 0, getWidth(), getHeight());
            markup->setBounds(0, getHeight() + 100, getWidth(), 59);
        }
    }

    std::unique_ptr<HierarchicalListBox> listBox; // child
    // The window that holds this content; it is not owned here.
    AutoCompletionComponent *owner;
    std::unique_ptr<MarkupComponent> markup; // the description (child)
    // getDescriptionText reads this value.
    juce::String descriptionText;            // its markup, as last shown
    bool showDescription;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AutoCompletionContentComp)
};

// ---- the window

bool AutoCompletionComponent::textCompletionOpen = true;
// The section open states and the remembered content size are class statics, shared by every
// completion window, so they carry over from one edit to the next.
bool AutoCompletionComponent::descriptionsTagsOpen = true;
bool AutoCompletionComponent::argumentsOpen = true;
bool AutoCompletionComponent::attributesOpen = true;
// 0 by 0 means no remembered size, and updateComponentBounds then falls back to its default size.
int AutoCompletionComponent::windowHSize = 0;
int AutoCompletionComponent::windowVSize = 0;

// The movement watcher on the editor lets componentMovedOrResized close the list when the editor
// moves. The window never takes keyboard focus, so keys stay in the editor. winners() loads the
// ranking before the first completion.
AutoCompletionComponent::AutoCompletionComponent(BoxComponent *box, juce::TextEditor *ed, t_object *src,
                                                 double offset)
    : juce::ResizableWindow(juce::String(), false), juce::ComponentMovementWatcher(ed), boxComponent(box),
      editor(ed), source(src), font(12.0f), verticalOffset(offset) {
    setResizeLimits(250, 150, 5000, 5000);
    kivo::completion::winners();
    editor->addListener(this);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setAlwaysOnTop(true);
    setResizable(true, true);
    setBackgroundColour(juce::Colours::white);
    addMouseListener(this, true);
    doneButton = std::make_unique<juce::TextButton>(completion_tr("Done"));
    doneButton->addListener(this);
    Component::addAndMakeVisible(*doneButton);
    // The space-bar preference is read once, when the window is made.
    spaceAcceptsCompletion = preferences_getoption("autocompletionspace") != 0;
}

// The editor listener is removed first, so no change notice reaches the window while its parts are
// being freed.
AutoCompletionComponent::~AutoCompletionComponent() {
    editor->removeListener(this);
    removeListBox();
    doneButton.reset();
    query_free(nameMatches);
    query_free(descriptionMatches);
    freeNameInfo();
}

// Adds the temporary and ignores-key-presses peer flags to the base style, so the editor's window
// keeps the keys.
int AutoCompletionComponent::getDesktopWindowStyleFlags() const {
    return juce::ResizableWindow::getDesktopWindowStyleFlags() | juce::ComponentPeer::windowIsTemporary |
           juce::ComponentPeer::windowIgnoresKeyPresses;
}

void AutoCompletionComponent::paint(juce::Graphics &g) {
    g.fillAll(named_colour("toolbar_background_active", juce::Colours::white));
}

// Records the content size on every resize. updateComponentBounds restores the earlier values
// after its own setSize, so only size changes from elsewhere, such as the user dragging the
// window, are kept. The Done button stays at the bottom left, 12 pixels square.
void AutoCompletionComponent::resized() {
    juce::ResizableWindow::resized();
    if (contentComp && contentComp->getWidth() && contentComp->getHeight()) {
        windowHSize = contentComp->getWidth();
        windowVSize = contentComp->getHeight();
    }
    if (doneButton) doneButton->setBounds(7, getHeight() - 15, 12, 12);
}

// Remembers the row under the mouse. A position outside every row leaves hoverRow at its last
// value; mouseExit goes through the same path.
void AutoCompletionComponent::mouseMove(const juce::MouseEvent &e) {
    if (!listBox) return;
    const int row = listBox->getRowContainingPosition(e.getEventRelativeTo(listBox).x, e.getEventRelativeTo(listBox).y);
    if (row >= 0) hoverRow = row;
}
void AutoCompletionComponent::mouseExit(const juce::MouseEvent &e) { mouseMove(e); }

// Moving the editor closes the list instead of moving it along; a resize alone leaves the list
// open.
void AutoCompletionComponent::componentMovedOrResized(bool wasMoved, bool) {
    if (wasMoved) removeListBox();
}

// ---- following the typing

void AutoCompletionComponent::tryToComplete(bool fill) {
    // Empty text closes the list. Otherwise the source's "tokenmode" reports where the caret is: 0
    // in the name, 1 in an argument, 2 in an attribute. The answer is clamped to 0..2, and start,
    // when set, replaces the text to complete. A source without that method stays in mode 0.
    juce::String text = editor->getText();
    if (text.isEmpty()) {
        removeListBox();
        return;
    }
    const int previous = mode;
    long newMode = 0;
    const char *start = nullptr;
    const std::string utf8 = text.toStdString();
    if (method m = zgetfn(source, completion_names().tokenmode))
        newMode = completion_fn_of<long (*)(t_object *, const char *, long, const char **)>(m)(
            source, utf8.c_str(), editor->getCaretPosition(), &start);
    mode = static_cast<int>(std::clamp<long>(newMode, 0, 2));
    if (start) text = juce::String::fromUTF8(start);
    // Leaving name mode with a fill still pending accepts it by moving the caret to the end. Any
    // mode change clears the selection and the description, and shows the description pane only
    // outside mode 0.
    if (mode != previous) {
        if (previous == 0 && completionPending) {
            editor->moveCaretToEnd();
            text = editor->getText();
        }
        if (listBox) listBox->deselectAllRows();
        showDescription({});
        if (contentComp) contentComp->setShowDescription(mode != 0);
    }
    if (text.isEmpty()) {
        removeListBox();
    } else if (mode == 2) {
        attributeCompletion(text, previous);
    } else if (mode == 1) {
        argumentCompletion(text, previous);
    } else {
        nameCompletion(text);
        // autofill returns the filled name's index, or -1. The matching row is selected with
        // programmaticSelection set, so selectedRowsChangedInSection does not act on it and fill
        // the text a second time.
        if (fill) {
            const long r = autofill(text);
            if (r == -1) completionPending = false;
            else if (listBox) {
                int row = 0;
                listBox->sectionAndRowToRow(section_of(completion_names().text_completion), static_cast<int>(r), &row);
                programmaticSelection = true;
                listBox->selectRow(row, false, true);
                programmaticSelection = false;
            }
        }
    }
}

// Asks the source twice with the name before the first space. Kind 0 fills nameMatches; kind 2
// (names longer than two characters) or kind 1 fills descriptionMatches. Without the query method
// both end up empty and the list closes.
void AutoCompletionComponent::nameCompletion(const juce::String &text) {
    const std::string name = upToFirstSpace(text).toStdString();
    method m = zgetfn(source, completion_names().autocompletion_query);
    // found and roles come from the source. They are kept in the query, to be freed by query_free,
    // when non-empty, and freed at once otherwise. The history table is freed after ranking.
    auto ask = [&](long kind, _ACQuery &into) {
        long count = 0;
        t_symbol **found = nullptr, **roles = nullptr;
        t_hashtab *history = nullptr;
        if (m)
            completion_fn_of<void (*)(t_object *, const char *, long, long *, t_symbol ***, t_symbol ***, t_hashtab **)>(m)(
                source, name.c_str(), kind, &count, &found, &roles, &history);
        query_free(into);
        if (found && count > 0) {
            // The ranking reorders names; each keeps its role.
            std::vector<std::pair<t_symbol *, t_symbol *>> pairs;
            pairs.reserve(static_cast<size_t>(count));
            for (long i = 0; i < count; ++i) pairs.emplace_back(found[i], roles ? roles[i] : nullptr);
            const long n = kivo::completion::rankNames(name.c_str(), found, count, history,
                                                       kivo::completion::winners());
            if (roles)
                for (long i = 0; i < n; ++i)
                    for (auto &p : pairs)
                        if (p.first == found[i]) {
                            roles[i] = p.second;
                            break;
                        }
            into.names = found;
            into.roles = roles;
            into.count = n;
            // Reset on every non-empty answer, so autofill uses the top-ranked name.
            bestNameIndex = 0;
        } else {
            if (found) sysmem_freeptr(found);
            if (roles) sysmem_freeptr(roles);
        }
        if (history) object_free(history);
    };
    ask(0, nameMatches);
    ask(name.size() > 2 ? 2 : 1, descriptionMatches);
    // The list shows when either query found something.
    updateListBox(text, nameMatches.count + descriptionMatches.count != 0);
}

// Fills the rest of the top-ranked name after the typed text and selects that tail, so further
// typing replaces it. For example, "met" with best "metro" and the caret at 3 selects 3 to 5
// ("ro"). Returns the name's index, or -1 when nothing can be filled.
long AutoCompletionComponent::autofill(const juce::String &text) {
    if (mode != 0 || !listBox || nameMatches.count == 0) return -1;
    const long best = bestNameIndex < 0 ? 0 : bestNameIndex;
    if (best >= nameMatches.count) return -1;
    const juce::String name = juce::String::fromUTF8(nameMatches.names[best]->name);
    // Only a name longer than the typed text has a tail. A name of equal length leaves the text
    // alone but still returns its index.
    if (name.length() > text.length()) {
        const juce::String before = editor->getText();
        const long caret = nameAutocomplete(name, false, false);
        if (caret >= 0 && editor->getText() != before) {
            const int c = static_cast<int>(caret);
            editor->setHighlightedRegion({c, c + name.length() - text.length()});
            completionSelected = true;
        }
    }
    return best;
}

// The source's "replacenametext" builds the box text with name inserted at the caret. That text is
// set as a marked change, and the result is the caret from before the change, or -1 when the text
// is unchanged. With selectWhole the selection starts at the replaced span, otherwise at the old
// selection start, and its end never comes before its start.
long AutoCompletionComponent::nameAutocomplete(const juce::String &name, bool selectWhole, bool whole) {
    const juce::Range<int> sel = editor->getHighlightedRegion();
    const juce::String prefix = upToFirstSpace(typedText);
    const juce::String typed = name.substring(0, prefix.length());
    // A fill is pending unless whole is set or name begins with the typed name, ignoring case. For
    // example, typedText "Met" with "metro" compares "met" and leaves nothing pending.
    completionPending = !(whole || typedText.equalsIgnoreCase(typed));
    long result = -1;
    method m = zgetfn(source, completion_names().replacenametext);
    char *newText = nullptr;
    long start = 0, end = 0;
    const std::string current = editor->getText().toStdString();
    if (m)
        completion_fn_of<void (*)(t_object *, const char *, const char *, long, char **, long *, long *)>(m)(
            source, name.toRawUTF8(), current.c_str(), editor->getCaretPosition(), &newText, &start, &end);
    if (newText) {
        const juce::String s = juce::String::fromUTF8(newText);
        sysmem_freeptr(newText);
        // Only a real change sets programmaticChange, so the change notice that setText sends is
        // consumed in textEditorTextChanged instead of completing again.
        if (s != editor->getText()) {
            programmaticChange = true;
            result = editor->getCaretPosition();
            editor->setText(s, true);
        }
    }
    const int s0 = selectWhole ? static_cast<int>(start) : sel.getStart();
    editor->setHighlightedRegion({s0, std::max<int>(s0, static_cast<int>(end))});
    return result;
}

// Names replace the name token; argument and attribute choices go through the "@" replacement.
void AutoCompletionComponent::autocomplete(const juce::String &name) {
    if (mode == 0) nameAutocomplete(name, false, false);
    else argumentsAttributesAutocomplete(name);
}

// Replaces the word after the last "@" with name and keeps everything from the next space on. For
// example, "metro @act 1" with "@active" becomes "metro @active 1", with the caret at 6 + 7 = 13.
// Without an "@", name is appended and the caret goes to the end.
void AutoCompletionComponent::argumentsAttributesAutocomplete(const juce::String &name) {
    const juce::String t = editor->getText();
    const int a = t.lastIndexOfChar('@');
    const juce::String before = a < 0 ? t : t.substring(0, a);
    juce::String rest;
    if (a >= 0) {
        const juce::String after = t.substring(a + 1);
        const int sp = after.indexOfChar(' ');
        rest = sp < 0 ? juce::String() : after.substring(sp);
    }
    programmaticChange = true;
    editor->setText(before + name + rest, true);
    editor->setCaretPosition(a >= 0 ? a + name.length() : editor->getTotalNumChars());
}

// Releases the argument and attribute arrays from the source and zeroes all counts, so those
// sections show no rows.
void AutoCompletionComponent::freeNameInfo() {
    if (argumentInfo) sysmem_freeptr(argumentInfo);
    if (attributeInfo) sysmem_freeptr(attributeInfo);
    argumentInfo = nullptr;
    attributeInfo = nullptr;
    argumentCount = attributeCount = 0;
    markedAttributeCount = 0;
}

// Asks the source for argument and attribute info once per object name. infoName caches the name,
// and removeListBox clears it so the next list asks again. A missing method or array leaves that
// count at 0.
void AutoCompletionComponent::getNameInfo(const juce::String &name) {
    if (name == infoName) return;
    freeNameInfo();
    t_symbol *s = gensym(name.toRawUTF8());
    if (method m = zgetfn(source, completion_names().getargumentinfo))
        completion_fn_of<void (*)(t_object *, t_symbol *, long *, t_ac_argument **)>(m)(source, s, &argumentCount, &argumentInfo);
    if (method m = zgetfn(source, completion_names().getattributeinfo))
        completion_fn_of<void (*)(t_object *, t_symbol *, long *, t_ac_attribute **)>(m)(source, s, &attributeCount,
                                                                               &attributeInfo);
    if (!argumentInfo) argumentCount = 0;
    if (!attributeInfo) attributeCount = 0;
    infoName = name;
    // Decides whether the list shows in argument and attribute modes, and whether headers carry
    // the object name.
    hasNameInfo = argumentCount != 0 || attributeCount != 0;
}

// Marks the attributes whose names start with attributePrefix, ignoring case; an empty prefix
// marks them all. Only marked attributes get rows.
void AutoCompletionComponent::markAttributes() {
    markedAttributeCount = 0;
    const std::string prefix = attributePrefix.toStdString();
    for (long i = 0; i < attributeCount; ++i) {
        t_ac_attribute &a = attributeInfo[i];
        a.marked = a.name && strncasecmp(a.name->name, prefix.c_str(), prefix.size()) == 0;
        if (a.marked) ++markedAttributeCount;
    }
}

// Maps the nth attribute row to its entry by counting marked entries. With marks on 0, 3 and 4,
// row 1 gives entry 3. Past the last marked entry the result is null.
t_ac_attribute *AutoCompletionComponent::markedAttribute(int n) const {
    for (long i = 0; i < attributeCount; ++i)
        if (attributeInfo[i].marked && n-- == 0) return &attributeInfo[i];
    return nullptr;
}

// Argument mode lists every attribute, since the prefix is empty. Sections are opened or closed
// only on entering the mode, so the user's own opening and closing survive further typing.
void AutoCompletionComponent::argumentCompletion(const juce::String &text, int previous) {
    getNameInfo(upToFirstSpace(text));
    attributePrefix = {};
    markAttributes();
    updateListBox(text, hasNameInfo);
    if (previous != 1 && listBox) {
        listBox->setHeaderOpen(section_of(completion_names().arguments), true);
        listBox->setHeaderOpen(section_of(completion_names().attributes), false);
    }
}

// The prefix is the word after the last "@": "metro @int" gives "int".
void AutoCompletionComponent::attributeCompletion(const juce::String &text, int previous) {
    getNameInfo(upToFirstSpace(text));
    attributePrefix = upToFirstSpace(text.fromLastOccurrenceOf("@", false, false));
    markAttributes();
    updateListBox(text, hasNameInfo);
    if (previous != 2 && listBox) {
        listBox->setHeaderOpen(section_of(completion_names().arguments), false);
        listBox->setHeaderOpen(section_of(completion_names().attributes), true);
    }
}

// typedText changes only while the list is shown; nameAutocomplete and topWasSelected read it. In
// argument and attribute modes the list scrolls to the first section header.
void AutoCompletionComponent::updateListBox(const juce::String &text, bool show) {
    if (!show) {
        removeListBox();
        return;
    }
    showListBox();
    typedText = text;
    listBox->updateContent();
    listBox->repaint();
    if (mode != 0) listBox->scrollToSectionHeader(getSectionAtIndex(0));
    updateComponentBounds();
}

// The content and list are built on first need. setContentOwned hands the content to the window,
// so clearContentComponent in removeListBox deletes it, list included; that is why both raw
// pointers are reset there.
void AutoCompletionComponent::showListBox() {
    if (!listBox) {
        auto list = std::make_unique<HierarchicalListBox>(juce::String(), this);
        listBox = list.get();
        // The window owns its content, and the content the list.
        contentComp = new AutoCompletionContentComp(std::move(list), this, false);
        contentComp->setShowDescription(mode != 0);
        setContentOwned(contentComp, false);
        listBox->setWantsKeyboardFocus(false);
        listBox->setMouseClickGrabsKeyboardFocus(false);
        listBox->setRowHeight(20);
        listBox->getViewport()->setScrollBarsShown(true, false);
    }
    // The window is placed under the editor before it goes on the desktop. While it stays there,
    // later calls do not move it.
    if (!isOnDesktop()) {
        adjustWindowPosition();
        addToDesktop(getDesktopWindowStyleFlags());
        setAlwaysOnTop(true);
        setVisible(true);
    }
}

// Puts the window's top left at the editor's bottom left on screen, plus verticalOffset.
// editorHeight is saved for notifyTextChanged.
void AutoCompletionComponent::adjustWindowPosition() {
    const juce::Point<int> p = editor->getScreenPosition();
    editorHeight = editor->getHeight();
    setTopLeftPosition(p.x, p.y + editorHeight + static_cast<int>(verticalOffset));
}

// Uses the remembered size, or by default 350 wide and 20 pixels per row for 7 to 10 rows: 3 rows
// give 140, 15 rows give 200.
void AutoCompletionComponent::updateComponentBounds() {
    if (!contentComp) return;
    int w = windowHSize, h = windowVSize;
    if (!w && !h) {
        w = 350;
        const int rows = listBox ? listBox->getNumRows() : 0;
        h = 20 * std::clamp(rows, 7, 10);
    }
    // The border adds the room for the "Done" button.
    const juce::BorderSize<int> b = getContentComponentBorder();
    // setSize calls resized, which would record this size as the user's. Restoring the two values
    // keeps the default tracking the row count.
    const int keepH = windowHSize, keepV = windowVSize;
    setSize(w + b.getLeftAndRight(), h + b.getTopAndBottom());
    windowHSize = keepH;
    windowVSize = keepV;
}

// Takes the window off the desktop, deletes the content and list, and drops the cached name info.
// The queries are kept, and showListBox can bring the window back.
void AutoCompletionComponent::removeListBox() {
    hasNameInfo = false;
    infoName = {};
    if (contentComp) {
        clearContentComponent();
        contentComp = nullptr;
        listBox = nullptr;
    }
    if (isOnDesktop()) removeFromDesktop();
    setVisible(false);
}

// Accepts a filled tail by moving the caret to the end of the selection. Does nothing unless a
// completion is marked as selected.
void AutoCompletionComponent::jumpToEnd() {
    if (!completionSelected) return;
    const juce::Range<int> sel = editor->getHighlightedRegion();
    if (!sel.isEmpty()) editor->setCaretPosition(sel.getEnd());
}

// ---- keys and changes

void AutoCompletionComponent::notifyKeyPressed(const juce::KeyPress &key) {
    // The editor hands each key here before it changes the text. Escape closes the list. Up and
    // Down, with Shift+Down going up, move the selection and apply the new row at once. Tab and
    // Return accept a fill. Left and Right are ignored. Any other typed character without Command
    // completes without filling.
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey) {
        removeListBox();
    } else if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey) {
        deleting = true;
    } else if (code == juce::KeyPress::upKey) {
        if (listBox) {
            listBox->selectPrevious();
            actOnSelectedRow();
        }
    } else if (code == juce::KeyPress::downKey) {
        if (listBox) {
            if (key.getModifiers().isShiftDown()) listBox->selectPrevious();
            else listBox->selectNext();
            actOnSelectedRow();
        }
    } else if (code == juce::KeyPress::tabKey || code == juce::KeyPress::returnKey) {
        jumpToEnd();
    } else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) {
    } else if (!key.getModifiers().isCommandDown() && key.getTextCharacter() != 0) {
        tryToComplete(false);
    }
}

// Applies the selected row unless it is a header or lies outside every section. In name mode the
// text is then counted as holding a completion, so Tab, Return or Space accept it.
void AutoCompletionComponent::actOnSelectedRow() {
    if (!listBox) return;
    const int row = listBox->getSelectedRow();
    t_hlb_section section = nullptr;
    int r = -1;
    bool header = false;
    listBox->rowToSectionAndRow(row, &section, &r, &header);
    if (!section || header || r < 0) return;
    if (mode == 0) completionSelected = true;
    rowAction(section, r);
}

// In name mode the row's name goes into the text, and the source's "getdescription" supplies the
// description. Attribute rows are inserted and described; argument rows are only described.
void AutoCompletionComponent::rowAction(t_hlb_section section, int row) {
    t_symbol *s = sym_of(section);
    if (mode == 0) {
        const _ACQuery &q = s == completion_names().text_completion ? nameMatches : descriptionMatches;
        if (row < 0 || row >= q.count) return;
        nameAutocomplete(juce::String::fromUTF8(q.names[row]->name), false, false);
        char *text = nullptr;
        if (method m = zgetfn(source, completion_names().getdescription))
            completion_fn_of<void (*)(t_object *, t_symbol *, t_symbol *, char **)>(m)(source, q.names[row],
                                                                             q.roles ? q.roles[row] : nullptr, &text);
        if (text) {
            showDescription(juce::String::fromUTF8(text));
            sysmem_freeptr(text);
        }
    } else if (s == completion_names().attributes) {
        // Rows map through markedAttribute because only marked attributes are listed.
        if (t_ac_attribute *a = markedAttribute(row)) {
            autocomplete("@" + juce::String::fromUTF8(a->name->name));
            showDescription(a->description ? juce::String::fromUTF8(a->description) : juce::String());
        }
    } else if (s == completion_names().arguments && row < argumentCount) {
        const t_ac_argument &a = argumentInfo[row];
        showDescription(a.description ? juce::String::fromUTF8(a.description) : juce::String());
    }
}

juce::String AutoCompletionComponent::getDescriptionText() const {
    // Empty when the pane is hidden or no content exists.
    return contentComp && contentComp->showDescription ? contentComp->descriptionText : juce::String();
}

void AutoCompletionComponent::showDescription(const juce::String &text) {
    if (contentComp) contentComp->setDescriptionText(text);
}

void AutoCompletionComponent::textEditorTextChanged(juce::TextEditor &) {
    // A marked change, from a fill or a replacement, is consumed once and skipped. Any other
    // change clears the selection and the description, then completes, filling unless the change
    // was a deletion.
    if (programmaticChange) {
        programmaticChange = false;
    } else {
        if (listBox) listBox->deselectAllRows();
        showDescription({});
        const juce::Range<int> sel = editor->getHighlightedRegion();
        // When a deletion leaves a filled selection in place, the one character before the caret
        // is selected instead: with the caret at 4, the selection becomes 3 to 4.
        if (completionSelected && deleting && !sel.isEmpty() && editor->getCaretPosition() > 0) {
            const int c = editor->getCaretPosition() - 1;
            editor->setHighlightedRegion({c, c + 1});
        }
        tryToComplete(!deleting);
        deleting = false;
    }
    // The completion flag lapses once the editor has no selection, after which jumpToEnd does
    // nothing.
    if (completionSelected && editor->getHighlightedRegion().isEmpty()) completionSelected = false;
}

void AutoCompletionComponent::notifyTextChanged() {
    // Moves the window when the editor's height has changed, so it stays just below the box.
    if (isOnDesktop() && editor->getHeight() != editorHeight) adjustWindowPosition();
}

bool AutoCompletionComponent::handleSpaceBar() {
    // Space accepts the filled tail only when the preference is on; either way the fill no longer
    // counts as selected. The result is always false.
    if (spaceAcceptsCompletion) jumpToEnd();
    completionSelected = false;
    return false;
}

// ---- the list model

int AutoCompletionComponent::getNumSections() {
    // In name mode a "message" source gets only the text completion section; other sources also
    // get descriptions and tags. Argument and attribute modes always have two sections.
    if (mode != 0) return 2;
    return object_classname(source) == completion_names().message ? 1 : 2;
}

t_hlb_section AutoCompletionComponent::getSectionAtIndex(int i) {
    if (mode != 0) return section_of(i == 0 ? completion_names().arguments : completion_names().attributes);
    return section_of(i == 0 ? completion_names().text_completion : completion_names().descriptions_tags);
}

// Sections not named here are reported as open.
bool AutoCompletionComponent::isSectionOpen(t_hlb_section section) {
    t_symbol *s = sym_of(section);
    if (s == completion_names().text_completion) return textCompletionOpen;
    if (s == completion_names().descriptions_tags) return descriptionsTagsOpen;
    if (s == completion_names().arguments) return argumentsOpen;
    if (s == completion_names().attributes) return attributesOpen;
    return true;
}

void AutoCompletionComponent::sectionSetOpen(t_hlb_section section, bool open) {
    t_symbol *s = sym_of(section);
    if (s == completion_names().text_completion) textCompletionOpen = open;
    else if (s == completion_names().descriptions_tags) descriptionsTagsOpen = open;
    else if (s == completion_names().arguments) argumentsOpen = open;
    else if (s == completion_names().attributes) attributesOpen = open;
}

bool AutoCompletionComponent::getSectionHeaderShowItemCount(t_hlb_section section) {
    t_symbol *s = sym_of(section);
    // Name-mode headers show an item count. Argument and attribute headers put their count in the
    // name instead (see getSectionHeaderName).
    return s != completion_names().arguments && s != completion_names().attributes;
}

int AutoCompletionComponent::getSectionDefaultShowingItemCount(t_hlb_section section) {
    // Name sections start by showing 5 items; argument and attribute sections get 0.
    return getSectionHeaderShowItemCount(section) ? 5 : 0;
}

void AutoCompletionComponent::selectedRowsChangedInSection(t_hlb_section section, int row) {
    // A user's selection in name mode applies the row at once. Selections made by autofill are
    // ignored, so they do not fill the text again.
    if (programmaticSelection) return;
    if (mode == 0 && section && row >= 0) rowAction(section, row);
    if (listBox) listBox->scrollToEnsureRowIsOnscreen(listBox->getSelectedRow());
}

int AutoCompletionComponent::getNumRowsForSection(t_hlb_section section) {
    t_symbol *s = sym_of(section);
    if (s == completion_names().arguments) return static_cast<int>(argumentCount);
    // Counts only marked attributes, so typing after "@" shrinks this section.
    if (s == completion_names().attributes) return markedAttributeCount;
    if (s == completion_names().text_completion) return static_cast<int>(nameMatches.count);
    if (s == completion_names().descriptions_tags) return static_cast<int>(descriptionMatches.count);
    return 0;
}

juce::String AutoCompletionComponent::getSectionHeaderName(t_hlb_section section) {
    t_symbol *s = sym_of(section);
    if (s == completion_names().text_completion) return completion_tr("Text Completion");
    if (s == completion_names().name_matches) return completion_tr("Name Matches");
    if (s == completion_names().descriptions_tags) return completion_tr("Descriptions and Tags");
    // An info name "metro" with 3 arguments gives "metro Arguments (3)". A zero count adds no
    // number, and only "Arguments" or "Attributes" is translated.
    juce::String name = hasNameInfo ? infoName + " " : juce::String();
    const bool args = s == completion_names().arguments;
    name += completion_tr(args ? "Arguments" : "Attributes");
    const long n = args ? argumentCount : attributeCount;
    if (n) name += " (" + juce::String(static_cast<juce::int64>(n)) + ")";
    return name;
}

void AutoCompletionComponent::topWasSelected() {
    // programmaticChange is cleared, so restoring the typed text is handled like typing and
    // completes again.
    programmaticChange = false;
    editor->setText(typedText, true);
}

juce::Colour AutoCompletionComponent::getSectionItemTextColour(t_hlb_section, int, bool) {
    return named_colour("toolbar_enabled_off", juce::Colours::black);
}

// Selected rows get the selection colour. Other rows are striped by their absolute row in the
// whole list, not by their row within the section, so the stripes run on across headers.
juce::Colour AutoCompletionComponent::getSectionItemBackgroundColour(t_hlb_section section, int row, bool selected) {
    if (selected) return named_colour("inspector_selectedrow", juce::Colours::lightblue);
    int absolute = row;
    if (listBox) listBox->sectionAndRowToRow(section, row, &absolute);
    return (absolute % 2) ? named_colour("inspector_background", juce::Colours::white)
                          : named_colour("refbar_stripe2", juce::Colour(0xfff0f0f0));
}

// In name mode the text is the name, with detail "- digest" and an icon from the source's
// "getnametextandicon". An argument shows "(type)" or "(type, required)". An attribute shows
// "@name" with its type.
void AutoCompletionComponent::getSectionItem(t_hlb_section section, int row, juce::Image &icon, juce::Image *,
                                             juce::String &text, juce::String &detail) {
    t_symbol *s = sym_of(section);
    icon = juce::Image();
    text = detail = {};
    if (mode == 0) {
        const _ACQuery &q = s == completion_names().text_completion ? nameMatches : descriptionMatches;
        if (row < 0 || row >= q.count) return;
        text = juce::String::fromUTF8(q.names[row]->name);
        char *digest = nullptr;
        t_jsurface *surface = nullptr;
        if (method m = zgetfn(source, completion_names().getnametextandicon))
            completion_fn_of<void (*)(t_object *, t_symbol *, t_symbol *, char **, t_jsurface **)>(m)(
                source, q.names[row], q.roles ? q.roles[row] : nullptr, &digest, &surface);
        if (digest) {
            detail = "- " + juce::String::fromUTF8(digest);
            sysmem_freeptr(digest);
        }
        // The source hands over one reference; a copy outlives it, whatever
        // memory the surface draws into.
        if (surface) {
            icon = jgraphics_image_from_surface(surface).createCopy();
            jgraphics_surface_destroy(surface);
        }
    } else if (s == completion_names().arguments) {
        if (row < 0 || row >= argumentCount) return;
        const t_ac_argument &a = argumentInfo[row];
        text = a.name ? juce::String::fromUTF8(a.name->name) : juce::String();
        if (a.type && *a.type)
            detail = a.optional ? "(" + juce::String::fromUTF8(a.type) + ")"
                                : "(" + juce::String::fromUTF8(a.type) + ", " + completion_tr("required") + ")";
    } else if (t_ac_attribute *a = markedAttribute(row)) {
        text = "@" + juce::String::fromUTF8(a->name->name);
        if (a->type && *a->type) {
            const juce::String type = juce::String::fromUTF8(a->type);
            // A size of 2 or more gives a plural count: size 3 with type "float" gives "(3
            // floats)". The digest is appended unless it is empty or "TEXT_HERE".
            detail = "(" + (a->size >= 2 ? juce::String(static_cast<juce::int64>(a->size)) + " " + type + "s" : type) + ")";
            if (a->digest && *a->digest && std::strcmp(a->digest, "TEXT_HERE") != 0)
                detail += " - " + juce::String::fromUTF8(a->digest);
        }
    }
}

// A click applies the row in any mode.
void AutoCompletionComponent::sectionItemClicked(t_hlb_section section, int row, const juce::MouseEvent &) {
    rowAction(section, row);
}

void AutoCompletionComponent::sectionItemDoubleClicked(t_hlb_section section, int row, const juce::MouseEvent &) {
    // A double click in name mode applies the row, closes the list and accepts the fill; in other
    // modes it does nothing.
    if (mode != 0) return;
    rowAction(section, row);
    removeListBox();
    jumpToEnd();
}

bool AutoCompletionComponent::paintSectionHeader(t_hlb_section section, juce::Graphics &g, int width, int height,
                                                 bool open) {
    // Draws a vertical gradient between two lightened or darkened named colours, a one-pixel line
    // along the top, and a triangle at x 7 to 15, pointing down when the section is open and right
    // when it is closed. The name is drawn from x 23. The result is always true.
    const juce::Colour top = named_colour("refbar_stripe2", juce::Colour(0xff808080)).brighter(0.075f);
    const juce::Colour bottom = named_colour("inspector_background", juce::Colour(0xff606060)).darker(0.075f);
    g.setGradientFill(juce::ColourGradient(top, 0, 0, bottom, 0, static_cast<float>(height), false));
    g.fillRect(0, 0, width, height);
    g.setColour(named_colour("refbar_headerline", juce::Colours::grey));
    g.fillRect(0, 0, width, 1);
    juce::Path tri;
    const float cy = height * 0.5f;
    if (open) tri.addTriangle(7, cy - 3, 15, cy - 3, 11, cy + 3);
    else tri.addTriangle(8, cy - 4, 8, cy + 4, 14, cy);
    g.setColour(juce::Colours::white);
    g.fillPath(tri);
    g.setFont(getSectionHeaderFont(section));
    g.drawText(getSectionHeaderName(section), 23, 0, std::max(0, width - 28), height,
               juce::Justification::centredLeft, true);
    return true;
}

void AutoCompletionComponent::paintBackground(juce::Graphics &g, int x, int y, int w, int h) {
    // Fills the given area with the inspector background colour.
    g.setColour(named_colour("inspector_background", juce::Colours::white));
    g.fillRect(x, y, w, h);
}
