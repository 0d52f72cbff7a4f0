/*
 * The world and layers of a canvas and its box and cord components.
 * Main thread only.
 */
#include "patcherview/canvas_layers.h"

#include "patcherview/boxcomponent.h"
#include "patcherview/patchlinecomponent.h"

namespace {

template <typename T> void eraseLastOf(std::vector<T *> &v, T *c) {
    for (size_t i = v.size(); i-- > 0;)
        if (v[i] == c) {
            v.erase(v.begin() + static_cast<long>(i));
            return;
        }
}

template <typename Map> auto find(const Map &m, t_object *o) -> decltype(m.begin()->second.get()) {
    auto it = m.find(o);
    return it == m.end() ? nullptr : it->second.get();
}

} // namespace

CanvasLayers::CanvasLayers(PatcherComponent &canvas) : worldComponent(std::make_unique<PatcherWorldComponent>()) {
    for (auto &l : layers) l = std::make_unique<PatcherLayerComponent>(&canvas);
    worldComponent->setInterceptsMouseClicks(false, true);
    for (auto &l : layers) {
        l->setInterceptsMouseClicks(false, true);
        worldComponent->addAndMakeVisible(l.get());
    }
    // Cords are found by the canvas itself, never by the library's search.
    layers[Cords]->setInterceptsMouseClicks(false, false);
}

CanvasLayers::~CanvasLayers() {
    deleteComponents();
    for (auto &l : layers) l.reset();
}

BoxComponent *CanvasLayers::boxFor(t_object *box) const { return find(boxTable, box); }

PatchlineComponent *CanvasLayers::lineFor(t_object *line) const { return find(lineTable, line); }

BoxComponent *CanvasLayers::addBox(t_object *box, std::unique_ptr<BoxComponent> b) {
    BoxComponent *raw = b.get();
    boxTable[box] = std::move(b);
    boxOrder.push_back(raw);
    return raw;
}

PatchlineComponent *CanvasLayers::addLine(t_object *line, std::unique_ptr<PatchlineComponent> l) {
    PatchlineComponent *raw = l.get();
    lineTable[line] = std::move(l);
    lineOrder.push_back(raw);
    return raw;
}

std::unique_ptr<BoxComponent> CanvasLayers::removeBox(t_object *box) {
    auto it = boxTable.find(box);
    if (it == boxTable.end()) return nullptr;
    std::unique_ptr<BoxComponent> b = std::move(it->second);
    boxTable.erase(it);
    eraseLastOf(boxOrder, b.get());
    return b;
}

std::unique_ptr<PatchlineComponent> CanvasLayers::removeLine(t_object *line) {
    auto it = lineTable.find(line);
    if (it == lineTable.end()) return nullptr;
    std::unique_ptr<PatchlineComponent> l = std::move(it->second);
    lineTable.erase(it);
    eraseLastOf(lineOrder, l.get());
    return l;
}

void CanvasLayers::deleteComponents() {
    // Newest first, as they would be freed one by one.
    // A component filed under another object than its own (none should be)
    // still goes, with the tables.
    while (!lineOrder.empty())
        if (!removeLine(lineOrder.back()->getObject())) lineOrder.pop_back();
    lineTable.clear();
    while (!boxOrder.empty())
        if (!removeBox(boxOrder.back()->box)) boxOrder.pop_back();
    boxTable.clear();
}

void CanvasLayers::deleteOverlayLayers() {
    for (Layer l : {Editing, PatchingOverlay, PresentationOverlay}) layers[l].reset();
}
