/*
 * The colour cell editor and its proxy object "colorcomponentproxy": see
 * celleditors.h.
 *
 * A click opens the colour popup on a hidden colour well made for the
 * purpose in the patcher of the view; the proxy is attached to both and
 * turns their notifications into the cell's changes. Once the popup has
 * hidden ("popuphiding") the well has done its work and is deleted, on
 * the next turn of the message loop because the well is still notifying
 * its clients then: a well left behind would pile up with every opening
 * and be saved with the user's patcher.
 */
#include "windows/celleditors.h"

#include <algorithm>

#include "graphics/jfill_internal.h"
#include "kernel/classhelp.h"
#include "kivo/atom.h"
#include "kivo/attr.h"
#include "kivo/datetime.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/newobject.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "patcherview/dataviewcomponent.h"

namespace {

using kivo::classhelp::as_method;

// Edits one colour cell of a data view through a popup. A click creates a hidden colorwell in the
// view's patcher and a "colorpopup" on top of it, and attaches a proxy object of class
// "colorcomponentproxy" to both; the proxy passes their notifications to the cell. A plain colour
// goes to the owner as four float atoms, and a fill as a dictionary built from a fillspec. Each
// edit is wrapped in notifyBegin and notifyEnd, and changeOpen keeps those from nesting. After
// "popuphiding" the well is freed on a later turn of the message loop, and freeHiddenWell refuses
// to run while popup is still set.
t_class *s_cellproxy_class = nullptr;

// A nonzero result from jcolor_getcolor means the named colour was not found, so the fallback is
// returned.
juce::Colour color_interface_colour(const char *name, juce::Colour fallback) {
    t_jrgba c;
    if (jcolor_getcolor(gensym(name), &c, nullptr) != 0) return fallback;
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

t_jrgba color_to_jrgba(juce::Colour c) {
    return {c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
}

// cell is the ColorCustomComponent given to object_new. A hideTime of 0 means the popup has never
// hidden, so the 500 ms guard in popUpColourSelector does not apply.
void *cellproxy_new(ColorCustomComponent *cell) {
    auto *x = static_cast<t_colorcomponentproxy *>(object_alloc(s_cellproxy_class));
    if (!x) return nullptr;
    x->cell = cell;
    x->hideTime = 0;
    x->inTransaction = 0;
    x->popupFreed = 0;
    return x;
}

void cellproxy_free(t_colorcomponentproxy *) {}

// Once the destructor has cleared cell, every notification is ignored. inTransaction records that
// the well is between its begin and end, so a colorchange inside that span does not open and close
// a change of its own.
t_kivo_err cellproxy_notify(t_colorcomponentproxy *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    ColorCustomComponent *cell = x->cell;
    if (!cell || !msg) return 0;
    if (msg == gensym("colorchange")) {
        if (data) cell->handleGradientColorChange(static_cast<t_fillspec *>(data), x->inTransaction != 0);
    } else if (msg == gensym("colorwell_begintransaction")) {
        x->inTransaction = 1;
        cell->notifyBegin();
    } else if (msg == gensym("colorwell_endtransaction")) {
        cell->notifyEnd();
        x->inTransaction = 0;
    } else if (msg == gensym("popuphiding")) {
        // Closes any change still open, even if the well never sent its endtransaction.
        cell->notifyEnd();
        cell->popupOpen = false;
        cell->repaint();
        // popUpColourSelector ignores any opening that comes within 500 ms of this time.
        x->hideTime = static_cast<long>(systime_ms());
        cell->owner.clickScreen.reset();
        // The well is in the middle of telling its clients: it goes once
        // they have all heard.
        juce::Component::SafePointer<ColorCustomComponent> safe(cell);
        juce::MessageManager::callAsync([safe] {
            if (safe) safe->freeHiddenWell();
        });
    } else if (msg == gensym("free")) {
        // Clearing the pointer stops hidePopup and the destructor from freeing the object a second
        // time. popupFreed keeps clickinscreen from calling hidePopup.
        if (sender && sender == cell->popup) {
            cell->popup = nullptr;
            x->popupFreed = 1;
        } else if (sender && sender == cell->hiddenWell) {
            cell->hiddenWell = nullptr;
        }
    }
    return 0;
}

// A click elsewhere on screen closes the popup, unless the popup has already been freed.
void cellproxy_clickinscreen(t_colorcomponentproxy *x) {
    if (x->cell && !x->popupFreed) x->cell->hidePopup();
}

// The class is registered once, in the "nobox" namespace. Later calls return at once.
void cellproxy_initclass() {
    if (s_cellproxy_class) return;
    t_class *c = class_new("colorcomponentproxy", as_method(cellproxy_new), as_method(cellproxy_free),
                           static_cast<long>(sizeof(t_colorcomponentproxy)), nullptr, AT_CANT, 0);
    class_addmethod(c, as_method(cellproxy_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(cellproxy_clickinscreen), "clickinscreen", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    s_cellproxy_class = c;
}

} // namespace

// The fill starts as opaque white. The proxy is created with this cell as its argument.
ColorCustomComponent::ColorCustomComponent(DataViewComponent &o, long f, t_symbol *opts)
    : DataTableComponent(o, f, opts), colour(juce::Colours::white) {
    fill = t_fillspec{};
    fill.color = {1, 1, 1, 1};
    cellproxy_initclass();
    proxy = static_cast<t_colorcomponentproxy *>(object_new(gensym("nobox"), gensym("colorcomponentproxy"), this));
}

// The popup is freed first. The proxy's cell is cleared before the well is freed, so the well's
// "free" notification no longer reaches this dying object. The proxy itself is freed last.
ColorCustomComponent::~ColorCustomComponent() {
    deleteAllChildren();
    if (popup) {
        t_object *p = popup;
        popup = nullptr;
        object_free(p);
    }
    if (owner.popupCell == this) owner.popupCell = nullptr;
    // The owner's click screen is reset only when it belongs to this cell's proxy.
    if (proxy && owner.clickScreen && owner.clickScreen->owner == &proxy->ob) owner.clickScreen.reset();
    if (proxy) proxy->cell = nullptr;
    if (hiddenWell) {
        t_object *w = hiddenWell;
        hiddenWell = nullptr;
        if (proxy) object_detach_byptr(proxy, w);
        object_free(w);
    }
    if (proxy) object_free(proxy);
}

// count is passed in as the room for four atoms and comes back as the number actually read. Three
// values give an RGB colour with alpha 1, and four give RGBA. A single dictionary atom switches
// the cell to fill mode.
void ColorCustomComponent::setState() {
    t_atom values[4];
    long count = 4;
    owner.getSectionCellValues(section, row, column, &count, values);
    if (count >= 3) {
        colour = juce::Colour::fromFloatRGBA(static_cast<float>(atom_getfloat(values)),
                                             static_cast<float>(atom_getfloat(values + 1)),
                                             static_cast<float>(atom_getfloat(values + 2)),
                                             count >= 4 ? static_cast<float>(atom_getfloat(values + 3)) : 1.0f);
    } else if (count == 1 && atom_gettype(values) == AT_OBJ) {
        auto *d = static_cast<t_dictionary *>(atom_getobjclass(values, gensym("dictionary")));
        if (d) {
            fillspec_fromdictionary(d, &fill);
            isFill = true;
        }
    }
    updateWell();
}

// Does nothing until a well exists. popUpColourSelector calls it again after the well is made, so
// the popup opens on the cell's current value.
void ColorCustomComponent::updateWell() {
    if (!hiddenWell) return;
    if (isFill) {
        object_method(hiddenWell, gensym("set"), &fill, reinterpret_cast<void *>(1L), reinterpret_cast<void *>(1L));
    } else {
        t_jrgba c = color_to_jrgba(colour);
        object_attr_setcolor(hiddenWell, gensym("color"), &c);
    }
}

// The swatch is inset 4 px on the left and 3 px on top, is at most 100 px wide, and its corner
// radius is half its height. For a 200 x 20 cell, r = (4, 3, 100, 14) with a corner radius of 7.
void ColorCustomComponent::paint(juce::Graphics &g) {
    const float h = static_cast<float>(getHeight()) - 6.0f;
    const float w = std::min(static_cast<float>(getWidth()) - 8.0f, 100.0f);
    const juce::Rectangle<float> r(4.0f, 3.0f, w, h);
    const float corner = h * 0.5f;
    if (isFill) {
        juce::FillType type;
        jgraphics_filltype_from_fillspec(&fill, r.getX(), r.getY(), r.getWidth(), r.getHeight(), type);
        g.setFillType(type);
        g.fillRoundedRectangle(r, corner);
    } else if (!colour.isOpaque()) {
        // Over black and over white, split along the diagonal.
        const float cx = w * 0.5f + 4.0f, cy = h * 0.5f + 3.0f;
        // The gradient's two ends sit only 0.01·h and 0.01·w from the swatch's centre (cx, cy), so
        // the colour over black and the colour over white meet almost as a hard edge.
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.overlaidWith(colour), cx - 0.01f * h,
                                               cy - 0.01f * w, juce::Colours::white.overlaidWith(colour),
                                               cx + 0.01f * h, cy + 0.01f * w, false));
        g.fillRoundedRectangle(r, corner);
    } else {
        g.setColour(colour);
        g.fillRoundedRectangle(r, corner);
    }
    // Outline priority: a drag hovering over the cell comes first, then an open popup, then a thin
    // white edge.
    if (dragHover) {
        g.setColour(color_interface_colour("patcher_box_selection", juce::Colours::blue));
        g.drawRoundedRectangle(r, corner, 2.0f);
    } else if (popupOpen) {
        g.setColour(color_interface_colour("text_editingcolor", juce::Colours::orange));
        g.drawRoundedRectangle(r, corner, 2.0f);
    } else {
        g.setColour(juce::Colours::white);
        g.drawRoundedRectangle(r, corner, 1.0f);
    }
    DataTableComponent::paint(g);
}

juce::Image ColorCustomComponent::createColorBox() {
    // The drag image is a square as wide as the cell is tall, at least 1 px.
    const int side = std::max(getHeight(), 1);
    juce::Image img(juce::Image::ARGB, side, side, true);
    juce::Graphics g(img);
    g.fillAll(colour);
    g.setColour(juce::Colours::black);
    g.drawRect(0, 0, side, side, 1);
    return img;
}

void ColorCustomComponent::mouseDown(const juce::MouseEvent &) {
    if (owner.menuShowing) inputAttemptWhenModal();
}

void ColorCustomComponent::mouseDrag(const juce::MouseEvent &e) {
    // Only plain colours can be dragged, and only once per gesture. dragStarted is cleared in
    // mouseUp.
    if (isFill || dragStarted) return;
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (!container) return;
    juce::Image img = createColorBox();
    img.multiplyAllAlphas(0.9f);
    const char *text = jdrag_color_tostring(options, colour.getFloatRed(), colour.getFloatGreen(),
                                            colour.getFloatBlue(), colour.getFloatAlpha());
    // The negative mouse-down position keeps the image under the pointer at the spot where it was
    // grabbed.
    const juce::Point<int> offset = -e.getMouseDownPosition();
    dragStarted = true;
    container->startDragging(juce::String::fromUTF8(text), this, juce::ScaledImage(img), true, &offset, &e.source);
}

void ColorCustomComponent::mouseUp(const juce::MouseEvent &) {
    // A mouse up that ends a drag does not open the popup.
    if (dragStarted) {
        dragStarted = false;
        return;
    }
    if (owner.menuShowing) {
        inputAttemptWhenModal();
        return;
    }
    // notifyClicked may delete this cell, so the popup opens only if the cell is still alive
    // afterwards.
    juce::Component::SafePointer<ColorCustomComponent> self(this);
    notifyClicked();
    if (self) popUpColourSelector();
}

bool ColorCustomComponent::returnKeyPressed() {
    popUpColourSelector();
    return true;
}

void ColorCustomComponent::ownerClosing(bool) { hidePopup(); }

void ColorCustomComponent::popUpColourSelector() {
    if (!proxy || !isEnabled()) return;
    // A click within 500 ms of the popup hiding is ignored.
    if (proxy->hideTime != 0 && static_cast<long>(systime_ms()) - proxy->hideTime < 500) return;
    if (popup) return;
    t_object *patcher = owner.patcherViewObject ? patcherview_get_patcher(owner.patcherViewObject) : nullptr;
    if (!patcher) return;
    // A well left from an earlier opening (its popup never hid) goes first.
    if (hiddenWell) freeHiddenWell();
    // freeHiddenWell refuses while popup is set, so if a well is still there, no second one is
    // made.
    if (hiddenWell) return;
    // The well is hidden, sits off the canvas at (-100, -100), cannot be dragged, and is told
    // whether it edits a fill.
    t_object *well = newobject_sprintf(patcher,
                                       "@kivoclass colorwell @patching_rect -100 -100 10 10 @colorattrname %s "
                                       "@bgcolor 0 0 0 1 @preview default @captiontext %s @draggable 0 "
                                       "@dragrole color @isfillattr %ld @hidden 1",
                                       options->name[0] ? options->name : "\"\"", "\"\"", isFill ? 1L : 0L);
    if (!well) return;
    hiddenWell = well;
    // The proxy is attached before anything is sent to the well, so it hears every notification
    // the well sends.
    object_attach_byptr_register(proxy, well, gensym("nobox"));
    owner.addClickScreen(&proxy->ob);
    updateWell();
    t_object *p = static_cast<t_object *>(object_new(gensym("nobox"), gensym("colorpopup"), well,
                                                     reinterpret_cast<void *>(0L),
                                                     reinterpret_cast<void *>(isFill ? 8L : 0L)));
    // If the popup fails, popup is still null, so freeHiddenWell frees the new well at once.
    if (!p) {
        owner.clickScreen.reset();
        freeHiddenWell();
        return;
    }
    popup = p;
    object_attach_byptr_register(proxy, p, gensym("nobox"));
    const juce::Rectangle<int> bounds = getScreenBounds();
    t_rect anchor = {static_cast<double>(bounds.getX()), static_cast<double>(bounds.getY()),
                     static_cast<double>(bounds.getWidth()), static_cast<double>(bounds.getHeight())};
    object_method(p, gensym("show"), owner.patcherViewObject, owner.patcherViewObject, &anchor);
    // Resets the state that the previous opening's free and hide notifications may have changed.
    proxy->popupFreed = 0;
    owner.popupCell = this;
    changeOpen = false;
    popupOpen = true;
    repaint();
}

// Only the popup is freed here. The well is left for freeHiddenWell.
void ColorCustomComponent::hidePopup() {
    if (popup) {
        t_object *p = popup;
        popup = nullptr;
        object_free(p);
    }
    if (owner.popupCell == this) owner.popupCell = nullptr;
    owner.clickScreen.reset();
}

// Skips the well while a popup still uses it.
void ColorCustomComponent::freeHiddenWell() {
    if (!hiddenWell || popup) return;
    t_object *w = hiddenWell;
    hiddenWell = nullptr;
    if (proxy) object_detach_byptr(proxy, w);
    object_free(w);
}

// changeOpen ensures each notifyBeginChange is matched by exactly one notifyEndChange, whether a
// change comes from the popup, a drop or a transaction.
void ColorCustomComponent::notifyBegin() {
    if (changeOpen) return;
    owner.notifyBeginChange(section, row, column);
    changeOpen = true;
}

void ColorCustomComponent::notifyEnd() {
    if (!changeOpen) return;
    changeOpen = false;
    owner.notifyEndChange(section, row, column);
}

// The values go to the owner as four float atoms. The cell repaints only if it survived
// setSectionCellValues.
void ColorCustomComponent::handleColorChange(const t_jrgba &rgba) {
    t_atom a[4];
    atom_setfloat(a, rgba.red);
    atom_setfloat(a + 1, rgba.green);
    atom_setfloat(a + 2, rgba.blue);
    atom_setfloat(a + 3, rgba.alpha);
    juce::Component::SafePointer<ColorCustomComponent> self(this);
    owner.setSectionCellValues(section, row, column, 4, a);
    if (self) repaint();
}

// Inside a well transaction, the well's own begin and end bracket the change. Outside one, each
// change is bracketed here. In fill mode the fillspec is kept and sent on as a dictionary;
// otherwise only its colour is used.
void ColorCustomComponent::handleGradientColorChange(const t_fillspec *spec, bool inTransaction) {
    if (!spec) return;
    juce::Component::SafePointer<ColorCustomComponent> self(this);
    if (isFill) {
        fill = *spec;
        if (!inTransaction) notifyBegin();
        if (t_dictionary *d = dictionary_new()) {
            fillspec_setdictionary(&fill, d);
            t_atom a;
            atom_setobj(&a, d);
            // The client copies what it keeps: the dictionary is this call's.
            owner.setSectionCellValues(section, row, column, 1, &a);
            object_free(d);
        }
        if (self && !inTransaction) notifyEnd();
        if (self) repaint();
        return;
    }
    const t_jrgba c = spec->color;
    if (!inTransaction) notifyBegin();
    handleColorChange(c);
    if (self && !inTransaction) notifyEnd();
}

// A drag whose description cannot be parsed is refused. A drag with the attribute role or the
// color role is accepted.
bool ColorCustomComponent::isInterestedInDragSource(const SourceDetails &details) {
    t_jdrag *drag = jdrag_fromstring(details.description.toString().toRawUTF8());
    if (!drag) return false;
    jdrag_clearactions(drag);
    return jdrag_matchdragrole(drag, gensym("attribute"), 0) || jdrag_matchdragrole(drag, gensym("color"), 0);
}

void ColorCustomComponent::itemDragEnter(const SourceDetails &) {
    dragHover = true;
    repaint();
}

void ColorCustomComponent::itemDragExit(const SourceDetails &) {
    dragHover = false;
    repaint();
}

// A drop is applied only when it has the color role and not the attribute role. The colour is read
// from the dragged object's "color" attribute, and the atoms returned by that read are freed with
// sysmem_freeptr.
void ColorCustomComponent::itemDropped(const SourceDetails &details) {
    juce::Component::SafePointer<ColorCustomComponent> self(this);
    t_jdrag *drag = jdrag_fromstring(details.description.toString().toRawUTF8());
    if (drag && jdrag_matchdragrole(drag, gensym("color"), 0) && !jdrag_matchdragrole(drag, gensym("attribute"), 0)) {
        t_object *src = jdrag_getobject(drag, 0);
        long ac = 0;
        t_atom *av = nullptr;
        t_jrgba c;
        if (src && object_attr_getvalueof(src, gensym("color"), &ac, &av) == 0 && atoms_to_jrgba(ac, av, &c) == 0) {
            notifyBegin();
            if (self) handleColorChange(c);
            if (self) notifyEnd();
        }
        if (av) sysmem_freeptr(av);
    }
    // The hover outline is cleared only if handleColorChange did not delete the cell.
    if (!self) return;
    dragHover = false;
    repaint();
}
