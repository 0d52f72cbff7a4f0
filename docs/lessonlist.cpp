/*
 * The lower part of the lesson browser: the "lessonlist" box (a list of the
 * browser's filtered lessons, one 100-pixel row each, that starts the
 * lesson clicked), the bubble shown beside a level square, and the
 * "lessontopicmenu" box, the menu of topics that filters the list.
 *
 * Invariants:
 * - A box's component pointer is a safe pointer to the component of the
 *   newest view; the view owns the component and may delete it at any time.
 * - The list reads its rows from the box at every paint: nothing about a
 *   lesson is kept between paints, so a harvest that frees lessons leaves
 *   nothing stale behind (the browser refreshes the list after one).
 * - The topic menu's items are the box's (a view's combo box is rebuilt
 *   from them); activename is the text of the last item chosen, or empty.
 *
 * Main thread only.
 */
#include "docs/lessonlist.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/datetime.h"
#include "kivo/jboxmess.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jpatcher.h"
#include "kivo/jsvg_juce.h"
#include "prefs/translation.h"
#include "ui/jcolor_internal.h"

namespace kivo_docs_lessonlist {

using kivo::obex::as_method;

// Shorthand for gensym. The comparisons in this file, such as msg == S("attr_modified") and an
// item against activename, compare symbol pointers and so rely on gensym giving one symbol per
// text.
t_symbol *S(const char *s) { return gensym(s); }

// Looks up a named colour through jcolor_named, passing the given fallback along with the name.
juce::Colour named(const char *name, t_jrgba fallback) { return juce_color_from_jrgba(jcolor_named(name, fallback)); }

juce::Font systemfont(float size, bool bold) {
    return juce::Font(juce::String::fromUTF8(systemfontname()), size, bold ? juce::Font::bold : juce::Font::plain);
}

// A null symbol gives an empty string. This lets getItem convert outputs that getitem left unset.
juce::String utf8(t_symbol *s) { return s ? juce::String::fromUTF8(s->name) : juce::String(); }

// ---- the "lessonlist" box

struct t_lessonlist {
    t_jbox b;
    // This holder is created in lessonlist_new and deleted in lessonlist_free. The SafePointer
    // inside it turns null when the view deletes the component, so every use goes through
    // list_component.
    juce::Component::SafePointer<LessonListComponent> *component; // owned holder; the view owns the component
    t_object *browser;                                            // the lesson browser; borrowed
};

t_class *s_list_class = nullptr;

// Returns null when the holder is missing or the view has already deleted the component. Callers
// then do nothing.
LessonListComponent *list_component(t_lessonlist *x) { return x->component ? x->component->getComponent() : nullptr; }

// Returns null unless the arguments carry a dictionary. Both pointers are nulled before jbox_new,
// so a free that runs on a box whose jbox_new failed deletes only a null holder.
void *lessonlist_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    auto *x = static_cast<t_lessonlist *>(object_alloc(s_list_class));
    if (!x)
        return nullptr;
    x->component = nullptr;
    x->browser = nullptr;
    if (jbox_new(&x->b, 0x43, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->component = new juce::Component::SafePointer<LessonListComponent>();
    // Attributes saved in the dictionary, such as browser, are applied once the holder exists and
    // before jbox_ready.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// Deletes only the holder; the component itself stays with the view that owns it.
void lessonlist_free(t_lessonlist *x) {
    jbox_free(&x->b);
    delete x->component;
    x->component = nullptr;
}

// When this box's own patching_rect changes, the component is laid out again: resized stretches
// the list box over it. Every notification is then passed on to jbox_notify.
t_kivo_err lessonlist_notify(t_lessonlist *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (msg == S("attr_modified") && sender == x && data) {
        auto *name = static_cast<t_symbol *>(object_method(data, S("getname")));
        if (name == S("patching_rect"))
            if (LessonListComponent *c = list_component(x))
                c->resized();
    }
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Each new view gets a fresh component, and the holder is pointed at it. From then on refresh and
// repaintrow reach only the newest view's list.
void lessonlist_newpatcherview(t_lessonlist *x, t_object *view) {
    juce::Component *canvas = nullptr;
    object_method(view, S("getcomponent"), &canvas);
    auto *c = new LessonListComponent(&x->b.b_ob);
    c->setVisible(true);
    *x->component = c;
    object_method(view, S("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) {
        // The view did not take it (no canvas): nobody else would free it.
        *x->component = nullptr;
        delete c;
    }
}

// Handler for the view messages that need no work here: patcherview_vis, patcherview_invis and
// freepatcherview.
void lessonlist_nothing(t_lessonlist *, t_object *) {}

// Called after the browser's filter or lessons change. With no live component it does nothing;
// otherwise updateList clears the selection, refetches the row count and scrolls back to the first
// row.
void lessonlist_refresh(t_lessonlist *x) {
    if (LessonListComponent *c = list_component(x))
        c->updateList();
}

void lessonlist_repaintrow(t_lessonlist *x, long row) {
    if (LessonListComponent *c = list_component(x))
        c->repaintRow(static_cast<int>(row));
}

// Null when no browser is set. Otherwise it is whatever lessonbrowser_filteredat returns for that
// row of the filtered list.
t_lesson *lessonlist_lessonat(t_lessonlist *x, long row) {
    return x->browser ? lessonbrowser_filteredat(x->browser, row) : nullptr;
}

// The two trailing arguments (pointer position) are ignored, so a click anywhere in a row opens
// it. Rows with no lesson and remote lessons are not opened.
void lessonlist_itemclicked(t_lessonlist *x, long row, long, long) {
    t_lesson *l = lessonlist_lessonat(x, row);
    if (l && !l->remote)
        lesson_show(l);
}

// A null out-pointer is ignored. Without a browser the list has 0 rows.
void lessonlist_getitemcount(t_lessonlist *x, long *count) {
    if (count)
        *count = x->browser ? lessonbrowser_filteredcount(x->browser) : 0;
}

// Every output is optional. Only state is set when the row has no lesson; the rest are then left
// as the caller preset them. getItem presets title to null and reads a null title as "no row",
// since a real lesson always yields a title, at worst the empty symbol.
void lessonlist_getitem(t_lessonlist *x, long row, t_jsurface **image, t_symbol **title, t_symbol **description,
                        t_symbol **statetext, t_symbol **date, long *state, long *isnew) {
    if (state)
        *state = 0;
    t_lesson *l = lessonlist_lessonat(x, row);
    if (!l)
        return;
    if (image)
        *image = lessonbrowser_getimage(l);
    if (title)
        *title = l->title ? l->title : S("");
    if (description) {
        const char *d = l->description ? l->description->name : "";
        // An estimated time is added to the description through sprintf_tr. For example, "Basics"
        // with 15 gives "Basics (15 minutes)" when the format is left untranslated. A time of 0
        // leaves the description bare.
        if (l->estimated_time) {
            char buf[500];
            sprintf_tr(buf, sizeof buf, "%s (%ld minutes)", d, static_cast<long>(l->estimated_time));
            *description = S(buf);
        } else {
            *description = S(d);
        }
    }
    t_datetime found{};
    long st = 0;
    // lesson_status fills the state and, when it returns nonzero, the date. Without a date the
    // date output is the empty symbol, which the painter treats as "no date".
    const long dated = lesson_status(l, &found, &st);
    if (date) {
        char buf[512] = "";
        if (dated)
            sysdateformat_formatdatetime(&found, 0, nullptr, buf, sizeof buf);
        *date = S(buf);
    }
    if (statetext)
        *statetext = S(lesson_statetext(st));
    if (state)
        *state = st;
    if (isnew)
        *isnew = l->isnew;
}

// ---- the topic menu box

class TopicMenuComponent;

struct t_topicmenu {
    t_jbox b;
    juce::Component::SafePointer<TopicMenuComponent> *component; // owned holder
    std::vector<t_symbol *> *items;                              // owned
    // Set by lessontopicmenu_choose and exposed as the "activename" symbol attribute. rebuild
    // reads it to choose which item is shown.
    t_symbol *activename;
};

t_class *s_menu_class = nullptr;

// A combo box that shows the box's items and tells the box what is chosen.
class TopicMenuComponent : public juce::ComboBox {
public:
    // rebuild runs before onChange is assigned, so filling the box at construction reports
    // nothing. After that, every selection the user makes passes its zero-based index to
    // lessontopicmenu_choose, which rejects -1 (no selection).
    explicit TopicMenuComponent(t_topicmenu *box) : box(box) {
        setColour(juce::ComboBox::backgroundColourId, named("lessonbrowser_menu_background", {0.3, 0.3, 0.3, 1}));
        setColour(juce::ComboBox::textColourId, juce::Colours::white);
        setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
        setColour(juce::ComboBox::arrowColourId, juce::Colours::white);
        rebuild();
        onChange = [this] {
            if (!updating)
                lessontopicmenu_choose(&this->box->b.b_ob, getSelectedItemIndex());
        };
    }

    // The items again, with the active one shown (the first when none is).
    void rebuild() {
        // updating keeps onChange from reporting a choice while the items are being replaced.
        updating = true;
        clear(juce::dontSendNotification);
        int shown = -1;
        for (size_t i = 0; i < box->items->size(); ++i) {
            // JUCE ComboBox item IDs must be nonzero, so item i gets ID i + 1, while indices stay
            // zero-based.
            addItem(utf8((*box->items)[i]), static_cast<int>(i) + 1);
            if ((*box->items)[i] == box->activename)
                shown = static_cast<int>(i);
        }
        // When no item matches activename, the first is shown but activename is left unchanged.
        // For example, with activename "" and items {"All", "Audio"}, "All" is shown and the
        // attribute stays "". With duplicate names, the last match wins.
        if (shown < 0 && !box->items->empty())
            shown = 0;
        if (shown >= 0)
            setSelectedItemIndex(shown, juce::dontSendNotification);
        updating = false;
    }

private:
    t_topicmenu *box; // borrowed: the box outlives its components
    bool updating = false;
};

// Null when there is no holder or the view has deleted the combo box.
TopicMenuComponent *menu_component(t_topicmenu *x) { return x->component ? x->component->getComponent() : nullptr; }

// Same construction order as the list box. items exists before the dictionary is processed, so a
// saved activename can be applied at once.
void *topicmenu_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    auto *x = static_cast<t_topicmenu *>(object_alloc(s_menu_class));
    if (!x)
        return nullptr;
    x->component = nullptr;
    x->items = nullptr;
    x->activename = S("");
    if (jbox_new(&x->b, 0x43, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->component = new juce::Component::SafePointer<TopicMenuComponent>();
    x->items = new std::vector<t_symbol *>();
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void topicmenu_free(t_topicmenu *x) {
    jbox_free(&x->b);
    delete x->component;
    delete x->items;
    x->component = nullptr;
    x->items = nullptr;
}

// Unlike the list box, it asks the view for no canvas. The combo box is deleted at once if the
// view did not parent it.
void topicmenu_newpatcherview(t_topicmenu *x, t_object *view) {
    auto *c = new TopicMenuComponent(x);
    c->setVisible(true);
    *x->component = c;
    object_method(view, S("setcontainedcomponent"), &x->b.b_ob, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) {
        *x->component = nullptr;
        delete c;
    }
}

void topicmenu_nothing(t_topicmenu *, t_object *) {}

// activename is kept. When the same names are appended again, rebuild shows the earlier choice
// once its item returns.
void topicmenu_clear(t_topicmenu *x) {
    x->items->clear();
    if (TopicMenuComponent *c = menu_component(x))
        c->rebuild();
}

// An append with no words is ignored. Each append rebuilds the whole combo box, so filling n items
// rebuilds it n times.
void topicmenu_append(t_topicmenu *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1)
        return;
    // The words of the message make one item, as typed.
    char *text = nullptr;
    long size = 0;
    // atom_gettext allocates the text, which is freed below once it has been made a symbol.
    atom_gettext(argc, argv, &size, &text, 0);
    x->items->push_back(S(text ? text : ""));
    if (text)
        sysmem_freeptr(text);
    if (TopicMenuComponent *c = menu_component(x))
        c->rebuild();
}

// The menu reacts to no notification itself and passes each one straight to jbox_notify.
t_kivo_err topicmenu_notify(t_topicmenu *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// ---- the lessons' look

void draw_badge(juce::Graphics &g) {
    juce::Drawable *d = jsvg_load_drawable(S("novel.svg"), nullptr);
    if (!d)
        return;
    DrawableRemapper remapper(d);
    remapper.setMapColor(juce::Colours::black, juce::Colours::red);
    std::unique_ptr<juce::Drawable> red(remapper.copyAndRemap());
    if (red)
        red->drawWithin(g, juce::Rectangle<float>(9, 8, 25, 25), juce::RectanglePlacement::centred, 1.0f);
}

// ---- registration and what the tests call

#pragma GCC visibility push(default)
extern "C" {

// The class name is checked before the cast, so any other object, or null, is ignored, as is an
// index outside the items. Example: with items {"All", "Audio"}, index 1 sets activename to
// "Audio", then "modified" is sent with no data. The combo box is not rebuilt, because it already
// shows that item.
void lessontopicmenu_choose(t_object *menu, long index) {
    if (!menu || object_classname(menu) != S("lessontopicmenu"))
        return;
    auto *x = reinterpret_cast<t_topicmenu *>(menu);
    if (index < 0 || static_cast<size_t>(index) >= x->items->size())
        return;
    x->activename = (*x->items)[static_cast<size_t>(index)];
    object_notify(menu, S("modified"), nullptr);
}

// 0 for null or for an object of any other class.
long lessontopicmenu_count(t_object *menu) {
    if (!menu || object_classname(menu) != S("lessontopicmenu"))
        return 0;
    return static_cast<long>(reinterpret_cast<t_topicmenu *>(menu)->items->size());
}

// Returns at once once the list class exists, so later calls register nothing. If the list class
// cannot be made, the menu class is not made either.
void lessonlist_initclass(void) {
    if (s_list_class)
        return;
    t_class *c = class_new("lessonlist", as_method(lessonlist_new), as_method(lessonlist_free),
                           static_cast<long>(sizeof(t_lessonlist)), nullptr, AT_GIMME, 0);
    if (!c)
        return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_FLAG_FONTATTR);
    // The AT_CANT methods take raw C arguments from object_method, as LessonList passes them,
    // rather than typed messages.
    class_addmethod(c, as_method(lessonlist_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(lessonlist_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(lessonlist_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(lessonlist_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(lessonlist_nothing), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(lessonlist_refresh), "refresh", 0);
    class_addmethod(c, as_method(lessonlist_repaintrow), "repaintrow", AT_CANT, 0);
    class_addmethod(c, as_method(lessonlist_itemclicked), "itemclicked", AT_CANT, 0);
    class_addmethod(c, as_method(lessonlist_getitemcount), "getitemcount", AT_CANT, 0);
    class_addmethod(c, as_method(lessonlist_getitem), "getitem", AT_CANT, 0);
    // A new list box is 100 by 100 pixels unless its dictionary says otherwise.
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 100. 100.");
    // The browser pointer is stored as an "object" attribute at its field's offset, so saving and
    // loading can set it. If the attribute is refused, it is freed here.
    t_object *a = attr_offset_new("browser", S("object"), 0, nullptr, nullptr,
                                  static_cast<long>(offsetof(t_lessonlist, browser)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE)
        object_free(a);
    class_register(S("box"), c);
    s_list_class = c;

    t_class *m = class_new("lessontopicmenu", as_method(topicmenu_new), as_method(topicmenu_free),
                           static_cast<long>(sizeof(t_topicmenu)), nullptr, AT_GIMME, 0);
    if (!m)
        return;
    m->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(m, 0);
    class_addmethod(m, as_method(topicmenu_notify), "notify", AT_CANT, 0);
    class_addmethod(m, as_method(topicmenu_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(m, as_method(topicmenu_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(m, as_method(topicmenu_nothing), "patcherview_invis", AT_CANT, 0);
    class_addmethod(m, as_method(topicmenu_nothing), "freepatcherview", AT_CANT, 0);
    class_addmethod(m, as_method(topicmenu_clear), "clear", 0);
    class_addmethod(m, as_method(topicmenu_append), "append", AT_GIMME, 0);
    // A new topic menu is 150 by 20 pixels by default.
    class_attr_addattr_parse(m, "patching_rect", "default", S("float64"), 0, "0. 0. 150. 20.");
    t_object *an = attr_offset_new("activename", S("symbol"), 0, nullptr, nullptr,
                                   static_cast<long>(offsetof(t_topicmenu, activename)));
    if (an && class_addattr(m, an) != KIVO_ERR_NONE)
        object_free(an);
    class_register(S("box"), m);
    s_menu_class = m;
}

} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_docs_lessonlist

// ---- LessonList

LessonList::LessonList(t_object *box, LessonListComponent *component) : box(box), component(component) {}

LessonList::~LessonList() = default;

// Asks the box each time instead of caching, so the count follows the browser's filtered list. The
// long count is narrowed to int.
int LessonList::getNumRows() {
    long count = 0;
    object_method(box, kivo_docs_lessonlist::S("getitemcount"), &count);
    return static_cast<int>(count);
}

// The row travels as a pointer-sized integer because object_method passes its arguments as
// pointers. title starts null so that a row without a lesson returns false.
bool LessonList::getItem(int row, Item &out) {
    t_jsurface *image = nullptr;
    t_symbol *title = nullptr, *description = nullptr, *statetext = nullptr, *date = nullptr;
    long state = 0, isnew = 0;
    object_method(box, kivo_docs_lessonlist::S("getitem"), reinterpret_cast<void *>(static_cast<intptr_t>(row)), &image,
                  &title, &description, &statetext, &date, &state, &isnew);
    if (!title)
        return false;
    out.image = image ? jgraphics_image_from_surface(image) : juce::Image();
    out.title = kivo_docs_lessonlist::utf8(title);
    out.description = kivo_docs_lessonlist::utf8(description);
    out.statetext = kivo_docs_lessonlist::utf8(statetext);
    out.date = kivo_docs_lessonlist::utf8(date);
    out.state = state;
    out.isnew = isnew;
    return true;
}

// The width is recorded for handleMouse's button test. The stripe is filled before the lesson is
// fetched, so rows with no lesson still alternate: even rows take the row2 colour. Layout for a
// width of 600: the title spans x0 to 460, the description and status span 17 to 460, and the
// image fills 470 to 600.
void LessonList::paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool) {
    rowwidth = width;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    g.setColour(row % 2 == 0 ? kivo_docs_lessonlist::named("lessonbrowser_row2_background", {0.22, 0.22, 0.22, 1})
                             : kivo_docs_lessonlist::named("lessonbrowser_row1_background", {0.26, 0.26, 0.26, 1}));
    g.fillRect(0.0f, 0.0f, w, h);
    Item item;
    if (!getItem(row, item))
        return;
    const juce::Font plain = kivo_docs_lessonlist::systemfont(12, false),
                     bold = kivo_docs_lessonlist::systemfont(12, true);
    // New lessons push the title 20 pixels right to make room for the badge.
    const float x0 = item.isnew ? 37.0f : 17.0f;
    if (item.isnew)
        kivo_docs_lessonlist::draw_badge(g);

    g.setColour(juce::Colours::white);
    g.setFont(bold);
    g.drawFittedText(item.title, juce::Rectangle<float>(x0, 10, w - 140 - x0, 20).toNearestInt(),
                     juce::Justification::centredLeft, 1, 1.0f);
    g.setFont(plain);
    g.drawFittedText(item.description, juce::Rectangle<float>(17, 30, w - 157, 40).toNearestInt(),
                     juce::Justification::centredLeft, 3, 1.0f);

    t_jrgba sc{};
    lesson_colorforstate(item.state, &sc);
    juce::AttributedString status;
    status.setJustification(juce::Justification::centredLeft);
    status.setWordWrap(juce::AttributedString::none);
    // The state text takes lesson_colorforstate's colour; states 0 and 4 are drawn plain, others
    // bold. The transparent two-space run only separates it from the date.
    status.append(item.statetext, item.state == 0 || item.state == 4 ? plain : bold, juce_color_from_jrgba(sc));
    if (item.date.isNotEmpty()) {
        status.append("  ", plain, juce::Colours::transparentBlack);
        status.append(item.date, plain, juce::Colours::white);
    }
    status.draw(g, juce::Rectangle<float>(17, 70, w - 157, 20));

    if (item.image.isValid())
        g.drawImage(item.image, juce::Rectangle<float>(w - 130, 0, 130, h), juce::RectanglePlacement::centred);

    // The round button is drawn only on the hovered row and never while the lesson downloads. It
    // is brighter when the pointer is over it. overbutton comes from lessonlist_overbutton with
    // rowwidth, so moving this circle means checking that test too.
    if (row == hoverrow && item.state != LESSON_DOWNLOADING) {
        const float cx = w - 65;
        const juce::Rectangle<float> circle(cx - 22, 25, 45, 45);
        g.setColour(juce::Colours::white.withAlpha(overbutton ? 0.9f : 0.64f));
        g.fillEllipse(circle);
        g.setColour(juce::Colours::darkgrey);
        g.drawEllipse(circle, 5.0f);
        juce::Path triangle;
        // A downward triangle marks a lesson not yet downloaded; otherwise it points right.
        if (item.state == LESSON_NOTDOWNLOADED)
            triangle.addTriangle(cx - 12, 42, cx, 58, cx + 12, 42);
        else
            triangle.addTriangle(cx - 5, 38, cx + 12, 48, cx - 5, 58);
        g.fillPath(triangle);
    }
}

// Returns whether hover row, press or button-hover changed, so callers repaint only on a change.
bool LessonList::setMouseInsideRow(int row, bool down, bool over) {
    const bool changed = row != hoverrow || down != pressed || over != overbutton;
    hoverrow = row;
    pressed = down;
    overbutton = over;
    return changed;
}

// Relies on mouseUp having just refreshed hoverrow. Releasing outside the rows, or below the last
// one, leaves it at -1 and opens nothing.
void LessonList::handleMouseUp(juce::Point<int> position) {
    if (hoverrow == -1)
        return;
    object_method(box, kivo_docs_lessonlist::S("itemclicked"),
                  reinterpret_cast<void *>(static_cast<intptr_t>(hoverrow)),
                  reinterpret_cast<void *>(static_cast<intptr_t>(position.x)),
                  reinterpret_cast<void *>(static_cast<intptr_t>(position.y)));
}

// ---- LessonListComponent

LessonListComponent::LessonListComponent(t_object *box) : box(box) {
    // The model is made before the list box, which receives it as its model.
    model = std::make_unique<LessonList>(box, this);
    listbox = std::make_unique<juce::ListBox>(juce::String(), model.get());
    listbox->setRowHeight(100);
    listbox->setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(*listbox);
    // Listening with children included also brings the events of the list box's rows and viewport,
    // so hover tracking works across them.
    listbox->addMouseListener(this, true);
}

// Stops listening and detaches the model before the members are destroyed, so the list box cannot
// call into a model that is going away, whatever order they are destroyed in.
LessonListComponent::~LessonListComponent() {
    listbox->removeMouseListener(this);
    listbox->setModel(nullptr);
}

void LessonListComponent::resized() { listbox->setBounds(getLocalBounds()); }

void LessonListComponent::updateList() {
    listbox->deselectAllRows();
    listbox->updateContent();
    listbox->scrollToEnsureRowIsOnscreen(0);
    listbox->repaint();
}

void LessonListComponent::repaintRow(int row) { listbox->repaintRow(row); }

// Events are converted to list-box coordinates because they may come from its children. A pointer
// outside the list box, or over the empty area below the last row, clears the hover.
void LessonListComponent::handleMouse(const juce::MouseEvent &event, bool down) {
    const juce::MouseEvent e = event.getEventRelativeTo(listbox.get());
    const juce::Point<int> p = e.getPosition();
    if (!listbox->getLocalBounds().contains(p)) {
        if (model->setMouseInsideRow(-1, false, false))
            listbox->repaint();
        return;
    }
    const int row = listbox->getRowContainingPosition(p.x, p.y);
    if (row >= 0 && row < model->getNumRows()) {
        const juce::Rectangle<int> r = listbox->getRowPosition(row, true);
        const int dx = p.x - r.getX(), dy = p.y - r.getY();
        // The button test is relative to the row's top-left corner. For example, a pointer at y =
        // 330 over row 3 (top at 300) gives dy = 30.
        const bool over = lessonlist_overbutton(model->rowwidth, dx, dy) != 0;
        if (model->setMouseInsideRow(row, down, over))
            listbox->repaint();
    } else if (model->hoverrow != -1) {
        model->setMouseInsideRow(-1, false, false);
        listbox->repaint();
    }
}

void LessonListComponent::mouseMove(const juce::MouseEvent &e) { handleMouse(e, false); }
void LessonListComponent::mouseEnter(const juce::MouseEvent &e) { handleMouse(e, false); }
void LessonListComponent::mouseExit(const juce::MouseEvent &e) { handleMouse(e, false); }
void LessonListComponent::mouseDown(const juce::MouseEvent &e) { handleMouse(e, true); }

// Hover is updated with the button released first; only then is the click sent for the row under
// the pointer.
void LessonListComponent::mouseUp(const juce::MouseEvent &e) {
    handleMouse(e, false);
    model->handleMouseUp(e.getEventRelativeTo(listbox.get()).getPosition());
}

// ---- LessonBubble

LessonBubble::LessonBubble(t_lesson *lesson) : lesson(lesson) {
    // These colours are set on the default LookAndFeel, so they apply to every bubble that uses
    // it, not only this one. The bubble may only open below its target.
    auto &lf = juce::LookAndFeel::getDefaultLookAndFeel();
    lf.setColour(juce::BubbleComponent::backgroundColourId,
                 kivo_docs_lessonlist::named("toolbar_background_active", {0.15, 0.15, 0.15, 1}));
    lf.setColour(juce::BubbleComponent::outlineColourId,
                 kivo_docs_lessonlist::named("toolbar_enabled_off", {0.5, 0.5, 0.5, 1}));
    setAllowedPlacement(juce::BubbleComponent::below);
}

LessonBubble::~LessonBubble() { stopTimer(); }

// Width is the bold 13-point title's width plus 15, but at least 130. A title measuring 200 gives
// 215; one measuring 80 gives 130. Titles are cut to 255 bytes, the same cut paintContent makes,
// so measuring and drawing agree.
void LessonBubble::getContentSize(int &width, int &height) {
    char title[256];
    std::snprintf(title, sizeof title, "%s", lesson && lesson->title ? lesson->title->name : "");
    const int text =
        juce::roundToInt(kivo_docs_lessonlist::systemfont(13, true).getStringWidthFloat(juce::String::fromUTF8(title)));
    width = std::max(text + 15, 130);
    height = 78;
}

// Draws three lines: the state in its colour at y 3, the title at 20, and the minutes at 45 only
// when an estimated time is set. A bubble without a lesson draws nothing.
void LessonBubble::paintContent(juce::Graphics &g, int width, int) {
    if (!lesson)
        return;
    long state = 0;
    lesson_status(lesson, nullptr, &state);
    t_jrgba sc{};
    lesson_colorforstate(state, &sc);
    const float w = static_cast<float>(width) - 3;
    g.setColour(juce_color_from_jrgba(sc));
    g.setFont(kivo_docs_lessonlist::systemfont(12, false));
    g.drawText(juce::String::fromUTF8(lesson_statetext(state)), juce::Rectangle<float>(5, 3, w, 15),
               juce::Justification::centredLeft, true);
    char title[256];
    std::snprintf(title, sizeof title, "%s", lesson->title ? lesson->title->name : "");
    g.setColour(juce::Colours::white);
    g.setFont(kivo_docs_lessonlist::systemfont(13, true));
    g.drawText(juce::String::fromUTF8(title), juce::Rectangle<float>(5, 20, w, 18), juce::Justification::centredLeft,
               true);
    if (lesson->estimated_time) {
        char minutes[128];
        sprintf_tr(minutes, sizeof minutes, "%ld minutes", static_cast<long>(lesson->estimated_time));
        g.setColour(kivo_docs_lessonlist::named("patcherbrowser_results_textcolor", {0.7, 0.7, 0.7, 1}));
        g.setFont(kivo_docs_lessonlist::systemfont(12, false));
        g.drawText(juce::String::fromUTF8(minutes), juce::Rectangle<float>(5, 45, w, 15),
                   juce::Justification::centredLeft, true);
    }
}

// The timer is stopped before hiding, so the bubble hides once per start; the destructor also
// stops it so it cannot fire afterwards.
void LessonBubble::timerCallback() {
    stopTimer();
    setVisible(false);
}
