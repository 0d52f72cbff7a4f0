/*
 * The drawing half of a box's text area (see textfieldcomponent.h); the
 * editing half is in textediting.cpp.
 */
#include "patcherview/textfieldcomponent.h"

#include "kivo/attr.h"
#include "kivo/jaccess.h"
#include "kivo/jgraphics_juce.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/eventguard.h"

namespace {

struct FieldNames {
    t_symbol *paint, *visible, *editonclick;
};
const FieldNames &field_names() {
    static const FieldNames n = {gensym("paint"), gensym("visible"), gensym("editonclick")};
    return n;
}

} // namespace

TextfieldComponent::TextfieldComponent(BoxComponent *owner, t_object *tf)
    : ZoomableComponent(owner->zoomController), boxComponent(owner), textfield(tf) {
    setInterceptsMouseClicks(false, false);
}

void TextfieldComponent::paint(juce::Graphics &g, const juce::AffineTransform &t) {
    kivo::pv::UiEventScope scope(kivo::pv::UiEvent::Paint);
    if (isEditing() || !textfield || !object_attr_getlong(textfield, field_names().visible)) return;
    t_object *view = boxComponent->patcherComponent->getView();
    // The component's size in canvas units, as the text field lays out.
    float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    if (t.getDeterminant() != 0) {
        const juce::AffineTransform inv = t.inverted();
        float x0 = 0, y0 = 0;
        inv.transformPoint(x0, y0);
        inv.transformPoint(w, h);
        w -= x0;
        h -= y0;
    }
    t_jgraphics *jg = jgraphics_create_internal(g, t, w, h);
    if (!jg) return;
    t_jgraphics *previous = patcherview_get_jgraphics(view);
    patcherview_set_jgraphics(view, jg);
    if (method m = zgetfn(textfield, field_names().paint))
        reinterpret_cast<void (*)(t_object *, t_object *)>(reinterpret_cast<void (*)()>(m))(textfield, view);
    patcherview_set_jgraphics(view, previous);
    jgraphics_destroy(jg);
}

void TextfieldComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height) {
    x = y = width = height = 0;
    juce::Component *parent = boxComponent ? boxComponent->getParentComponent() : nullptr;
    if (!parent || !textfield) return;
    double left = 0, top = 0, right = 0, bottom = 0;
    textfield_get_textmargins(textfield, &left, &top, &right, &bottom);
    // From the box's own canvas rectangle rather than its pixel bounds, so
    // that the text does not drift by a rounding at every zoom.
    double bx = 0, by = 0, bw = 0, bh = 0;
    boxComponent->getBoundsCanvasRelative(bx, by, bw, bh);
    x = bx + left + 7;
    y = by + top + 7;
    width = bw - (left + right + 14);
    height = bh - (top + bottom + 14);
}

void TextfieldComponent::updateMouseInterception() {
    const bool locked = boxComponent && boxComponent->patcherComponent->getLocked();
    const bool on = isEditing() || (locked && textfield && object_attr_getlong(textfield, field_names().editonclick));
    setInterceptsMouseClicks(on, on);
}
