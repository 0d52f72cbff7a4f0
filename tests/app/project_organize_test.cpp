// A project's folder kept in shape: organising by category with the three
// clash outcomes, the entries never touched, consolidating and
// deconsolidating through the temporary folder, a patcher freed while
// consolidation closes it, adding new files, and a dropped item replacing
// one of the same name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "kivo/sysdialog.h"
#include "projects/project_internal.h"
#include "tests/support/kivo_test.h"

namespace unit_app_project_organize_test {

namespace fs = std::filesystem;
using kivo::test::PostCapture;

t_symbol *S(const char *s) { return gensym(s); }

bool any_is(const std::vector<std::string> &texts, const std::string &want) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string &t) { return t == want || t.find(": " + want) != std::string::npos; });
}

std::string read(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ProjectOrganize : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test processes out of each other's folders, and the
        // remove_all first clears anything a crashed earlier run left behind.
        root_ = fs::temp_directory_path() / ("kivo-organize-" + std::to_string(static_cast<long>(::getpid())));
        fs::remove_all(root_);
        fs::create_directories(root_ / "Song");
        fs::create_directories(root_ / "shared");
    }
    void TearDown() override {
        // A project may already have been freed by the code under test, so only projects that
        // project_islive still reports are freed here, and each is freed once.
        for (t_project *p : made_)
            if (project_islive(p)) object_free(p);
        fs::remove_all(root_);
    }
    // Parent folders are made first, so a test can write a file at any depth in one call.
    void write(const fs::path &rel, const std::string &text) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << text;
    }
    // Gives b the date of a, as a copy that kept its date would have.
    void same_date(const fs::path &a, const fs::path &b) { fs::last_write_time(root_ / b, fs::last_write_time(root_ / a)); }
    bool exists(const fs::path &rel) const { return fs::exists(root_ / rel); }
    // Turns the absolute native folder into the short folder id the project API takes; it does not
    // create the folder, so the folder must already exist.
    short folder(const fs::path &rel) { return path_fromnativefolder((root_ / rel).c_str()); }
    // Every project is named Song, sits over root/Song and opens nothing on creation; a null
    // result is not tracked, so TearDown never sees it.
    t_project *make() {
        t_project *p = project_create(S("Song"), folder("Song"), PROJECT_FLAG_SUPPRESSOPEN);
        if (p) made_.push_back(p);
        return p;
    }
    // The ASSERT only leaves this helper, not the calling test, as gtest fatal assertions do
    // inside a void function; the item's name is streamed so a failure says which add went wrong.
    void add(t_project *p, const char *name, const fs::path &rel) {
        ASSERT_TRUE(project_add_file(p, name, folder(rel), -1, nullptr)) << name;
    }
    // The names in a category's list, in order.
    static std::vector<std::string> listed(t_project *p, const char *cat) {
        std::vector<std::string> out;
        // The category is found by name first, and its index selects the matching list in the
        // project's items array.
        const long ci = project_category_index(project_resolve_catname(cat));
        for (t_project_dataspec *spec : kivo::projects::list_items<t_project_dataspec>(p->items[ci]))
            out.push_back(spec->name->name);
        return out;
    }

    fs::path root_;
    std::vector<t_project *> made_;
};

// ---- organising

TEST_F(ProjectOrganize, ItemsMoveToTheirCategoryAndClashesAreSettled) {
    // The smallest patcher text: an empty rect, boxes and lines, shared by both copies of x so
    // their bytes match.
    const std::string patcher = R"({"patcher":{"rect":[0,0,200,100],"boxes":[],"lines":[]}})";
    write("Song/x.kivopat", patcher); // identical to the one in patchers/
    write("Song/patchers/x.kivopat", patcher);
    // Equal bytes and equal dates make the root x a true duplicate, so organising merges it (the
    // root copy goes) rather than setting it aside.
    same_date("Song/patchers/x.kivopat", "Song/x.kivopat");
    write("Song/y.txt", "root copy");  // differs from data/y.txt
    write("Song/data/y.txt", "kept");
    write("Song/z.txt", "abcd");       // same size and date, other bytes
    write("Song/data/z.txt", "wxyz");
    // Size and date now match while the bytes differ, so the contents are compared as well: z is
    // set aside like y, not merged like x.
    same_date("Song/data/z.txt", "Song/z.txt");
    write("Song/keep/w.txt", "one");   // a clash below the root is left alone
    write("Song/data/w.txt", "two");
    // n has no clash at all and is simply moved to its category.
    write("Song/n.txt", "notes");
    write("Song/loose.txt", "no item names me");
    // media is a category folder name and stuff is not; both start empty so the test can see which
    // empty folders are removed.
    fs::create_directories(root_ / "Song/media");
    fs::create_directories(root_ / "Song/stuff");
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    // Each item is added from where its file lies, so w is registered in keep while the others are
    // in the root.
    add(p, "x.kivopat", "Song");
    add(p, "y.txt", "Song");
    add(p, "z.txt", "Song");
    add(p, "w.txt", "Song/keep");
    add(p, "n.txt", "Song");

    PostCapture posts;
    // Unforced organising (second argument 0) returns 1 here because items were moved.
    EXPECT_EQ(project_organize(p, 0), 1);
    std::vector<std::string> warnings, bugs;
    // Settled clashes are posted as warnings and clashes left alone as bugs, so the posts are
    // split by kind before matching.
    for (const auto &e : posts.take()) {
        if (e.kind == POST_KIND_WARN) warnings.push_back(e.text);
        if (e.kind == POST_KIND_BUG) bugs.push_back(e.text);
    }

    // The identical root copy is removed outright, and the patchers copy keeps the same bytes.
    EXPECT_TRUE(any_is(warnings, "Multiple identical files named x.kivopat were found in the project folder. Merged "
                                 "to patchers."));
    EXPECT_FALSE(exists("Song/x.kivopat"));
    EXPECT_EQ(read(root_ / "Song/patchers/x.kivopat"), patcher);

    // Both differing root copies, y and z, land in one run folder under duplicates, named from the
    // time of the run.
    ASSERT_TRUE(exists("Song/duplicates"));
    std::vector<fs::path> runs;
    for (const auto &e : fs::directory_iterator(root_ / "Song/duplicates")) runs.push_back(e.path());
    ASSERT_EQ(runs.size(), 1u);
    const std::string run = runs[0].filename().string();
    EXPECT_TRUE(std::regex_match(run, std::regex(R"(duplicates_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)"))) << run;
    for (const char *n : {"y.txt", "z.txt"}) {
        EXPECT_FALSE(exists(fs::path("Song") / n)) << n;
        EXPECT_TRUE(exists(fs::path("Song/duplicates") / run / n)) << n;
        EXPECT_TRUE(any_is(warnings, std::string("Multiple files named ") + n +
                                         " were found in the project folder. The copy in the root was disabled to " +
                                         run + "."))
            << n;
    }
    // The copy already in the category keeps its contents; only the root copy is moved aside.
    EXPECT_EQ(read(root_ / "Song/data/y.txt"), "kept");
    EXPECT_EQ(read(root_ / "Song/data/z.txt"), "wxyz");

    // w's clash is between keep and data, not the root, so neither file is touched and the user is
    // asked to sort it out.
    EXPECT_TRUE(any_is(bugs, "Multiple files named w.txt were found in the project folder (this one in data). Please "
                             "remove or rename any unused copies."));
    EXPECT_EQ(read(root_ / "Song/keep/w.txt"), "one");
    EXPECT_EQ(read(root_ / "Song/data/w.txt"), "two");

    EXPECT_TRUE(exists("Song/data/n.txt"));
    EXPECT_FALSE(exists("Song/n.txt"));
    EXPECT_TRUE(exists("Song/loose.txt")); // no item: organising leaves it
    EXPECT_FALSE(exists("Song/media"));    // an empty category folder goes
    EXPECT_TRUE(exists("Song/stuff"));     // any other empty folder stays

    // The moved items are watched where they now are, and still found.
    t_project_dataspec *n = project_find_dataspec(p, "n.txt");
    ASSERT_NE(n, nullptr);
    EXPECT_NE(n->watcher, nullptr);
    EXPECT_EQ(n->watchedfolder, folder("Song/data"));
    // project_locate_dataspec returning 0 means the item was found, with its folder id written to
    // found.
    char name[KIVO_PATH_MAX];
    short found = 0;
    EXPECT_EQ(project_locate_dataspec(p, n, name, &found, nullptr), 0);
    EXPECT_EQ(found, folder("Song/data"));
}

TEST_F(ProjectOrganize, ForcedOrganisingMovesEveryFileButTheSkippedOnes) {
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    // The project file, openactions.txt, a hidden file, a device file and anything inside
    // _DeletedItems, _ConsolidateTemp, duplicates, discarded or .git are all skipped, even when
    // organising is forced.
    const char *untouched[] = {"Song/Song.kivoproj",         "Song/openactions.txt", "Song/.hidden.txt",
                               "Song/Bass.akvd",             "Song/_DeletedItems/a.txt",
                               "Song/_ConsolidateTemp/b.txt", "Song/duplicates/duplicates_1/c.txt",
                               "Song/discarded/d.txt",       "Song/.git/e.txt"};
    for (const char *f : untouched) write(f, "x");
    write("Song/loose.txt", "x");
    // A file two levels down is still collected and moved to its category.
    write("Song/deep/er/song.wav", "RIFF");

    // Not while an item's patcher is open, unless forced.
    p->openpatchers = 1;
    // Setting the counter directly is enough: with any patcher counted as open, unforced
    // organising returns 0 and moves nothing.
    EXPECT_EQ(project_organize(p, 0), 0);
    EXPECT_TRUE(exists("Song/loose.txt"));
    p->openpatchers = 0;
    EXPECT_EQ(project_organize(p, 0), 0); // no file is an item's

    // Forcing moves every file that is not skipped, item or not, choosing the category by file
    // type: .txt goes to data and .wav goes to media.
    EXPECT_EQ(project_organize(p, 1), 1);
    EXPECT_TRUE(exists("Song/data/loose.txt"));
    EXPECT_TRUE(exists("Song/media/song.wav"));
    EXPECT_TRUE(exists("Song/deep/er")); // not a category's name: stays, empty
    for (const char *f : untouched) EXPECT_TRUE(exists(f)) << f;
}

TEST_F(ProjectOrganize, CategoryFolderNamesAreRecognisedInAnyCase) {
    // Each case pairs a folder name with the expected result of project_folderinproject: 1 for a
    // category folder, 0 otherwise.
    struct Case {
        const char *name;
        long category;
    } cases[] = {{"patchers", 1}, {"Media", 1}, {"CODE", 1}, {"data", 1},      {"externals", 1},
                 {"other", 1},    {"stuff", 0}, {"", 0},     {"patcher", 0}, {"duplicates", 0}};
    for (const Case &c : cases) EXPECT_EQ(project_folderinproject(c.name), c.category) << c.name;
}

// ---- consolidating

TEST_F(ProjectOrganize, ConsolidatingGathersItemsAndSetsAsideTheRest) {
    write("Song/used.txt", "used");
    write("Song/stray.txt", "no item");
    write("Song/stuff/old.txt", "no item either");
    write("Song/openactions.txt", "");
    write("shared/loop.wav", "RIFF");
    fs::create_directories(root_ / "Song/empty");
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    // The project file is written after creation; the test then checks that consolidating never
    // sets it aside.
    write("Song/Song.kivoproj", "{}");
    // Adds root/shared to the search path under the label loops; 1 means the entry was added.
    ASSERT_EQ(project_searchpath_doadd(p, S((root_ / "shared").c_str()), 1, -1, 1, S("loops")), 1);
    // The rebuild lets later lookups, and the later deconsolidation, search the new entry.
    project_searchpath_rebuild(p);
    add(p, "used.txt", "Song");
    // loop.wav is an item whose file lies outside the project folder, which is the case
    // consolidation must copy in.
    add(p, "loop.wav", "shared");

    // A second argument of 1 consolidates; the same call with 0 deconsolidates, as done further
    // down.
    EXPECT_EQ(project_consolidate(p, 1, 0), 0);
    EXPECT_EQ(read(root_ / "Song/data/used.txt"), "used");
    EXPECT_TRUE(exists("Song/media/loop.wav"));
    EXPECT_TRUE(exists("shared/loop.wav")); // the outside file stays
    t_project_dataspec *loop = project_find_dataspec(p, "loop.wav");
    ASSERT_NE(loop, nullptr);
    // After the copy the item counts as local, and its folder field is cleared, so lookups no
    // longer go to shared.
    EXPECT_EQ(loop->local, 1);
    EXPECT_EQ(loop->folder, 0);
    char name[KIVO_PATH_MAX];
    short found = 0;
    ASSERT_EQ(project_locate_dataspec(p, loop, name, &found, nullptr), 0);
    EXPECT_EQ(found, folder("Song/media"));
    EXPECT_EQ(loop->watchedfolder, folder("Song/media"));

    // Files that no item names are moved under _DeletedItems with their relative path kept, so
    // stuff/old.txt lands in _DeletedItems/stuff.
    EXPECT_EQ(read(root_ / "Song/_DeletedItems/stray.txt"), "no item");
    EXPECT_EQ(read(root_ / "Song/_DeletedItems/stuff/old.txt"), "no item either");
    EXPECT_FALSE(exists("Song/stray.txt"));
    // Folders left empty are removed, as is the temporary folder used during the run.
    EXPECT_FALSE(exists("Song/stuff"));
    EXPECT_FALSE(exists("Song/empty"));
    EXPECT_FALSE(exists("Song/_ConsolidateTemp"));
    EXPECT_TRUE(exists("Song/Song.kivoproj"));
    EXPECT_TRUE(exists("Song/openactions.txt"));
    EXPECT_EQ(p->autoorganize, 1); // suspended and restored

    // Deconsolidating: the item found outside points there again, its copy
    // is set aside; an item found nowhere else keeps its copy.
    EXPECT_EQ(project_consolidate(p, 0, 0), 0);
    ASSERT_EQ(project_locate_dataspec(p, loop, name, &found, nullptr), 0);
    EXPECT_EQ(found, folder("shared"));
    EXPECT_FALSE(exists("Song/media/loop.wav"));
    // The set-aside copy keeps its category path under _DeletedItems.
    EXPECT_TRUE(exists("Song/_DeletedItems/media/loop.wav"));
    EXPECT_EQ(read(root_ / "Song/data/used.txt"), "used");
    EXPECT_FALSE(exists("Song/_ConsolidateTemp"));
    // The first search path entry is the project's own folder, and deconsolidating leaves it
    // enabled.
    auto *own = static_cast<t_project_searchpath_entry *>(linklist_getindex(p->searchpath, 0));
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->self && own->enabled);
}

// A patcher item's stand-in: "wclose" frees it at once, or (kept) leaves it
// open as a user who cancels the close would.
struct FakePatcher {
    // The object header comes first, so a FakePatcher pointer can be passed wherever the object
    // API expects a t_object.
    t_object ob;
    // Nonzero makes wclose leave the object alive; tests flip it to let a later close go through.
    long kept;
};
t_class *s_fake = nullptr;

// wclose is how consolidation closes an item's patcher; freeing inside it means the caller's
// pointer is dead once the call returns.
void fake_wclose(FakePatcher *x) {
    if (!x->kept) object_free(x);
}

// The class is made and registered once per process, on first use, and is reused by every later
// test.
FakePatcher *make_fake(long kept) {
    if (!s_fake) {
        // The unary plus turns the capture-free lambda into a plain function pointer so it can be
        // cast to method; it only allocates an object of the class.
        s_fake = class_new("kvt_organizepatcher",
                           reinterpret_cast<method>(+[]() -> void * { return object_alloc(s_fake); }), nullptr,
                           sizeof(FakePatcher), nullptr, 0);
        class_addmethod(s_fake, reinterpret_cast<method>(fake_wclose), "wclose", 0);
        class_register(S("nobox"), s_fake);
    }
    // A failed object_new leaves f null, and the null is returned without setting kept.
    auto *f = static_cast<FakePatcher *>(object_new(S("nobox"), S("kvt_organizepatcher")));
    if (f) f->kept = kept;
    return f;
}

// Mirrors an open item patcher: the item points at it, the project's count of open patchers rises,
// and the project is attached to the object so it hears when the object is freed.
void attach(t_project *p, t_project_dataspec *spec, FakePatcher *f) {
    spec->patcher = &f->ob;
    ++p->openpatchers;
    object_attach_byptr_register(p, &f->ob, S("nobox"));
}

TEST_F(ProjectOrganize, ConsolidatingClosesPatchersWithoutReadingOneThatWasFreed) {
    const std::string patcher = R"({"patcher":{"rect":[0,0,200,100],"boxes":[],"lines":[]}})";
    write("Song/a.kivopat", patcher);
    write("Song/b.kivopat", patcher);
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    add(p, "a.kivopat", "Song");
    add(p, "b.kivopat", "Song");
    t_project_dataspec *a = project_find_dataspec(p, "a.kivopat");
    t_project_dataspec *b = project_find_dataspec(p, "b.kivopat");

    // b's patcher stays open: nothing moves, a's closing is kept.
    FakePatcher *kept = make_fake(1);
    // a's patcher is freed inside its own close, while b's stays open.
    attach(p, a, make_fake(0));
    attach(p, b, kept);
    // One patcher refusing to close stops the whole consolidation, yet the call still returns 0.
    EXPECT_EQ(project_consolidate(p, 1, 0), 0);
    EXPECT_EQ(a->patcher, nullptr); // freed during the close, then never read (ASan)
    EXPECT_EQ(b->patcher, &kept->ob);
    // Only a's close is counted off; b remains open.
    EXPECT_EQ(p->openpatchers, 1);
    // Nothing has moved: no temporary folder is left and no patchers folder was made.
    EXPECT_TRUE(exists("Song/a.kivopat"));
    EXPECT_FALSE(exists("Song/_ConsolidateTemp"));
    EXPECT_FALSE(exists("Song/patchers"));

    // Once it lets go, consolidation goes through, and the project that
    // closed its last patcher is not freed behind its back.
    kept->kept = 0;
    // This time every patcher closes, so both files reach patchers.
    EXPECT_EQ(project_consolidate(p, 1, 0), 0);
    EXPECT_EQ(b->patcher, nullptr);
    EXPECT_EQ(p->openpatchers, 0);
    EXPECT_TRUE(exists("Song/patchers/a.kivopat"));
    EXPECT_TRUE(exists("Song/patchers/b.kivopat"));
    // The project dropped its last open patcher during this call and must still be alive
    // afterwards.
    EXPECT_TRUE(project_islive(p));
}

TEST_F(ProjectOrganize, ConsolidationNeedsAFolderOfItsOwn) {
    // An embedded project has no folder of its own to gather files into.
    t_project *p = project_create(S("Dev"), kProjectEmbedded, PROJECT_FLAG_SUPPRESSOPEN);
    ASSERT_NE(p, nullptr);
    made_.push_back(p);
    // Both consolidating and forced organising return 0, data has no folder (path 0), and the
    // consolidate command stays disabled.
    EXPECT_EQ(project_consolidate(p, 1, 0), 0);
    EXPECT_EQ(project_organize(p, 1), 0);
    EXPECT_EQ(project_getpathforcategory(p, project_resolve_catname("data")), 0);
    EXPECT_FALSE(object_commandenabled(&p->ob, S("consolidate")));
}

// ---- adding files

std::string g_savepath;
// Stands in for the user at the system dialog: it answers save dialogs only, cancels (button 0)
// when g_savepath is empty and otherwise confirms that path as a TEXT file; 1 tells the dialog the
// query was answered.
long save_answer(t_sysdialog_query *q) {
    if (q->kind != SYSDIALOG_KIND_SAVE) return 0;
    q->button = g_savepath.empty() ? 0 : 1;
    // snprintf bounds the copy by the answer buffer's size, so a longer path is cut off rather
    // than overflowing.
    std::snprintf(q->answer, sizeof q->answer, "%s", g_savepath.c_str());
    std::snprintf(q->chosentype, sizeof q->chosentype, "%s", "TEXT");
    return 1;
}

TEST_F(ProjectOrganize, NewFileChosenInTheProjectFolderGoesToItsCategory) {
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    // With automatic organising off, the move into data checked below comes from adding the new
    // file itself.
    object_attr_setlong(&p->ob, S("autoorganize"), 0);
    // A file of the chosen name already exists in data with text in it.
    write("Song/data/notes.txt", "old text");
    sysdialog_settesthook(save_answer);
    g_savepath.clear(); // cancelled: nothing
    project_do_add_newfile(p, nullptr);
    EXPECT_TRUE(listed(p, "data").empty());
    // The path chosen is in the project root, not in a category folder.
    g_savepath = (root_ / "Song/notes.txt").string();
    project_do_add_newfile(p, nullptr);
    sysdialog_settesthook(nullptr);
    EXPECT_FALSE(exists("Song/notes.txt"));
    ASSERT_TRUE(exists("Song/data/notes.txt"));
    EXPECT_EQ(fs::file_size(root_ / "Song/data/notes.txt"), 0u); // an existing file is emptied
    EXPECT_EQ(listed(p, "data"), (std::vector<std::string>{"notes.txt"}));
    // Adding a new file may open it in a patcher; freeing that here keeps it from outliving the
    // test.
    if (t_project_dataspec *spec = project_find_dataspec(p, "notes.txt"))
        if (spec->patcher) object_free(spec->patcher);
}

TEST_F(ProjectOrganize, AutolocalizeCopiesAnOutsideFileIn) {
    write("shared/hit.wav", "RIFF");
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    // With autolocalize on, adding an item whose file lies outside the project copies the file in
    // at once.
    object_attr_setlong(&p->ob, S("autolocalize"), 1);
    add(p, "hit.wav", "shared");
    EXPECT_TRUE(exists("Song/media/hit.wav"));
    EXPECT_TRUE(exists("shared/hit.wav"));
    // The copy lands in media, the outside file stays, and the item is marked local.
    EXPECT_EQ(project_find_dataspec(p, "hit.wav")->local, 1);
}

TEST_F(ProjectOrganize, DroppedItemReplacesOneOfTheSameNameOrMovesItsOwn) {
    write("Song/data/a.txt", "a");
    write("Song/data/b.txt", "b");
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    add(p, "a.txt", "Song/data");
    add(p, "b.txt", "Song/data");
    t_project_category *data = project_resolve_catname("data");

    // From outside the view: a new item after b; the old one is freed, not
    // left unlisted (ASan sees a leak otherwise).
    EXPECT_EQ(project_drop_item(p, data, 0, nullptr, S("a.txt")), 1);
    EXPECT_EQ(listed(p, "data"), (std::vector<std::string>{"b.txt", "a.txt"}));
    EXPECT_NE(project_find_dataspec(p, "a.txt"), nullptr);

    // From the project's own view: the same item moves to the index.
    FakePatcher *view = make_fake(1);
    // Setting viewbox makes drops from this object count as drops from the project's own view.
    p->viewbox = &view->ob;
    t_project_dataspec *b = project_find_dataspec(p, "b.txt");
    // From the view, the same item is moved to index 1 rather than replaced, so the dataspec
    // pointer is unchanged.
    EXPECT_EQ(project_drop_item(p, data, 1, &view->ob, S("b.txt")), 1);
    EXPECT_EQ(listed(p, "data"), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(project_find_dataspec(p, "b.txt"), b);
    // viewbox is cleared before the object is freed, so the project is never left pointing at a
    // freed object.
    p->viewbox = nullptr;
    object_free(view);
}

} // namespace unit_app_project_organize_test
