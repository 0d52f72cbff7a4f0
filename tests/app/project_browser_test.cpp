// The project's browser interface, as a project view box uses it: the tree
// it reads, drops of files, drags between and into views, the item and
// header menus with what their entries do, the selection kept across a
// rebuild; and the sample model a box without a project shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/path_internal.h"
#include "kivo/jdrag.h"
#include "kivo/kivo.h"
#include "projects/project_internal.h"
#include "tests/support/kivo_test.h"

namespace unit_app_project_browser_test {

namespace fs = std::filesystem;
using kivo::test::PostCapture;

// Drives the project object's browser messages through object_method, the way a view box calls
// them, and checks the answers against real files written to a temporary folder per test process.
// The ProjectBrowser fixture creates a project named Song over that folder, registers files with
// add, and wraps each message in a helper that packs longs into pointer arguments with L and
// unpacks returned longs with R. FakeView and FakeDetails are registered nobox classes that take
// the place of the view and details boxes, logging what the project asks of them into g_viewcalls
// and g_shown. The SampleModel fixture builds a pv_fakedata object bound to a fake view and checks
// its fixed lists, menus and drags.
t_symbol *S(const char *s) { return gensym(s); }
// object_method passes every argument as a pointer-sized word, so a long goes through t_ptr_int on
// the way in and R reverses that on returned values; for example R(L(2)) gives 2 again, and
// R(L(-1)) gives -1.
void *L(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }
long R(void *v) { return static_cast<long>(reinterpret_cast<t_ptr_int>(v)); }

// A stand-in for the project view box: a drag source (name and drag role)
// that records what the model asks of a view.
struct FakeView {
    // The t_object header comes first, so the object system's pointer to the view and the FakeView
    // pointer are the same address.
    t_object ob;
    // Read by the project through the "dragrole" attribute that make_view registers at this
    // field's offset; it decides which category a drag from this view belongs to.
    t_symbol *dragrole;
    // Reported by the getname method as the dragged item's name, which a drop turns into a project
    // item.
    t_symbol *name;
    // What getselection reports as the current selection; a null selcat means nothing is selected.
    void *selcat;
    long selindex;
};
// Created on the first make_view call and then reused for every later view in the process; it is
// never unregistered.
t_class *s_view_class = nullptr;
// Ordered log of the calls the project made on fake views, such as "refresh" or "restoreselection
// 0 0"; each fixture's SetUp clears it.
std::vector<std::string> g_viewcalls;

void view_getname(FakeView *x, t_symbol **out) { *out = x->name; }
void view_getselection(FakeView *x, void **cat, long *index) {
    // With nothing selected, the caller's out parameters are left untouched, so the caller has to
    // initialise them.
    if (!x->selcat) return;
    *cat = x->selcat;
    *index = x->selindex;
}
void view_restoreselection(FakeView *, void *cat, long index) {
    // The category is logged as its index rather than its pointer, so tests can compare it with a
    // fixed string.
    g_viewcalls.push_back("restoreselection " + std::to_string(project_category_index(static_cast<t_project_category *>(cat))) +
                          " " + std::to_string(index));
}
void view_deselect(FakeView *) { g_viewcalls.push_back("deselect"); }
void view_refresh(FakeView *) { g_viewcalls.push_back("refresh"); }

FakeView *make_view(const char *role = "", const char *name = "") {
    if (!s_view_class) {
        // The unary plus turns the capture-less lambda into a plain function pointer that can be
        // cast to method; it reads s_view_class when it is called, and by then the variable has
        // been set.
        s_view_class = class_new("kvt_fakeprojectview", reinterpret_cast<method>(+[]() -> void * {
                                     return object_alloc(s_view_class);
                                 }),
                                 nullptr, sizeof(FakeView), nullptr, 0);
        // The AT_CANT methods are meant to be called only through object_method with raw C
        // arguments.
        class_addmethod(s_view_class, reinterpret_cast<method>(view_getname), "getname", AT_CANT, 0);
        class_addmethod(s_view_class, reinterpret_cast<method>(view_getselection), "getselection", AT_CANT, 0);
        class_addmethod(s_view_class, reinterpret_cast<method>(view_restoreselection), "restoreselection", AT_CANT, 0);
        class_addmethod(s_view_class, reinterpret_cast<method>(view_deselect), "deselect", AT_CANT, 0);
        class_addmethod(s_view_class, reinterpret_cast<method>(view_refresh), "refresh", 0);
        // The attribute is bound at the field's offset, so reading "dragrole" on the view returns
        // the dragrole field directly.
        class_addattr(s_view_class, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, offsetof(FakeView, dragrole)));
        // Registering in the nobox namespace lets object_new(S("nobox"), ...) below find the class
        // by name.
        class_register(S("nobox"), s_view_class);
    }
    auto *v = static_cast<FakeView *>(object_new(S("nobox"), S("kvt_fakeprojectview")));
    // Role and name are set after construction, so each view gets its own values even though the
    // class is shared.
    v->dragrole = S(role);
    v->name = S(name);
    return v;
}

// The process's drag record, holding one item from source.
t_jdrag *drag_from(FakeView *source) {
    t_jdrag *d = jdrag_new();
    // The view becomes the drag's only source; the project takes the role and name from it.
    jdrag_addsource(d, &source->ob, nullptr);
    return d;
}

// Builds the smallest patcher JSON the project reads, naming each dependency as a TEXT entry in
// dependency_cache. For example, {"dep.txt"} yields
// {"patcher":{"rect":[0,0,200,100],"boxes":[],"lines":[],"dependency_cache":[{"name":"dep.txt","type":"TEXT"}]}}.
std::string patcher_json(const std::vector<std::string> &deps = {}) {
    std::string s = R"({"patcher":{"rect":[0,0,200,100],"boxes":[],"lines":[])";
    // With no dependencies, the two braces close the patcher object and the outer object.
    if (deps.empty()) return s + "}}";
    s += R"(,"dependency_cache":[)";
    for (std::size_t i = 0; i < deps.size(); ++i)
        s += (i ? "," : "") + std::string(R"({"name":")") + deps[i] + R"(","type":"TEXT"})";
    return s + "]}}";
}

class ProjectBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps concurrent test processes apart, and remove_all
        // clears whatever an earlier crashed run left behind.
        root_ = fs::temp_directory_path() / ("kivo-projbrowser-" + std::to_string(static_cast<long>(::getpid())));
        fs::remove_all(root_);
        // Song/patchers exists before the project is created; "outside" is a folder that belongs
        // to no project, used for files from elsewhere.
        fs::create_directories(root_ / "Song" / "patchers");
        fs::create_directories(root_ / "outside");
        g_viewcalls.clear();
        p_ = project_create(S("Song"), folder("Song"), PROJECT_FLAG_SUPPRESSOPEN);
        ASSERT_NE(p_, nullptr);
        // Category 0 is Patchers, as the header names in the first test show.
        patchers_ = project_category_get(0);
    }
    void TearDown() override {
        // A test may already have freed the project, so project_islive guards against a second
        // free. The view is unhooked first, and the fake views are freed only after the project.
        if (p_ && project_islive(p_)) {
            p_->viewbox = nullptr;
            object_free(p_);
        }
        for (FakeView *v : views_) object_free(v);
        fs::remove_all(root_);
    }
    void write(const fs::path &rel, const std::string &text) {
        fs::create_directories((root_ / rel).parent_path());
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before any add reads it.
        std::ofstream(root_ / rel) << text;
    }
    // Converts a folder under the temporary root into the short path id that the project functions
    // take.
    short folder(const fs::path &rel) { return path_fromnativefolder((root_ / rel).c_str()); }
    t_project_dataspec *add(const char *rel) {
        const fs::path path = root_ / rel;
        // The files were written after the project was made.
        project_searchpath_rebuild(p_);
        // spec starts out null, so a failed add that never sets it returns null to the caller.
        t_project_dataspec *spec = nullptr;
        EXPECT_TRUE(project_add_file(p_, path.filename().c_str(), folder(fs::path(rel).parent_path()), -1, &spec)) << rel;
        return spec;
    }
    FakeView *view(const char *role = "", const char *name = "") {
        views_.push_back(make_view(role, name));
        return views_.back();
    }
    // The names in a category's list, in the model's order.
    std::vector<std::string> listed(long ci) {
        std::vector<std::string> out;
        // p_->items holds one linked list per category index; the names come back in list order,
        // which drags and drops rearrange.
        for (t_project_dataspec *s : kivo::projects::list_items<t_project_dataspec>(p_->items[ci]))
            out.push_back(s->name->name);
        return out;
    }
    t_object *ob() { return &p_->ob; }
    t_project_dataspec *item_of(t_project_category *cat, long i) {
        // Items are looked up by their position in the category's list, the same index the browser
        // messages take.
        return static_cast<t_project_dataspec *>(linklist_getindex(p_->items[project_category_index(cat)], i));
    }
    long drop(t_project_category *cat, long index, t_jdrag *d) {
        return R(object_method(ob(), S("item_dragdrop"), cat, L(index), d));
    }
    long accepts(t_project_category *cat, long index, t_jdrag *d) {
        return R(object_method(ob(), S("item_acceptsdrag"), cat, L(index), d));
    }
    std::vector<std::string> menu(t_project_category *cat, long index) {
        // n starts at -1 and labels at null, so if the project refuses the reference, the loop
        // adds nothing and nothing is freed; otherwise the caller owns the label array.
        long n = -1;
        t_symbol **labels = nullptr;
        object_method(ob(), S("getcontextualmenu"), cat, L(index), &n, &labels);
        std::vector<std::string> out;
        for (long i = 0; i < n; ++i) out.push_back(labels[i]->name);
        if (labels) sysmem_freeptr(labels);
        return out;
    }
    long flags(t_project_category *cat, long index) {
        // The -1 sentinel survives only if getitemincategory rejects the reference, which the
        // unknown-reference test relies on.
        long f = -1;
        const char *name = nullptr, *kind = nullptr;
        object_method(ob(), S("getitemincategory"), cat, L(index), &name, &kind, &f);
        return f;
    }

    fs::path root_;
    t_project *p_ = nullptr;
    t_project_category *patchers_ = nullptr;
    std::vector<FakeView *> views_;
};

// ---- the tree

TEST_F(ProjectBrowser, TheTreeReadsCategoriesItemsAndFlags) {
    // main.kivopat lists dep.txt as a dependency, so adding main also brings dep.txt in, as an
    // implicit item in Data.
    write("Song/patchers/main.kivopat", patcher_json({"dep.txt"}));
    write("Song/dep.txt", "x");
    add("Song/patchers/main.kivopat");
    // There are always six categories, in a fixed order, whatever the project holds.
    EXPECT_EQ(R(object_method(ob(), S("getnumcategories"))), 6);
    const char *expected[] = {"Patchers", "Media", "Code", "Data", "Externals", "Other"};
    for (long i = 0; i < 6; ++i) {
        auto *cat = static_cast<t_project_category *>(object_method(ob(), S("getcategoryreference"), L(i)));
        // Category references are the shared category objects, the same pointers that
        // project_category_get returns.
        ASSERT_EQ(cat, project_category_get(i));
        const char *text = nullptr;
        object_method(ob(), S("getcategoryheadername"), cat, &text);
        EXPECT_STREQ(text, expected[i]);
    }
    const char *icon = nullptr;
    // The header icon message takes no category, so all headers share one icon text.
    object_method(ob(), S("getcategoryheadericon"), &icon);
    EXPECT_STREQ(icon, "");

    t_project_category *data = project_category_get(3);
    ASSERT_EQ(R(object_method(ob(), S("getnumitemsforcategory"), patchers_)), 1);
    ASSERT_EQ(R(object_method(ob(), S("getnumitemsforcategory"), data)), 1);
    const char *name = nullptr, *kind = nullptr;
    long f = -1;
    object_method(ob(), S("getitemincategory"), patchers_, L(0), &name, &kind, &f);
    EXPECT_STREQ(name, "main.kivopat");
    EXPECT_STREQ(kind, "patcher");
    // main.kivopat is the first patcher added, so it is toplevel as well as explicit and local: 1
    // | 2 | 4 = 7.
    EXPECT_EQ(f, 1 | 2 | 4); // toplevel, explicit, local
    t_project_dataspec *dep = item_of(data, 0);
    // Setting marked, missing and localchanged directly adds 8 + 16 + 32 = 56. Bit 2 stays clear
    // because dep is implicit, and the local bit is read from the item itself rather than assumed.
    dep->marked = 1;
    dep->missing = 1;
    dep->localchanged = 1;
    EXPECT_EQ(flags(data, 0), (dep->local ? 4 : 0) | 8 | 16 | 32); // implicit

    t_symbol *dn = nullptr, *dk = nullptr;
    // A drag description returns 1 and fills in the item's name and kind as symbols.
    EXPECT_EQ(R(object_method(ob(), S("getdragdescription"), patchers_, L(0), &dn, &dk)), 1);
    EXPECT_EQ(dn, S("main.kivopat"));
    EXPECT_EQ(dk, S("patcher"));
}

TEST_F(ProjectBrowser, AnUnknownReferenceOrIndexIsIgnoredByEveryMessage) {
    write("Song/patchers/main.kivopat", patcher_json());
    add("Song/patchers/main.kivopat");
    // bogus points at a local int, so it is no category the project knows. Index 1 is one past the
    // only item, and -1 is negative.
    int bogus_storage = 0;
    auto *bogus = reinterpret_cast<t_project_category *>(&bogus_storage);
    struct Ref {
        t_project_category *cat;
        long index;
    } refs[] = {{bogus, 0}, {patchers_, 1}, {patchers_, -1}};
    for (const Ref &r : refs) {
        SCOPED_TRACE(r.index);
        const char *name = "untouched";
        long f = -7, n = -7;
        t_symbol **labels = nullptr;
        t_symbol *sym = S("untouched");
        // name is passed as both the name and the kind output, so a write to either one would show
        // up in the check below.
        object_method(ob(), S("getitemincategory"), r.cat, L(r.index), &name, &name, &f);
        EXPECT_STREQ(name, "untouched");
        EXPECT_EQ(f, -7);
        EXPECT_EQ(R(object_method(ob(), S("getdragdescription"), r.cat, L(r.index), &sym, &sym)), 0);
        EXPECT_EQ(sym, S("untouched"));
        object_method(ob(), S("getcontextualmenu"), r.cat, L(r.index), &n, &labels);
        EXPECT_EQ(n, -7);
        EXPECT_EQ(labels, nullptr);
        const char *tip = nullptr;
        object_method(ob(), S("getitempathname"), r.cat, L(r.index), &tip);
        // Unlike the other outputs, the tooltip is always set, here to an empty string, so a view
        // can show it without a null check.
        ASSERT_NE(tip, nullptr);
        EXPECT_STREQ(tip, "");
        // Choices 0 through 7 cover every entry of an item menu; the check of the list further
        // down shows that none of them acted.
        for (long choice = 0; choice < 8; ++choice)
            object_method(ob(), S("contextualmenuresult"), r.cat, L(r.index), L(choice));
        object_method(ob(), S("categoryitemdoubleclicked"), r.cat, L(r.index));
    }
    EXPECT_EQ(R(object_method(ob(), S("getnumitemsforcategory"), bogus)), 0);
    long n = -7;
    t_symbol **labels = nullptr;
    object_method(ob(), S("getheadercontextualmenu"), bogus, &n, &labels);
    EXPECT_EQ(n, -7);
    object_method(ob(), S("headercontextualmenuresult"), bogus, L(0));
    EXPECT_EQ(listed(0), std::vector<std::string>{"main.kivopat"});
    // Index 6 is one past the last of the six categories.
    EXPECT_EQ(object_method(ob(), S("getcategoryreference"), L(6)), nullptr);
}

TEST_F(ProjectBrowser, TooltipsGiveThePathTheNameOrUnableToLocate) {
    write("Song/patchers/main.kivopat", patcher_json());
    write("Song/notes.txt", "x");
    add("Song/patchers/main.kivopat");
    t_project_dataspec *notes = add("Song/notes.txt");
    ASSERT_NE(notes, nullptr);
    // The category that notes.txt landed in is read from the project rather than assumed to be
    // Data.
    const long di = project_category_index(project_dataspec_category(p_, notes));
    const char *tip = nullptr;
    object_method(ob(), S("getitempathname"), patchers_, L(0), &tip);
    EXPECT_EQ(std::string(tip), (root_ / "Song/patchers/main.kivopat").string());

    // Gone from disk but not yet marked missing: it cannot be located.
    fs::remove(root_ / "Song/notes.txt");
    // The rebuild lets the search path notice the deleted file before the tooltip is asked for.
    project_searchpath_rebuild(p_);
    object_method(ob(), S("getitempathname"), project_category_get(di), L(0), &tip);
    EXPECT_STREQ(tip, "unable to locate notes.txt");
    // Marked missing: just its name.
    notes->missing = 1;
    object_method(ob(), S("getitempathname"), project_category_get(di), L(0), &tip);
    EXPECT_STREQ(tip, "notes.txt");
}

// ---- dropped files

TEST_F(ProjectBrowser, DroppedFilesAreCheckedByKindAndInsertedAfterTheTarget) {
    // c and d are written but not added, so they can be dropped in; x.txt lives outside the
    // project.
    for (const char *f : {"a.kivopat", "b.kivopat", "c.kivopat", "d.kivopat"})
        write(fs::path("Song/patchers") / f, patcher_json());
    write("outside/x.txt", "x");
    add("Song/patchers/a.kivopat");
    add("Song/patchers/b.kivopat");
    // Turns paths relative to the root into absolute path symbols, the form a file drop delivers.
    auto paths = [&](std::initializer_list<const char *> rels) {
        std::vector<t_atom> av;
        for (const char *r : rels) {
            t_atom a;
            atom_setsym(&a, S((root_ / r).c_str()));
            av.push_back(a);
        }
        return av;
    };
    auto pats = paths({"Song/patchers/c.kivopat", "Song/patchers/d.kivopat"});
    auto text = paths({"Song/patchers/c.kivopat", "outside/x.txt"});
    // A null category stands for the root. There, index -1 takes any files while index 0 refuses
    // the mixed list. Patchers takes only lists of patchers, and Data refuses a list that includes
    // a patcher.
    struct Case {
        t_project_category *cat;
        long index;
        std::vector<t_atom> *av;
        long can;
    } cases[] = {
        {nullptr, -1, &text, 1},  // the root takes anything
        {nullptr, 0, &text, 0},
        {patchers_, 0, &pats, 1},
        {patchers_, 0, &text, 0}, // a text file is no patcher
        {project_category_get(3), 0, &text, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(R(object_method(ob(), S("candropfiles"), c.cat, L(c.index), L(static_cast<long>(c.av->size())),
                                  c.av->data())),
                  c.can)
            << c.index;

    // A drop with a count of zero returns 0 and changes nothing.
    EXPECT_EQ(R(object_method(ob(), S("dropfiles"), patchers_, L(0), L(0), pats.data())), 0);
    // Both land after position 0, so the second ends up first.
    EXPECT_EQ(R(object_method(ob(), S("dropfiles"), patchers_, L(0), L(2), pats.data())), 1);
    // Tracing it: a,b; c goes after index 0 to give a,c,b; d then goes after index 0 to give
    // a,d,c,b.
    EXPECT_EQ(listed(0), (std::vector<std::string>{"a.kivopat", "d.kivopat", "c.kivopat", "b.kivopat"}));
    // On the root a file is appended to the category of its kind; a path
    // that does not resolve is skipped.
    t_atom more[2];
    atom_setsym(more, S((root_ / "outside/x.txt").c_str()));
    atom_setsym(more + 1, S((root_ / "nowhere/y.txt").c_str()));
    // The drop still returns 1, because x.txt was added even though nowhere/y.txt was skipped.
    EXPECT_EQ(R(object_method(ob(), S("dropfiles"), nullptr, L(0), L(2), more)), 1);
    EXPECT_EQ(listed(3), std::vector<std::string>{"x.txt"});
}

// ---- drags

TEST_F(ProjectBrowser, DragsReorderInManualModeOnlyAndInsertNewItemsAfterTheTarget) {
    for (const char *f : {"a.kivopat", "b.kivopat", "c.kivopat", "n.kivopat"})
        write(fs::path("Song/patchers") / f, patcher_json());
    add("Song/patchers/a.kivopat");
    add("Song/patchers/b.kivopat");
    add("Song/patchers/c.kivopat");
    FakeView *own = view("patcher", "c.kivopat");
    // Making this view the project's viewbox marks drags from it as reorders of existing items,
    // rather than new files.
    p_->viewbox = &own->ob;

    // Sorted: the view's own drags are refused, at both stages.
    object_attr_setlong(ob(), S("sortmode"), 1);
    EXPECT_EQ(accepts(patchers_, 0, drag_from(own)), 0);
    EXPECT_EQ(drop(patchers_, 0, drag_from(own)), 0);
    object_attr_setlong(ob(), S("sortmode"), 0);
    ASSERT_EQ(accepts(patchers_, 0, drag_from(own)), 1);
    // c's pointer is kept to show below that the move reuses the same item.
    t_project_dataspec *c = item_of(patchers_, 2);
    // A reorder puts the item at the target index rather than after it: c moves from index 2 to
    // index 0, so a,b,c becomes c,a,b.
    EXPECT_EQ(drop(patchers_, 0, drag_from(own)), 1);
    EXPECT_EQ(listed(0), (std::vector<std::string>{"c.kivopat", "a.kivopat", "b.kivopat"}));
    EXPECT_EQ(item_of(patchers_, 0), c); // moved, not remade

    // From another view: a new explicit item after the target.
    FakeView *other = view("patcher", "n.kivopat");
    object_attr_setlong(ob(), S("sortmode"), 2); // sorting does not matter for them
    ASSERT_EQ(accepts(patchers_, 0, drag_from(other)), 1);
    EXPECT_EQ(drop(patchers_, 0, drag_from(other)), 1);
    // A foreign drag inserts after the target: c,a,b with n after index 0 gives c,n,a,b.
    EXPECT_EQ(listed(0), (std::vector<std::string>{"c.kivopat", "n.kivopat", "a.kivopat", "b.kivopat"}));
    EXPECT_TRUE(item_of(patchers_, 1)->isexplicit);
    // n is not toplevel because the category already held patchers when it arrived.
    EXPECT_FALSE(item_of(patchers_, 1)->toplevel);
}

TEST_F(ProjectBrowser, DragsFindTheirCategoryByRoleAndTheFirstPatcherIsTopLevel) {
    write("outside/first.kivopat", patcher_json());
    FakeView *pat = view("patcher", "first.kivopat");
    FakeView *clip = view("clipping", "bit.kivoclip");
    FakeView *coll = view("collective", "c.kivocoll");
    FakeView *odd = view("strangekind", "x.bin");
    t_project_category *other = project_category_get(5);
    // The patcher role is taken on Patchers and on the root but not on Other. Clipping and the
    // unknown role are taken on Other, and the unknown role is refused on Patchers. Collective is
    // refused on the root and on Other.
    struct Case {
        FakeView *v;
        t_project_category *cat;
        long accepted;
    } cases[] = {
        {pat, patchers_, 1},  {pat, other, 0},   {pat, nullptr, 1},  {clip, other, 1},
        {coll, nullptr, 0},   {coll, other, 0},  {odd, other, 1},    {odd, patchers_, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(accepts(c.cat, 0, drag_from(c.v)), c.accepted)
            << c.v->dragrole->name << " on " << (c.cat ? c.cat->name->name : "root");
    // The category found from the drag source is Patchers for the clipping role and Other (index
    // 5) for an unknown role.
    EXPECT_EQ(project_cat_from_dragsource(p_, drag_from(clip)), patchers_);
    EXPECT_EQ(project_cat_from_dragsource(p_, drag_from(odd)), other);

    // On the root: appended to the first category that takes it, and the
    // first patcher in an empty category opens on project load.
    EXPECT_EQ(drop(nullptr, 3, drag_from(pat)), 1);
    ASSERT_EQ(listed(0), std::vector<std::string>{"first.kivopat"});
    EXPECT_TRUE(item_of(patchers_, 0)->toplevel);
    // No category takes the collective role, so a drop on the root has nowhere to go and returns
    // 0.
    EXPECT_EQ(drop(nullptr, 0, drag_from(coll)), 0);
    // A drop the category would not take is refused.
    EXPECT_EQ(drop(other, 0, drag_from(pat)), 0);
    EXPECT_TRUE(listed(5).empty());
}

TEST_F(ProjectBrowser, AnItemDroppedOverOneOfTheSameNameReplacesIt) {
    write("Song/patchers/a.kivopat", patcher_json({"dep.txt"}));
    write("Song/dep.txt", "x");
    write("Song/patchers/b.kivopat", patcher_json());
    add("Song/patchers/a.kivopat");
    add("Song/patchers/b.kivopat");
    FakeView *other = view("patcher", "A.KIVOPAT");
    // The names are matched without regard to case, so A.KIVOPAT replaces a.kivopat: a,b with the
    // drop after index 1 gives b,A.KIVOPAT.
    EXPECT_EQ(drop(patchers_, 1, drag_from(other)), 1);
    // One item of that name, after b; the old one is freed (a leak would
    // fail the sanitizer run), and so is its now orphaned dependency.
    EXPECT_EQ(listed(0), (std::vector<std::string>{"b.kivopat", "A.KIVOPAT"}));
    // dep.txt was needed only by the replaced a.kivopat, so Data is left empty.
    EXPECT_TRUE(listed(3).empty());
    // A drag whose text names nothing leaves the list as it was.
    FakeView *empty = view("patcher", "");
    // The drop still reports success, although no item is made from an empty name.
    EXPECT_EQ(drop(patchers_, 0, drag_from(empty)), 1);
    EXPECT_EQ(listed(0), (std::vector<std::string>{"b.kivopat", "A.KIVOPAT"}));
}

// ---- menus

TEST_F(ProjectBrowser, ItemMenusFollowTheItemsState) {
    write("Song/patchers/main.kivopat", patcher_json({"dep.txt"}));
    write("Song/patchers/sub.kivopat", patcher_json());
    write("Song/data/dep.txt", "x");
    add("Song/patchers/main.kivopat");
    add("Song/patchers/sub.kivopat");
    t_project_category *data = project_category_get(3);
    using V = std::vector<std::string>;
    // The menu has eight entries. Entry 4 names the item's current open-on-load state, and entry 3
    // removes the item. Labels that begin with "(" appear where the item's state rules the action
    // out.
    EXPECT_EQ(menu(patchers_, 0), (V{"Open", "Reveal in Finder", "-", "Remove From Project",
                                     "Don't Open on Project Load", "(Use Global Version",
                                     "(Overwrite Project-Local Version", "Update Dependencies"}));
    // sub.kivopat was added second, so it is not toplevel, and entry 4 offers to turn opening on
    // load on.
    ASSERT_EQ(menu(patchers_, 1).size(), 8u);
    EXPECT_EQ(menu(patchers_, 1)[4], "Open on Project Load");
    const V dep = menu(data, 0);
    ASSERT_EQ(dep.size(), 8u);
    // For an implicit dependency, entry 3 offers to include it explicitly instead of removing it.
    EXPECT_EQ(dep[3], "Include in Project");
    EXPECT_EQ(dep[4], "(Open on Project Load");
    EXPECT_EQ(dep[7], "(Update Dependencies");

    item_of(data, 0)->missing = 1;
    // For a missing item the menu shrinks to four entries, leaving only removal without a "(".
    EXPECT_EQ(menu(data, 0), (V{"(Open", "(Reveal in Finder", "-", "Remove From Project"}));

    long n = 0;
    t_symbol **labels = nullptr;
    // The header menu lists the two ways of adding a file to that category; the caller frees the
    // labels.
    object_method(ob(), S("getheadercontextualmenu"), data, &n, &labels);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(labels[0], S("Add Existing File..."));
    EXPECT_EQ(labels[1], S("Add New File..."));
    sysmem_freeptr(labels);
}

TEST_F(ProjectBrowser, AProjectWithoutAFolderOffersOnlyRemoval) {
    // A folder id of 0 creates a project with no folder on disk.
    t_project *loose = project_create(S("Loose"), 0, PROJECT_FLAG_SUPPRESSOPEN);
    ASSERT_NE(loose, nullptr);
    write("outside/x.txt", "x");
    ASSERT_TRUE(project_add_file(loose, "x.txt", folder("outside"), -1, nullptr));
    long n = 0;
    t_symbol **labels = nullptr;
    object_method(&loose->ob, S("getcontextualmenu"), project_category_get(3), L(0), &n, &labels);
    // Even though the file exists, a project without a folder gives the short four-entry menu,
    // with only removal without a "(".
    ASSERT_EQ(n, 4);
    EXPECT_EQ(labels[0], S("(Open"));
    EXPECT_EQ(labels[3], S("Remove From Project"));
    sysmem_freeptr(labels);
    // This project is not held by the fixture, so the test frees it itself.
    object_free(loose);
}

TEST_F(ProjectBrowser, MenuChoicesIncludeRemoveAndToggleOpeningOnLoad) {
    write("Song/patchers/main.kivopat", patcher_json({"dep.txt"}));
    write("Song/dep.txt", "x");
    add("Song/patchers/main.kivopat");
    FakeView *own = view();
    // With the view hooked up, its deselect calls land in g_viewcalls and can be counted below.
    p_->viewbox = &own->ob;
    t_project_category *data = project_category_get(3);

    // Choice 4 on the toplevel patcher turns opening on load off.
    object_method(ob(), S("contextualmenuresult"), patchers_, L(0), L(4));
    EXPECT_FALSE(item_of(patchers_, 0)->toplevel);
    // "Include in Project" on the implicit dependency.
    object_method(ob(), S("contextualmenuresult"), data, L(0), L(3));
    EXPECT_TRUE(item_of(data, 0)->isexplicit);
    EXPECT_NE(menu(data, 0)[3], "Include in Project");
    // "Remove From Project" on the patcher: it goes; its dependency, now
    // explicit, stays.
    object_method(ob(), S("contextualmenuresult"), patchers_, L(0), L(3));
    EXPECT_TRUE(listed(0).empty());
    EXPECT_EQ(listed(3), std::vector<std::string>{"dep.txt"});
    // Across the three choices, the view is asked to deselect exactly twice.
    EXPECT_EQ(std::count(g_viewcalls.begin(), g_viewcalls.end(), "deselect"), 2);
}

TEST_F(ProjectBrowser, UpdateDependenciesResavesAPatcherAndKeepsABackup) {
    write("Song/patchers/song.txt", patcher_json());
    project_searchpath_rebuild(p_);
    // The patcher is stored under a .txt name, and its kind is set to patcher explicitly before it
    // is added, so the menu treats it as a patcher.
    t_project_dataspec *spec = project_create_dataspec(p_, S("song.txt"), S("patcher"), 1, 1, 0, 0);
    ASSERT_NE(spec, nullptr);
    spec->kind = S("patcher");
    ASSERT_EQ(project_add_dataspec(p_, spec), 0);
    ASSERT_EQ(listed(0), std::vector<std::string>{"song.txt"});
    const std::vector<std::string> labels = menu(patchers_, 0);
    ASSERT_EQ(labels.size(), 8u);
    EXPECT_EQ(labels[7], "Update Dependencies");
    // Choice 7, Update Dependencies, writes song.kivopat, keeps the old file as song.bak.txt, and
    // renames the item to match.
    object_method(ob(), S("contextualmenuresult"), patchers_, L(0), L(7));
    EXPECT_TRUE(fs::exists(root_ / "Song/patchers/song.bak.txt"));
    EXPECT_TRUE(fs::exists(root_ / "Song/patchers/song.kivopat"));
    EXPECT_EQ(listed(0), std::vector<std::string>{"song.kivopat"});
}

TEST_F(ProjectBrowser, CreatingAProjectLocalVersionCopiesTheFileIntoItsCategoryFolder) {
    write("outside/x.txt", "outside");
    // Adding outside as a search path of the project lets x.txt be found there, although the file
    // is not in the project folder.
    ASSERT_GE(project_searchpath_doadd(p_, S((root_ / "outside").c_str()), 0, -1, 1, S("")), 0);
    project_searchpath_rebuild(p_);
    t_project_dataspec *spec = project_create_dataspec(p_, S("x.txt"), nullptr, 1, 0, 0, 0);
    ASSERT_NE(spec, nullptr);
    ASSERT_FALSE(spec->missing);
    ASSERT_EQ(project_add_dataspec(p_, spec), 0);
    t_project_category *data = project_category_get(3);
    using V = std::vector<std::string>;
    const V before = menu(data, 0);
    ASSERT_EQ(before.size(), 8u);
    // Found through the project's own search path, the item counts as
    // local; no global search finds it and the project folder lacks it.
    EXPECT_EQ(V(before.begin() + 5, before.begin() + 7), (V{"(Use Global Version", "Create Project-Local Version"}));

    // Choice 6 copies the file into the category's folder, Song/data, and then marks the item
    // local with folder 0.
    object_method(ob(), S("contextualmenuresult"), data, L(0), L(6));
    EXPECT_TRUE(fs::exists(root_ / "Song/data/x.txt"));
    EXPECT_TRUE(fs::exists(root_ / "outside/x.txt")); // copied, not moved
    EXPECT_TRUE(spec->local);
    EXPECT_EQ(spec->folder, 0);
    const V after = menu(data, 0);
    ASSERT_EQ(after.size(), 8u);
    EXPECT_EQ(after[6], "(Overwrite Project-Local Version");
    // "Use Global Version" flips the wanted locality without touching the files.
    object_method(ob(), S("contextualmenuresult"), data, L(0), L(5));
    EXPECT_FALSE(spec->local);
    EXPECT_TRUE(fs::exists(root_ / "Song/data/x.txt"));
}

// ---- selection

TEST_F(ProjectBrowser, TheSelectionAndItsParentMarksSurviveARebuild) {
    write("Song/patchers/a.kivopat", patcher_json({"dep.txt"}));
    write("Song/patchers/b.kivopat", patcher_json());
    write("Song/dep.txt", "x");
    add("Song/patchers/a.kivopat");
    add("Song/patchers/b.kivopat");
    FakeView *own = view();
    p_->viewbox = &own->ob;
    t_project_category *data = project_category_get(3);

    // "show parent(s)" in the details marks the selected item's parents.
    own->selcat = data;
    own->selindex = 0;
    t_atom link;
    atom_setsym(&link, S("showparents"));
    // Its parent a.kivopat becomes marked, and b.kivopat, which does not use dep.txt, stays
    // unmarked.
    object_method(ob(), S("linkaction"), L(1), &link);
    EXPECT_TRUE(item_of(patchers_, 0)->marked);
    EXPECT_FALSE(item_of(patchers_, 1)->marked);

    // A rebuild in a sorted view: b moved to the front meanwhile; the
    // cached item is selected again at its new position, marks kept.
    EXPECT_EQ(object_method(ob(), S("regenerate_cacheselection"), patchers_, L(1)), item_of(patchers_, 1));
    t_project_dataspec *b = item_of(patchers_, 1);
    // Moving b to the front stands for a sort during the rebuild; a is now at index 1.
    linklist_chuckobject(p_->items[0], b);
    linklist_insertindex(p_->items[0], b, 0);
    // Selections made during the rebuild leave the marks alone, so a stays marked.
    object_method(ob(), S("categoryitemselected"), patchers_, L(0));
    EXPECT_TRUE(item_of(patchers_, 1)->marked);
    object_method(ob(), S("regenerate_restoreselection"));
    // The restore reports b at its new position, category 0 index 0, and then drops the cached
    // item.
    EXPECT_EQ(g_viewcalls, std::vector<std::string>{"restoreselection 0 0"});
    EXPECT_EQ(p_->cachedselection, nullptr);
    // A selection made by the user clears the marks.
    object_method(ob(), S("categoryitemselected"), nullptr, L(0));
    EXPECT_FALSE(item_of(patchers_, 1)->marked);
    // Anything but "showparents" is ignored.
    own->selcat = data;
    atom_setsym(&link, S("elsewhere"));
    object_method(ob(), S("linkaction"), L(1), &link);
    EXPECT_FALSE(item_of(patchers_, 1)->marked);
}

// ---- the details box

// A stand-in for the details markup box: what it was last asked to show.
struct FakeDetails {
    t_object ob;
    // Set by the project through this attribute, to the project itself, so links clicked in the
    // box come back to it.
    t_object *listener;
    // Holds the message the box is to send to its listener; the project sets it to linkaction.
    t_symbol *listenermessage;
    t_symbol *text;
};
t_class *s_details_class = nullptr;
// The markup from the latest prepend2 call; each call replaces the last one.
std::string g_shown;

void details_escapedtext(FakeDetails *, const char *text, char **out) {
    std::string e;
    // Only '<' is escaped, so "a<b" becomes "a&lt;b"; the result goes into a sysmem buffer with
    // its terminator, for the caller to own.
    for (const char *c = text; *c; ++c) e += *c == '<' ? std::string("&lt;") : std::string(1, *c);
    *out = sysmem_newptr(static_cast<t_ptr_size>(e.size() + 1));
    std::memcpy(*out, e.c_str(), e.size() + 1);
}
void details_prepend2(FakeDetails *, const char *text) { g_shown = text; }

FakeDetails *make_details() {
    if (!s_details_class) {
        s_details_class = class_new("kvt_fakedetails", reinterpret_cast<method>(+[]() -> void * {
                                        return object_alloc(s_details_class);
                                    }),
                                    nullptr, sizeof(FakeDetails), nullptr, 0);
        class_addmethod(s_details_class, reinterpret_cast<method>(details_escapedtext), "escapedtext", AT_CANT, 0);
        class_addmethod(s_details_class, reinterpret_cast<method>(details_prepend2), "prepend2", AT_CANT, 0);
        class_addattr(s_details_class,
                      attr_offset_new("listener", S("object"), 0, nullptr, nullptr, offsetof(FakeDetails, listener)));
        class_addattr(s_details_class, attr_offset_new("listenermessage", S("symbol"), 0, nullptr, nullptr,
                                                       offsetof(FakeDetails, listenermessage)));
        class_addattr(s_details_class,
                      attr_offset_new("text", S("symbol"), 0, nullptr, nullptr, offsetof(FakeDetails, text)));
        class_register(S("nobox"), s_details_class);
    }
    return static_cast<FakeDetails *>(object_new(S("nobox"), S("kvt_fakedetails")));
}

TEST_F(ProjectBrowser, SelectingShowsTheItemOrCategoryInTheDetailsBox) {
    // The '<' in the file name shows that the name and the path are both escaped before they go
    // into the markup.
    write("Song/patchers/a<b.kivopat", patcher_json({"dep.txt"}));
    write("Song/data/dep.txt", "x");
    add("Song/patchers/a<b.kivopat");
    FakeDetails *details = make_details();
    p_->detailsbox = &details->ob;
    g_shown.clear();

    object_method(ob(), S("categoryitemselected"), patchers_, L(0));
    EXPECT_EQ(details->listener, ob());
    EXPECT_EQ(details->listenermessage, S("linkaction"));
    // The markup shows the name in bold, then the kind, the path marked project-local, and the
    // open-on-load line.
    EXPECT_EQ(g_shown, "<b>a&lt;b.kivopat</b><br />Kind: <i>patcher</i><br />Path: <i>" +
                           (root_ / "Song/patchers/a&lt;b.kivopat").string() +
                           "</i> (project-local)<br />Is opened on project load<br />");
    object_method(ob(), S("categoryitemselected"), project_category_get(3), L(0));
    EXPECT_NE(g_shown.find("<i>Implicit</i> dependency [<showparents>show parent(s)</showparents>]<br />"),
              std::string::npos)
        << g_shown;
    item_of(project_category_get(3), 0)->missing = 1;
    object_method(ob(), S("categoryitemselected"), project_category_get(3), L(0));
    // For a missing item, the path is replaced by a bold "missing".
    EXPECT_NE(g_shown.find("Path: <i><b>missing</b></i><br />"), std::string::npos) << g_shown;
    object_method(ob(), S("headeritemselected"), patchers_);
    // Selecting a header shows only the category's lowercase name.
    EXPECT_EQ(g_shown, "patchers");
    // The box is unhooked before it is freed, so the project holds no pointer to the freed object.
    p_->detailsbox = nullptr;
    object_free(details);
}

// ---- the sample model

class SampleModel : public ::testing::Test {
protected:
    void SetUp() override {
        g_viewcalls.clear();
        box_ = make_view("", "");
        // The sample model is built around the view box, which it later asks to refresh and
        // recognises as the source of its own drags.
        m_ = static_cast<t_object *>(object_new(S("nobox"), S("pv_fakedata"), &box_->ob));
        ASSERT_NE(m_, nullptr);
    }
    void TearDown() override {
        object_free(m_);
        object_free(box_);
    }
    std::vector<std::string> names(const char *cat) {
        std::vector<std::string> out;
        // The sample model's category references are plain symbols, such as S("CODE"), rather than
        // category objects.
        const long n = R(object_method(m_, S("getnumitemsforcategory"), S(cat)));
        for (long i = 0; i < n; ++i) {
            const char *name = nullptr, *kind = nullptr;
            long f = 0;
            object_method(m_, S("getitemincategory"), S(cat), L(i), &name, &kind, &f);
            out.push_back(name);
        }
        return out;
    }
    long flags(const char *cat, long i) {
        const char *name = nullptr, *kind = nullptr;
        long f = -1;
        object_method(m_, S("getitemincategory"), S(cat), L(i), &name, &kind, &f);
        return f;
    }
    FakeView *box_ = nullptr;
    t_object *m_ = nullptr;
};

TEST_F(SampleModel, AnswersTheTreeFromItsFixedTable) {
    // The sample model has its own four categories, with uppercase headers, separate from the
    // project's six.
    ASSERT_EQ(R(object_method(m_, S("getnumcategories"))), 4);
    const char *heads[] = {"PATCHERS", "MEDIA", "CODE", "SETTINGS"};
    for (long i = 0; i < 4; ++i) {
        t_symbol *cat = static_cast<t_symbol *>(object_method(m_, S("getcategoryreference"), L(i)));
        const char *text = nullptr;
        object_method(m_, S("getcategoryheadername"), cat, &text);
        EXPECT_STREQ(text, heads[i]);
    }
    EXPECT_EQ(names("PATCHERS"), (std::vector<std::string>{"toplevel.kivopat", "subpatcher1.kivopat", "utility.kivopat"}));
    EXPECT_EQ(names("CODE").size(), 5u);
    EXPECT_EQ(names("SETTINGS"), (std::vector<std::string>{"Open Actions", "Search Paths", "Preview Image"}));
    struct Case {
        const char *cat;
        long index, flags;
    } cases[] = {{"PATCHERS", 0, 0}, {"PATCHERS", 1, 5}, {"PATCHERS", 2, 2}, {"MEDIA", 0, 2}, {"CODE", 2, 5}};
    for (const Case &c : cases) EXPECT_EQ(flags(c.cat, c.index), c.flags) << c.cat << c.index;

    t_symbol *n = nullptr, *k = nullptr;
    EXPECT_EQ(R(object_method(m_, S("getdragdescription"), S("CODE"), L(0), &n, &k)), 1);
    EXPECT_EQ(n, S("manipulator.js"));
    // Settings entries cannot be dragged, so their drag description returns 0.
    EXPECT_EQ(R(object_method(m_, S("getdragdescription"), S("SETTINGS"), L(0), &n, &k)), 0);
    EXPECT_EQ(R(object_method(m_, S("getnumitemsforcategory"), S("ELSEWHERE"))), 0);

    PostCapture posts;
    // Clicks only post a line that names the category and the index.
    object_method(m_, S("categoryitemclicked"), S("MEDIA"), L(2), nullptr);
    object_method(m_, S("categoryitemdoubleclicked"), S("CODE"), L(1));
    EXPECT_EQ(posts.texts(0), (std::vector<std::string>{"click on MEDIA item index 2", "double-click on CODE item index 1"}));
}

TEST_F(SampleModel, MenusDragsAndDropsChangeItsLists) {
    auto menu = [&](const char *cat, long i) {
        long n = 0;
        t_symbol **labels = nullptr;
        object_method(m_, S("getcontextualmenu"), S(cat), L(i), &n, &labels);
        std::vector<std::string> out;
        for (long j = 0; j < n; ++j) out.push_back(labels[j]->name);
        if (labels) sysmem_freeptr(labels);
        return out;
    };
    using V = std::vector<std::string>;
    // Entry 3 names the item's current revision state; Settings items get only the first three
    // entries.
    EXPECT_EQ(menu("PATCHERS", 1), (V{"Open", "-", "Remove From Project", "Use Global Revision"}));
    EXPECT_EQ(menu("PATCHERS", 0)[3], "Create Local Revision");
    EXPECT_EQ(menu("SETTINGS", 0), (V{"Open", "-", "Remove From Project"}));

    // Choice 3 on item 0 turns its flags from 0 to 5.
    object_method(m_, S("contextualmenuresult"), S("PATCHERS"), L(0), L(3));
    EXPECT_EQ(flags("PATCHERS", 0), 5);
    // Choice 2 removes utility.kivopat, and each of the two changes asks the box to refresh once.
    object_method(m_, S("contextualmenuresult"), S("PATCHERS"), L(2), L(2));
    EXPECT_EQ(names("PATCHERS"), (V{"toplevel.kivopat", "subpatcher1.kivopat"}));
    EXPECT_EQ(g_viewcalls, (V{"refresh", "refresh"}));

    // A drag from its own box moves the record; one from elsewhere adds one
    // of the category's kind after the target; a kind it does not hold is
    // refused.
    box_->dragrole = S("javascript");
    box_->name = S("shell.js");
    EXPECT_EQ(R(object_method(m_, S("item_acceptsdrag"), S("CODE"), L(0), drag_from(box_))), 1);
    EXPECT_EQ(R(object_method(m_, S("item_acceptsdrag"), S("MEDIA"), L(0), drag_from(box_))), 0);
    // A drag from the box itself is accepted on CODE and moves shell.js to the front.
    EXPECT_EQ(R(object_method(m_, S("item_dragdrop"), S("CODE"), L(0), drag_from(box_))), 1);
    EXPECT_EQ(names("CODE"), (V{"shell.js", "manipulator.js", "celery.js", "argon.js", "grub.js"}));
    FakeView *elsewhere = make_view("audiofile", "kick.wav");
    // The foreign audio file goes after the target, so it ends up at MEDIA index 1.
    EXPECT_EQ(R(object_method(m_, S("item_dragdrop"), S("MEDIA"), L(0), drag_from(elsewhere))), 1);
    EXPECT_EQ(names("MEDIA")[1], "kick.wav");
    object_free(elsewhere);
}

} // namespace unit_app_project_browser_test
