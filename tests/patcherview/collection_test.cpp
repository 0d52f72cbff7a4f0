// The object collection: the rules of adding (once, never empty, the
// "recent" limit), one collection per namespace and class, saving into the
// simple preferences through the qelem and restoring after a restart, and
// the object box adding what the user typed.
#include <string>
#include <vector>

#include "editing_fixture.h"
#include "kivo/jtemplates.h"
#include "prefs/preferences.h"

extern "C" void objectcollection_reset(void);

namespace {

using namespace kivo::test;
using kivo::test::ed::EditingTest;
using kivo::test::pv::patcher_json;

std::vector<std::string> texts(const char *ns, const char *cls, const char *name) {
    t_symbol **t = nullptr;
    const long n = objectcollection_gettexts(S(ns), S(cls), S(name), &t);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i) out.emplace_back(t[i]->name);
    if (t) sysmem_freeptr(t);
    return out;
}

void add(const char *ns, const char *cls, const char *name, const char *text) {
    objectcollection_addtext(S(ns), S(cls), S(name), S(text));
}

// The saved entry as JSON text, the form it has on disk.
std::string saved_text() {
    t_dictionary *saved = nullptr;
    if (dictionary_getdictionary(simpleprefs_dictionary(), S("objectcollection"),
                                 reinterpret_cast<t_object **>(&saved)) ||
        !saved)
        return {};
    return kivo::test::ed::json_text(saved);
}

// Puts JSON text in the simple preferences as the saved collections.
void put_saved(const std::string &json) {
    t_atom result;
    t_jsonreader *r = jsonreader_new();
    ASSERT_EQ(jsonreader_parse_len(r, json.c_str(), static_cast<long>(json.size()), &result), 0) << json;
    object_free(r);
    t_dictionary *prefs = simpleprefs_dictionary();
    dictionary_deleteentry(prefs, S("objectcollection"));
    dictionary_appenddictionary(prefs, S("objectcollection"), static_cast<t_object *>(atom_getobj(&result)));
}

class Collection : public EditingTest {
protected:
    void SetUp() override {
        objectcollection_reset();
        dictionary_deleteentry(simpleprefs_dictionary(), S("objectcollection"));
    }
    void TearDown() override {
        EditingTest::TearDown();
        objectcollection_reset();
        dictionary_deleteentry(simpleprefs_dictionary(), S("objectcollection"));
    }
};

TEST_F(Collection, AddsEachTextOnceAndNeverAnEmptyOneToAList) {
    add("box", "newobj", "recent", "metro 100");
    add("box", "newobj", "recent", "metro 100");
    add("box", "newobj", "recent", "");
    add("box", "newobj", "recent", "+ 1");
    EXPECT_EQ(texts("box", "newobj", "recent"), (std::vector<std::string>{"metro 100", "+ 1"}));

    // The first text of a list is taken as it comes.
    add("box", "newobj", "favorite", "");
    EXPECT_EQ(texts("box", "newobj", "favorite"), (std::vector<std::string>{""}));
    add("box", "newobj", "favorite", "");
    EXPECT_EQ(texts("box", "newobj", "favorite").size(), 1u);
}

TEST_F(Collection, RecentHoldsTwentyAndANewTextThenTakesTheFirstPlace) {
    for (int i = 0; i < 21; ++i) add("box", "newobj", "recent", ("t" + std::to_string(i)).c_str());
    std::vector<std::string> recent = texts("box", "newobj", "recent");
    ASSERT_EQ(recent.size(), 20u);
    EXPECT_EQ(recent[0], "t20");
    EXPECT_EQ(recent[1], "t1");
    EXPECT_EQ(recent[19], "t19");

    // Other lists have no limit.
    for (int i = 0; i < 25; ++i) add("box", "newobj", "favorite", ("f" + std::to_string(i)).c_str());
    EXPECT_EQ(texts("box", "newobj", "favorite").size(), 25u);
}

TEST_F(Collection, EachNamespaceAndClassHasItsOwnCollection) {
    add("box", "newobj", "recent", "a");
    add("other", "newobj", "recent", "b");
    add("box", "message", "recent", "c");
    EXPECT_EQ(texts("box", "newobj", "recent"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(texts("other", "newobj", "recent"), (std::vector<std::string>{"b"}));
    EXPECT_EQ(texts("box", "message", "recent"), (std::vector<std::string>{"c"}));
    EXPECT_EQ(objectcollection_lookup(S("box"), S("newobj")), objectcollection_lookup(S("box"), S("newobj")));
    EXPECT_NE(objectcollection_lookup(S("box"), S("newobj")), objectcollection_lookup(S("other"), S("newobj")));
}

TEST_F(Collection, KeysSplitAtTheFirstBar) {
    const struct {
        const char *key;
        long result;
        const char *ns, *cls;
    } cases[] = {{"box|newobj", 0, "box", "newobj"},
                 {"a|b|c", 0, "a", "b|c"},
                 {"|x", 0, "", "x"},
                 {"nobar", -1, nullptr, nullptr}};
    for (const auto &c : cases) {
        t_symbol *ns = nullptr, *cls = nullptr;
        EXPECT_EQ(objectcollection_parsekey(S(c.key), &ns, &cls), c.result) << c.key;
        if (c.result) continue;
        EXPECT_EQ(ns, S(c.ns)) << c.key;
        EXPECT_EQ(cls, S(c.cls)) << c.key;
    }
}

TEST_F(Collection, SavingWaitsForTheQueueAndARestartGetsTheSameTexts) {
    add("box", "newobj", "recent", "metro 100");
    add("box", "newobj", "recent", "+ 1");
    add("box", "newobj", "favorite", "print");
    add("jit", "newobj", "recent", "jit.matrix");
    EXPECT_TRUE(saved_text().empty()); // not before the main queue runs
    kivo::app::mainpump_drain(2000);
    const std::string saved = saved_text();
    ASSERT_FALSE(saved.empty());

    // A restart: the collections go, and the preferences come back from
    // their text on disk.
    objectcollection_reset();
    put_saved(saved);
    objectcollection_restore();
    EXPECT_EQ(texts("box", "newobj", "recent"), (std::vector<std::string>{"metro 100", "+ 1"}));
    EXPECT_EQ(texts("box", "newobj", "favorite"), (std::vector<std::string>{"print"}));
    EXPECT_EQ(texts("jit", "newobj", "recent"), (std::vector<std::string>{"jit.matrix"}));

    // A text already there schedules no save: the saved entry stays the one
    // written above.
    dictionary_deleteentry(simpleprefs_dictionary(), S("objectcollection"));
    add("box", "newobj", "recent", "+ 1");
    kivo::app::mainpump_drain(2000);
    EXPECT_TRUE(saved_text().empty());
}

TEST_F(Collection, RestoringSkipsWhatNamesNoClassOrIsNoText) {
    put_saved(R"({"nobar":{"recent":["lost"]},"box|newobj":{"recent":["a",5,"b",{"x":1}],"favorite":"one"},)"
              R"("x|y":3})");
    objectcollection_restore();
    EXPECT_EQ(texts("box", "newobj", "recent"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(texts("box", "newobj", "favorite"), (std::vector<std::string>{"one"}));
    EXPECT_TRUE(texts("x", "y", "recent").empty());
}

TEST_F(Collection, TheObjectBoxAddsWhatTheUserTyped) {
    t_object *p = load(patcher_json({{"obj-1", "t b", 10, 10, 40, 22}}));
    ASSERT_NE(p, nullptr);
    t_object *b = box(p, "obj-1");
    ASSERT_NE(b, nullptr);

    // A box's own text goes under the box's class, not its object's.
    objectcollection_addobject(S("box"), S("favorite"), b);
    EXPECT_EQ(texts("box", "newobj", "favorite"), (std::vector<std::string>{"t b"}));

    object_method(jbox_get_textfield(b), S("settext"), "  t b i ");
    object_method(b, S("enter"));
    EXPECT_EQ(texts("box", "newobj", "recent"), (std::vector<std::string>{"t b i"}));

    // Typing nothing adds nothing.
    t_object *now = box(p, "obj-1");
    ASSERT_NE(now, nullptr);
    object_method(jbox_get_textfield(now), S("settext"), "   ");
    object_method(now, S("enter"));
    EXPECT_EQ(texts("box", "newobj", "recent").size(), 1u);
}

} // namespace
