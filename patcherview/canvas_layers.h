/*
 * The world and layers of one canvas, and the box and cord components in
 * them, found by their objects.
 *
 *   world (65,536 pixels square unless the content needs more)
 *     backgroundBoxLayer, boxLayer, lineLayer, editingLayer,
 *     patchingOverlayLayer, presentationOverlayLayer (bottom to top)
 *
 * Invariants:
 *   - every box component is in the box table and the box order, and is a
 *     direct child of exactly one of the two box layers; every cord
 *     component is in the cord table and order and a child of lineLayer;
 *   - the order lists the components as they were made, the oldest first.
 *
 * Ownership: the canvas owns its layers; the layers own the world, the six
 * layer components and every box and cord component (the overlays put in
 * a layer are that layer's children and go with it).
 *
 * Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CANVAS_LAYERS_H
#define KIVO_PATCHERVIEW_CANVAS_LAYERS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>
#include <unordered_map>
#include <vector>

#include "kivo/object.h"

class BoxComponent;
class PatchlineComponent;
class PatcherComponent;

// A layer: no behaviour of its own; the overlays put in it are its children
// and go with it (box and cord components are taken out first).
class PatcherLayerComponent : public juce::Component {
public:
    explicit PatcherLayerComponent(PatcherComponent *canvas) : patcherComponent(canvas) {}
    ~PatcherLayerComponent() override { deleteAllChildren(); }
    PatcherComponent *const patcherComponent; // not owned

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherLayerComponent)
};

class PatcherWorldComponent : public juce::Component {
public:
    PatcherWorldComponent() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherWorldComponent)
};

class CanvasLayers {
public:
    explicit CanvasLayers(PatcherComponent &canvas);
    // Deletes the cords, then the boxes, then the layers and the world.
    ~CanvasLayers();

    PatcherWorldComponent *world() const { return worldComponent.get(); }
    PatcherLayerComponent *backgroundBoxLayer() const { return layers[Background].get(); }
    PatcherLayerComponent *boxLayer() const { return layers[Boxes].get(); }
    PatcherLayerComponent *lineLayer() const { return layers[Cords].get(); }
    PatcherLayerComponent *editingLayer() const { return layers[Editing].get(); }
    PatcherLayerComponent *patchingOverlayLayer() const { return layers[PatchingOverlay].get(); }
    PatcherLayerComponent *presentationOverlayLayer() const { return layers[PresentationOverlay].get(); }

    // The component of a box or cord of the patcher, or null.
    BoxComponent *boxFor(t_object *box) const;
    PatchlineComponent *lineFor(t_object *line) const;
    // Every box and cord component, the oldest first.
    const std::vector<BoxComponent *> &boxes() const { return boxOrder; }
    const std::vector<PatchlineComponent *> &lines() const { return lineOrder; }

    // Takes the component into the tables (the caller puts it in a layer).
    BoxComponent *addBox(t_object *box, std::unique_ptr<BoxComponent> b);
    PatchlineComponent *addLine(t_object *line, std::unique_ptr<PatchlineComponent> l);
    // Takes the component out of the tables and hands it back.
    std::unique_ptr<BoxComponent> removeBox(t_object *box);
    std::unique_ptr<PatchlineComponent> removeLine(t_object *line);
    // Deletes every cord component, then every box component.
    void deleteComponents();
    // Deletes the layers that hold no box or cord: the overlays go with them.
    void deleteOverlayLayers();

private:
    enum Layer { Background, Boxes, Cords, Editing, PatchingOverlay, PresentationOverlay, NumLayers };

    std::unique_ptr<PatcherWorldComponent> worldComponent;
    std::unique_ptr<PatcherLayerComponent> layers[NumLayers];
    std::unordered_map<t_object *, std::unique_ptr<BoxComponent>> boxTable;
    std::unordered_map<t_object *, std::unique_ptr<PatchlineComponent>> lineTable;
    std::vector<BoxComponent *> boxOrder;
    std::vector<PatchlineComponent *> lineOrder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CanvasLayers)
};

#endif
