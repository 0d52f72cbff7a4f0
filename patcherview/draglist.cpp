/*
 * The drag list and its list of rows (see draglist.h).
 *
 * A row's mouse, as its row component drives it:
 *
 *   idle --press, owner wants the click--> owner's press ("itemmousedown")
 *        --release--> "itemmouseup" --> idle
 *   idle --press, owner does not--> row selected, "itemclicked" or the
 *        contextual menu --> idle
 *   pressed --drag, owner wants it--> "itemdragged" on every movement
 *   pressed --drag of 5 px, owner does not--> a drag and drop of the row
 *        when the owner describes it ("getdragdescription")
 *
 * The stock tree view selects on press and offers no per-row hooks, so each
 * row has a component of its own that takes the mouse before the tree does.
 */
#include "patcherview/draglist.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics_juce.h"
#include "patcherview/patcherview_hooks.h"

using kivo::classhelp::as_method;

namespace {

// Null until draglist_initclass registers the class; draglist_new allocates from it, and a second
// draglist_initclass call sees it set and does nothing.
t_class *g_draglist_class = nullptr;

t_symbol *dl_sym(const char *s) { return gensym(s); }

// Passes a long as a pointer-sized word, the form object_method arguments take; answer_long reads
// such a word back.
void *dl_word(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

// An owner without the method answers null, which reads as 0 here.
long answer_long(void *r) { return static_cast<long>(reinterpret_cast<t_ptr_int>(r)); }

juce::Colour dl_colour(const t_jrgba &c) {
    return juce::Colour::fromFloatRGBA(static_cast<float>(std::clamp(c.red, 0.0, 1.0)),
                                       static_cast<float>(std::clamp(c.green, 0.0, 1.0)),
                                       static_cast<float>(std::clamp(c.blue, 0.0, 1.0)),
                                       static_cast<float>(std::clamp(c.alpha, 0.0, 1.0)));
}

// The files as symbol atoms.
std::vector<t_atom> file_atoms(const juce::StringArray &files) {
    // One symbol atom per file, in the order the UI library gave them.
    std::vector<t_atom> av(static_cast<size_t>(files.size()));
    for (int i = 0; i < files.size(); ++i) atom_setsym(&av[static_cast<size_t>(i)], gensym(files[i].toRawUTF8()));
    return av;
}

using PaintFn = void (*)(t_object *owner, t_object *view, long index, long indexInParent, double width,
                         double height);
using DropFilesFn = long (*)(t_object *owner, long index, long onItem, long count, t_atom *names);

// The row component: takes the row's mouse before the tree view does, and
// asks the row whether the owner handles presses and drags itself.
class PlaylistRowComponent : public juce::Component, public juce::TooltipClient {
public:
    // A click on a row leaves keyboard focus where it was, as the row never takes it.
    explicit PlaylistRowComponent(PlaylistItem &i) : item(i) {
        setWantsKeyboardFocus(false);
        setMouseClickGrabsKeyboardFocus(false);
    }

    // The owner may rebuild the rows from any call, which deletes this row
    // and its component: nothing of either is touched after a call once
    // the component is gone.
    void mouseDown(const juce::MouseEvent &e) override {
        // Becomes null if the owner's answer deletes this component, so each check after an owner
        // call stops before touching a member.
        SafePointer<Component> alive(this);
        // Both flags start over on every press.
        dragStarted = false;
        ownerPress = false;
        // Kept in a local: the member is written only once the component is known to be alive.
        const bool own = item.wantsMouseClick(e);
        if (!alive) return;
        ownerPress = own;
        if (own) {
            item.itemMouseDown(e);
            return;
        }
        // Selecting, with other rows deselected first, reaches the owner as "itemselected", which
        // may rebuild the rows; hence the check before itemClicked.
        item.setSelected(true, true);
        if (!alive) return;
        item.itemClicked(e);
    }
    void mouseUp(const juce::MouseEvent &e) override {
        // Only a press the owner took gets "itemmouseup"; a press that selected the row sends
        // nothing on release.
        const bool own = ownerPress;
        ownerPress = false;
        dragStarted = false;
        if (own) item.itemMouseUp(e);
    }
    void mouseDrag(const juce::MouseEvent &e) override {
        SafePointer<Component> alive(this);
        // The owner is asked on every movement; while it says yes, each movement goes to it as
        // "itemdragged" and no drag and drop starts.
        const bool own = item.wantsMouseDrag(e);
        if (!alive) return;
        if (own) {
            item.itemDrag(e);
            return;
        }
        // At most one drag per press, and only once the pointer counts as dragged and is at least
        // 5 px from the press: at 4 px this returns, at 5 px it goes on; popup-menu presses never
        // drag.
        if (dragStarted || e.mouseWasClicked() || e.getDistanceFromDragStart() < 5 || e.mods.isPopupMenu()) return;
        // Set before the owner is asked, so an owner that gives no description is not asked again
        // for the rest of this press.
        dragStarted = true;
        const juce::var description = item.getDragSourceDescription();
        if (!alive || description.toString().isEmpty()) return;
        // The nearest ancestor that runs drag and drop; without one, or while another drag is
        // running, no drag starts.
        auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
        if (!container || container->isDragAndDropActive()) return;
        // No drag image: the row stays where it is and the pointer carries
        // nothing but the description.
        container->startDragging(description, this, juce::ScaledImage(), true, nullptr, &e.source);
    }
    void mouseDoubleClick(const juce::MouseEvent &e) override { item.itemDoubleClicked(e); }
    // The base row wants every movement, so enter, move and exit each reach the owner unless a
    // subclass answers false.
    void mouseEnter(const juce::MouseEvent &e) override {
        if (item.wantsMouseMove(e)) item.itemMouseEnter(e);
    }
    void mouseMove(const juce::MouseEvent &e) override {
        if (item.wantsMouseMove(e)) item.itemMouseMove(e);
    }
    void mouseExit(const juce::MouseEvent &e) override {
        if (item.wantsMouseMove(e)) item.itemMouseExit(e);
    }
    // Answered by the owner through getTooltip.
    juce::String getTooltip() override { return item.getTooltip(); }

private:
    PlaylistItem &item;
    bool ownerPress = false, dragStarted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlaylistRowComponent)
};

} // namespace

// ---- the owner's count

long draglist_ownercount(t_object *owner) {
    // A null owner has no rows.
    if (!owner) return 0;
    // The owner's answer read as a long, then range-checked: 100001 or −3 give −1, 0 gives 0.
    const long n = answer_long(object_method(owner, dl_sym("getnumitems")));
    return n < 0 || n > kDragListMaxItems ? -1 : n;
}

// ---- DoubleHolderComponent

DoubleHolderComponent::DoubleHolderComponent(juce::Component *a, juce::Component *b) : first(a), second(b) {
    // Added hidden; the unique_ptr members delete both with the holder, and the caller picks which
    // one shows.
    if (first) addChildComponent(*first);
    if (second) addChildComponent(*second);
}

DoubleHolderComponent::~DoubleHolderComponent() = default;

void DoubleHolderComponent::resized() {
    // Both fill the holder; only visibility tells them apart.
    if (first) first->setBounds(getLocalBounds());
    if (second) second->setBounds(getLocalBounds());
}

// ---- PlaylistItem

PlaylistItem::PlaylistItem(PlaylistComponent &l, t_object *o, t_object *v, int i)
    : list(l), owner(o), view(v), index(i) {}

PlaylistItem::~PlaylistItem() = default;

// The list's row height rounded to whole pixels, half away from zero: 30.4 gives 30, 30.5 gives
// 31.
int PlaylistItem::getItemHeight() const { return static_cast<int>(std::lround(list.getRowHeight())); }

void PlaylistItem::paintItem(juce::Graphics &g, int width, int height) {
    // The root has no row to paint.
    if (index < 0) return;
    t_jgraphics *jg = jgraphics_create_internal(g, juce::AffineTransform(), width, height);
    if (!jg) return;
    // The view hands this graphics context to drawing calls only while the owner paints; it is
    // cleared again before the context is destroyed.
    if (view) patcherview_set_jgraphics(view, jg);
    if (owner) {
        // "paintitem" is called straight through its function pointer with the row's index, its
        // place in the parent and its size, not through object_method.
        if (method m = my_object_getmethod(owner, dl_sym("paintitem"))) {
            jgraphics_save(jg);
            // Clipped to the row with fresh paths before and after, so nothing the owner draws or
            // leaves unfinished spills past the row or into later drawing.
            jgraphics_rectangle(jg, 0, 0, width, height);
            jgraphics_clip(jg, 0, 0, width, height);
            jgraphics_new_path(jg);
            reinterpret_cast<PaintFn>(reinterpret_cast<void (*)()>(m))(owner, view, index, getIndexInParent(), width, height);
            jgraphics_new_path(jg);
            jgraphics_restore(jg);
        }
    }
    if (view) patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(jg);
    // Recorded even for an owner without "paintitem"; every mouse message passes it to the owner.
    paintedWidth = width;
}

std::unique_ptr<juce::Component> PlaylistItem::createItemComponent() {
    // The hidden root has no component; each row gets one that takes its mouse before the tree
    // view.
    if (index < 0) return nullptr;
    return std::make_unique<PlaylistRowComponent>(*this);
}

void PlaylistItem::tellOwner(const char *message, const juce::MouseEvent &e) {
    if (!owner) return;
    // Position, width and modifiers go as pointers to locals, valid only during the call.
    t_pt pt{e.position.x, e.position.y};
    long mods = kivo_modifiers_from_juce_modifier_keys(e.mods, 0);
    object_method(owner, dl_sym(message), dl_word(index), &pt, &paintedWidth, &mods);
}

bool PlaylistItem::askOwner(const char *message, const juce::MouseEvent &e) {
    if (!owner) return false;
    t_pt pt{e.position.x, e.position.y};
    long mods = kivo_modifiers_from_juce_modifier_keys(e.mods, 0);
    // Any non-null answer counts as yes.
    return object_method(owner, dl_sym(message), dl_word(index), &pt, &paintedWidth, &mods) != nullptr;
}

void PlaylistItem::itemClicked(const juce::MouseEvent &e) {
    if (!owner || index < 0) return;
    // A popup-menu click opens the owner's contextual menu instead of sending "itemclicked".
    if (kivo_modifiers_from_juce_modifier_keys(e.mods, 0) & ePopupMenu) {
        // Copies: the owner may rebuild the rows, and delete this one,
        // while it is asked or while the menu is up.
        t_object *const o = owner, *const v = view;
        const long i = index;
        juce::Point<int> at = e.getScreenPosition();
        if (e.eventComponent) at = e.eventComponent->localPointToGlobal(e.getPosition());
        t_symbol **texts = nullptr;
        long count = 0;
        // The owner gives its texts through the argument or as its answer; the argument wins when
        // set, and the count comes only through the argument.
        void *r = object_method(o, dl_sym("getcontextualmenu"), dl_word(i), &texts, &count);
        if (!texts && r) texts = static_cast<t_symbol **>(r);
        // With no texts, a count of 0 or less, no view or no popup hook, the click does nothing at
        // all.
        if (!texts || count <= 0 || !v || !g_patcherview_hooks.menu_proxy_popup) return;
        // The menu opens at the click (the row's screen place holds the
        // view's zoom and scroll) for the view's window: the view answers
        // "getwind" through an argument (itself when it has no window),
        // the menu asks for it as an answer.
        t_object *wind = nullptr;
        object_method(v, dl_sym("getwind"), &wind);
        // A view answering with itself has no window, and no menu opens.
        if (!wind || wind == v) return;
        const long chosen = g_patcherview_hooks.menu_proxy_popup(count, texts, wind, at.x, at.y);
        // −1 means the menu closed with no choice; any other entry goes back to the owner with the
        // copied row index.
        if (chosen != -1) object_method(o, dl_sym("contextualmenuresult"), dl_word(i), dl_word(chosen));
        return;
    }
    tellOwner("itemclicked", e);
}

void PlaylistItem::itemDrag(const juce::MouseEvent &e) { tellOwner("itemdragged", e); }
void PlaylistItem::itemMouseDown(const juce::MouseEvent &e) { tellOwner("itemmousedown", e); }
void PlaylistItem::itemMouseUp(const juce::MouseEvent &e) { tellOwner("itemmouseup", e); }
void PlaylistItem::itemMouseEnter(const juce::MouseEvent &e) { tellOwner("itemmouseenter", e); }
void PlaylistItem::itemMouseMove(const juce::MouseEvent &e) { tellOwner("itemmousemove", e); }
void PlaylistItem::itemMouseExit(const juce::MouseEvent &e) { tellOwner("itemmouseexit", e); }
bool PlaylistItem::wantsMouseClick(const juce::MouseEvent &e) { return askOwner("wantsmouseclick", e); }
bool PlaylistItem::wantsMouseDrag(const juce::MouseEvent &e) { return askOwner("wantsmousedrag", e); }
void PlaylistItem::itemDoubleClicked(const juce::MouseEvent &e) { tellOwner("itemdoubleclicked", e); }

void PlaylistItem::itemSelectionChanged(bool isNowSelected) {
    // A deselection reports 0 rather than the row's index.
    if (owner && index >= 0) object_method(owner, dl_sym("itemselected"), dl_word(isNowSelected ? index : 0));
}

juce::String PlaylistItem::getTooltip() {
    if (!owner || index < 0) return {};
    char *text = nullptr;
    // As with the menu texts, the text may come through the argument or as the answer, the
    // argument first.
    void *r = object_method(owner, dl_sym("getitemhint"), dl_word(index), &text);
    if (!text && r) text = static_cast<char *>(r);
    // The text stays the owner's.
    return text ? juce::String::fromUTF8(text) : juce::String();
}

juce::var PlaylistItem::getDragSourceDescription() {
    if (!owner || index < 0) return {};
    // The drag is the UI library's description string: the owner as its source, serialized; an
    // empty result means the row component starts no drag.
    t_jdrag *drag = jdrag_new();
    t_symbol *name = nullptr, *role = nullptr;
    // A null answer means the owner offers no drag for this row.
    if (!object_method(owner, dl_sym("getdragdescription"), dl_word(index), &name, &role)) return {};
    // The role, when given, is stored on the owner's "dragrole" attribute, and its name is set
    // before it is added as the source, an empty symbol when it gave none.
    if (role) object_attr_setsym(owner, dl_sym("dragrole"), role);
    object_method(owner, dl_sym("setname"), name ? name : gensym(""));
    if (!drag) return {};
    jdrag_addsource(drag, owner, nullptr);
    const char *text = jdrag_tostring(drag);
    return text ? juce::var(juce::String::fromUTF8(text)) : juce::var();
}

bool PlaylistItem::isInterestedInFileDrag(const juce::StringArray &files) {
    if (!owner) return false;
    // The root asks with index −1, for files over the gaps between rows.
    std::vector<t_atom> av = file_atoms(files);
    return object_method(owner, dl_sym("candropfiles"), dl_word(index), dl_word(static_cast<long>(av.size())),
                         av.data()) != nullptr;
}

void PlaylistItem::dropPlace(int insertIndex, long &onItem, long &at) const {
    // A drop on a row reports onItem 1 and that row's index; a drop on the root, between rows,
    // reports onItem 0 and the corrected insertion index.
    if (index >= 0) {
        onItem = 1;
        at = index;
    } else {
        onItem = 0;
        at = list.correctedInsertIndex(insertIndex);
    }
}

void PlaylistItem::filesDropped(const juce::StringArray &files, int insertIndex) {
    if (!owner) return;
    long onItem = 0, at = 0;
    dropPlace(insertIndex, onItem, at);
    std::vector<t_atom> av = file_atoms(files);
    // The owner may rebuild the rows itself, deleting this one.
    PlaylistComponent &l = list;
    t_object *const o = owner;
    long rebuild = 0;
    // "dropfiles" is called through its function pointer; a non-zero answer asks the list to
    // rebuild.
    if (method m = my_object_getmethod(o, dl_sym("dropfiles")))
        rebuild = reinterpret_cast<DropFilesFn>(reinterpret_cast<void (*)()>(m))(o, at, onItem,
                                                                                 static_cast<long>(av.size()), av.data());
    if (rebuild) l.rebuild();
}

bool PlaylistItem::isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails &details) {
    if (!owner) return false;
    // The description string is turned back into a drag; an unreadable one is refused.
    t_jdrag *drag = jdrag_fromstring(details.description.toString().toRawUTF8());
    if (!drag) return false;
    // Every row asks the same question, with both leading words 0.
    return object_method(owner, dl_sym("item_acceptsdrag"), dl_word(0), dl_word(0), drag) != nullptr;
}

void PlaylistItem::itemDropped(const juce::DragAndDropTarget::SourceDetails &details, int insertIndex) {
    if (!owner) return;
    t_jdrag *drag = jdrag_fromstring(details.description.toString().toRawUTF8());
    if (!drag) return;
    long onItem = 0, at = 0;
    dropPlace(insertIndex, onItem, at);
    PlaylistComponent &l = list; // the owner may delete this row
    // A non-zero answer rebuilds the list through the reference copied above, as this row may be
    // gone.
    if (object_method(owner, dl_sym("item_dragdrop"), dl_word(onItem), dl_word(at), drag)) l.rebuild();
}

// Index −1: the root paints nothing, has no component and reports drops as between rows.
PlaylistRootItem::PlaylistRootItem(PlaylistComponent &l, t_object *o, t_object *v) : PlaylistItem(l, o, v, -1) {}

// ---- PlaylistComponentMouseListener

void PlaylistComponentMouseListener::mouseUp(const juce::MouseEvent &e) {
    // Converted to the list's coordinates, for correctedInsertIndex.
    const juce::Point<int> p = e.getEventRelativeTo(&list).getPosition();
    lastUpX = p.x;
    lastUpY = p.y;
}

// ---- PlaylistComponent

PlaylistComponent::PlaylistComponent(t_object *v, t_draglist *dl, t_object *o)
    : view(v), draglist(dl), owner(o), listener(std::make_unique<PlaylistComponentMouseListener>(*this)) {
    if (owner) {
        t_jrgba c;
        // A 0 result means the attribute was read; otherwise the white background and light grey
        // lines stay.
        if (object_attr_getjrgba(owner, dl_sym("bgcolor"), &c) == 0) bgcolor = c;
        if (object_attr_getjrgba(owner, dl_sym("elementcolor"), &c) == 0) linecolor = c;
    }
    // The only read of the drag list here: the row height it holds when the list is made.
    if (draglist) rowHeight = draglist->itemheight;
    root = std::make_unique<PlaylistRootItem>(*this, owner, view);
    // Nested components included, so releases over the tree and its rows are recorded too.
    addMouseListener(listener.get(), true);
    setWantsKeyboardFocus(false);
}

PlaylistComponent::~PlaylistComponent() {
    // The tree is let go of before the root, and the root's rows are cleared last; the root's
    // unique_ptr then deletes the root.
    removeMouseListener(listener.get());
    // The tree lets go of the root before the root goes.
    if (tree) tree->setRootItem(nullptr);
    tree.reset();
    if (root) root->clearSubItems();
}

void PlaylistComponent::makeTree() {
    // A flat, single-selection list: no indent buttons, hidden root, every row open.
    tree = std::make_unique<juce::TreeView>();
    tree->setIndentSize(25);
    tree->setOpenCloseButtonsVisible(false);
    tree->setDefaultOpenness(true);
    tree->setRootItemVisible(false);
    tree->setMultiSelectEnabled(false);
    // The list paints its background and lines under the rows.
    tree->setColour(juce::TreeView::backgroundColourId, juce::Colours::transparentBlack);
    tree->setColour(juce::TreeView::oddItemsColourId, juce::Colours::transparentBlack);
    tree->setColour(juce::TreeView::evenItemsColourId, juce::Colours::transparentBlack);
    tree->setColour(juce::TreeView::dragAndDropIndicatorColourId, juce::Colours::orangered);
    tree->setWantsKeyboardFocus(false);
    tree->setRootItem(root.get());
    root->setOpen(true);
    addAndMakeVisible(*tree);
    tree->setBounds(getLocalBounds());
    // Fills the rows from the owner as soon as the tree exists.
    rebuild();
}

void PlaylistComponent::visibilityChanged() {
    // The tree is made the first time the list is visible; later changes of visibility leave it
    // alone.
    if (isVisible() && !tree) makeTree();
}

void PlaylistComponent::resized() {
    if (tree) tree->setBounds(getLocalBounds());
}

void PlaylistComponent::paint(juce::Graphics &g) {
    g.fillAll(dl_colour(bgcolor));
    const int bottom = g.getClipBounds().getBottom();
    g.setColour(dl_colour(linecolor));
    // Lines stand one row height apart, each at a whole pixel; a row height
    // under one pixel would never move on.
    const double step = std::max(rowHeight, 1.0);
    // With a row height of 30 and a clip bottom of 100, lines fall at 0, 30, 60 and 90; a height
    // of 0.4 steps by 1 instead.
    for (double y = 0; static_cast<int>(y) < bottom; y += step)
        g.fillRect(0, static_cast<int>(y), getWidth(), 1);
}

void PlaylistComponent::rebuild() {
    const long n = draglist_ownercount(owner);
    // An out-of-range count keeps the old rows rather than emptying the list.
    if (n < 0) return;
    // Deletes the old rows, and their components with them; row objects held from before are no
    // longer valid.
    root->clearSubItems();
    for (long i = 0; i < n; ++i) root->addSubItem(new PlaylistItem(*this, owner, view, static_cast<int>(i)));
    root->treeHasChanged();
}

void PlaylistComponent::setRowHeight(double h) {
    rowHeight = h;
    // The tree asks every row for its height again; the repaint moves the lines.
    if (root) root->treeHasChanged();
    repaint();
}

void PlaylistComponent::setBackgroundColour(const t_jrgba &c) {
    bgcolor = c;
    repaint();
}

long PlaylistComponent::correctedInsertIndex(int at) const {
    // A non-zero index passes unchanged; 0 can mean the top or the end, so the last release
    // decides.
    if (at != 0) return at;
    const long n = draglist_ownercount(owner);
    if (n <= 0) return 0;
    // With the list at y 10 and rows 30 high, a release at 40 is past 25 and gives the end, n; a
    // release at 20 gives 0.
    return listener->lastUpY > getY() + rowHeight / 2 ? n : 0;
}

PlaylistItem *PlaylistComponent::getRow(int i) const {
    // Null for a list without root or an index with no row.
    return dynamic_cast<PlaylistItem *>(root ? root->getSubItem(i) : nullptr);
}

int PlaylistComponent::getNumRows() const { return root ? root->getNumSubItems() : 0; }

// ---- the "draglist" object

namespace {

void *draglist_new(t_object *owner, long hasphotos) {
    // The object's memory is not built by a C++ constructor, so the SafePointer fields are
    // constructed in place below and destroyed by hand in draglist_free.
    auto *x = static_cast<t_draglist *>(object_alloc(g_draglist_class));
    if (!x) return nullptr;
    x->owner = owner;
    x->view = nullptr;
    // Stored as 0 or 1 whatever non-zero flag was passed.
    x->hasphotos = hasphotos ? 1 : 0;
    new (&x->listcomponent) juce::Component::SafePointer<PlaylistComponent>();
    new (&x->holder) juce::Component::SafePointer<DoubleHolderComponent>();
    new (&x->photogrid) juce::Component::SafePointer<PhotoGridComponent>();
    x->itemheight = 30;
    return x;
}

void draglist_free(t_draglist *x) {
    // The view keeps the components; they must not call back into a freed
    // drag list.
    if (PlaylistComponent *l = x->listcomponent.getComponent()) l->forgetDragList();
    x->listcomponent.~SafePointer();
    x->holder.~SafePointer();
    x->photogrid.~SafePointer();
}

// Owners are boxes; anything else has no box to redraw.
void redraw_owner(t_draglist *x) {
    // Any other owner is left alone.
    if (x->owner && class_is_box(object_class(x->owner))) jbox_redraw(reinterpret_cast<t_jbox *>(x->owner));
}

void draglist_newpatcherview(t_draglist *x, t_object *view) {
    if (!view) return;
    x->view = view;
    // Each call makes new components for the given view; earlier ones stay with the views that
    // hold them.
    auto *list = new PlaylistComponent(view, x, x->owner);
    list->setVisible(true);
    juce::Component *given = list;
    PhotoGridComponent *grid = nullptr;
    if (x->hasphotos) {
        grid = new PhotoGridComponent(x->owner, view);
        // With photos, the list starts visible and the grid hidden, both inside a holder that owns
        // them; the holder is what the view gets.
        grid->setVisible(false);
        auto *holder = new DoubleHolderComponent(list, grid);
        list->setVisible(true);
        x->holder = holder;
        given = holder;
    }
    x->listcomponent = list;
    x->photogrid = grid;
    // The view is offered the component, then asked what it holds: anything else means it kept
    // nothing.
    object_method(view, dl_sym("setcontainedcomponent"), x->owner, given);
    // A view that had no box to hold it leaves the component to nobody.
    juce::Component *held = nullptr;
    object_method(view, dl_sym("getcontainedcomponent"), x->owner, &held);
    if (held != given) {
        // Deleting the holder deletes the list and grid too, and the safe pointers just stored
        // turn null.
        delete given;
        x->view = nullptr;
    }
}

// Nothing to do: the view owns the components and deletes them.
void draglist_freepatcherview(t_draglist *, t_object *) {}

void draglist_size(t_draglist *x, double h) {
    // An unchanged height does nothing; a new one is stored even with no list, so a list made
    // later starts with it.
    if (h == x->itemheight) return;
    x->itemheight = h;
    if (PlaylistComponent *l = x->listcomponent.getComponent()) l->setRowHeight(h);
    redraw_owner(x);
}

void draglist_refresh(t_draglist *x) {
    // Both the list and the grid ask the owner again; either may be absent.
    if (PlaylistComponent *l = x->listcomponent.getComponent()) l->rebuild();
    if (PhotoGridComponent *g = x->photogrid.getComponent()) g->rebuild();
    redraw_owner(x);
}

void draglist_bgcolor(t_draglist *x, t_jrgba *c) {
    if (!c) return;
    // Only the list's background; a null colour is ignored.
    if (PlaylistComponent *l = x->listcomponent.getComponent()) l->setBackgroundColour(*c);
}

void draglist_showview(t_draglist *x, long grid) {
    // Only a drag list made with photos switches: non-zero shows the grid and hides the list, 0
    // the other way.
    if (!x->hasphotos) return;
    PlaylistComponent *l = x->listcomponent.getComponent();
    PhotoGridComponent *g = x->photogrid.getComponent();
    if (!l || !g) return;
    l->setVisible(grid == 0);
    g->setVisible(grid != 0);
}

} // namespace

void draglist_initclass(void) {
    // Registers once; a class that fails to be made leaves the global null.
    if (g_draglist_class) return;
    t_class *c = class_new("draglist", as_method(draglist_new), as_method(draglist_free), sizeof(t_draglist),
                           nullptr, AT_CANT, 0);
    if (!c) return;
    class_addmethod(c, as_method(draglist_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(draglist_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(draglist_size), "size", AT_FLOAT, 0);
    class_addmethod(c, as_method(draglist_refresh), "refresh", 0);
    class_addmethod(c, as_method(draglist_bgcolor), "bgcolor", AT_CANT, 0);
    class_addmethod(c, as_method(draglist_showview), "showview", AT_LONG, 0);
    // Registered in the "nobox" name space, so a drag list has no box of its own and is made by
    // its owner.
    class_register(dl_sym("nobox"), c);
    g_draglist_class = c;
}
