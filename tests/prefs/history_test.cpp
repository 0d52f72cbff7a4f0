// The history of typed object texts: recording, searching, the file and
// its restore.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "prefs/history.h"
#include "prefs_support.h"

namespace {

using kivo::test::PrefsFolder;

// One search result reduced to its text and date, so whole result lists compare with EXPECT_EQ and
// any difference in order or date fails the test.
struct Found {
    std::string text;
    t_atom_long date;
    bool operator==(const Found &o) const { return text == o.text && date == o.date; }
};

// Copies the results of userhistory_search into plain values and then frees the array. count
// starts at -1 so a call that leaves it unset gives an empty vector, and entries is freed only
// when the search filled it.
std::vector<Found> search(const char *cls, const char *fragment) {
    long count = -1;
    t_historyentry *entries = nullptr;
    userhistory_search(gensym(cls), fragment, &count, &entries);
    std::vector<Found> out;
    for (long i = 0; i < count; ++i) out.push_back({entries[i].text->name, entries[i].date});
    if (entries) sysmem_freeptr(entries);
    return out;
}

// Records text under the class with the kind "object" and an empty other text, the form most tests
// need.
void add(const char *cls, const char *text) { userhistory_add(gensym(cls), gensym(text), gensym("object"), gensym("")); }

// Each test starts as a new run would: nothing in memory, a fresh folder.
class History : public ::testing::Test {
protected:
    // The PrefsFolder member already points the preferences at a fresh folder when this runs.
    // Resetting here makes the next search start from that folder's file rather than from an
    // earlier test's memory.
    void SetUp() override { userhistory_reset(); }
    // Runs before the member's destructor restores the environment, so nothing recorded here
    // outlives the folder.
    void TearDown() override { userhistory_reset(); }
    PrefsFolder prefs;
};

// Dates count per class: metro gets 1 and print 2. The second metro gets 3 and its older entry
// goes, which leaves two results, newest first.
TEST_F(History, TheSameTextMovesToTheFrontWithTheNewestDate) {
    add("newobj", "metro");
    add("newobj", "print");
    add("newobj", "metro");
    EXPECT_EQ(search("newobj", ""), (std::vector<Found>{{"metro", 3}, {"print", 2}}));
    EXPECT_EQ(search("newobj", "et"), (std::vector<Found>{{"metro", 3}}));
    EXPECT_TRUE(search("newobj", "zzz").empty());
    // Classes keep their own counters.
    add("message", "bang");
    EXPECT_EQ(search("message", ""), (std::vector<Found>{{"bang", 1}}));
}

// The sentinel pointer is only compared, never dereferenced; it shows that a class with no history
// writes to neither output.
TEST_F(History, SearchingAClassWithoutHistoryLeavesTheOutputsAlone) {
    long count = 42;
    t_historyentry *entries = reinterpret_cast<t_historyentry *>(0x1);
    userhistory_search(gensym("nohistory"), "a", &count, &entries);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(entries, reinterpret_cast<t_historyentry *>(0x1));
}

// The recorded dates are a1 b2 c3 b4 d5 e6, kept in the order e d b c a. After the reload they are
// renumbered 5 down to 1 by position, and a new entry takes 6, one above the highest.
TEST_F(History, ARestartKeepsTheOrderAndRenumbers) {
    for (const char *t : {"a", "b", "c", "b", "d"}) add("newobj", t);
    userhistory_add(gensym("newobj"), gensym("e"), gensym("object"), gensym("extra"));
    userhistory_save();
    const std::string text = prefs.read("userhistory.kivopref");
    EXPECT_NE(text.find("\"othertext\" : \"extra\""), std::string::npos) << text;
    // Only the entry that has one carries "othertext".
    EXPECT_EQ(text.find("othertext"), text.rfind("othertext")) << text;
    // Keys in order: kind, othertext, date, text.
    EXPECT_LT(text.find("\"kind\""), text.find("\"date\""));
    EXPECT_LT(text.find("\"date\""), text.find("\"text\""));

    // Drops the history in memory so the search below reads back the file just saved.
    userhistory_reset();
    EXPECT_EQ(search("newobj", ""), (std::vector<Found>{{"e", 5}, {"d", 4}, {"b", 3}, {"c", 2}, {"a", 1}}));
    add("newobj", "a");
    EXPECT_EQ(search("newobj", "a"), (std::vector<Found>{{"a", 6}}));
}

TEST_F(History, OddFilesGiveEmptyClassesAndMissingKeysEmptySymbols) {
    prefs.write("userhistory.kivopref",
                R"({"newobj":[{"date":9,"text":"line"},3,{"kind":"object","text":"metro"}],)"
                R"("message":{"text":"x"},"empty":[]})");
    EXPECT_EQ(search("newobj", ""), (std::vector<Found>{{"line", 2}, {"metro", 1}}));
    long count = 0;
    t_historyentry *entries = nullptr;
    userhistory_search(gensym("newobj"), "line", &count, &entries);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(entries[0].kind, gensym(""));
    EXPECT_EQ(entries[0].othertext, gensym(""));
    sysmem_freeptr(entries);
    EXPECT_TRUE(search("message", "").empty());
}

// Any rewrite would lose the trailing space, so its survival shows that an unused history saves
// nothing.
TEST_F(History, AnUnusedHistoryLeavesTheFileUntouched) {
    prefs.write("userhistory.kivopref", "{\"newobj\":[]} ");
    userhistory_save();
    EXPECT_EQ(prefs.read("userhistory.kivopref"), "{\"newobj\":[]} ");
}

// The save moves the unparseable file to the .bad name before writing the new history.
TEST_F(History, AnUnreadableFileIsSetAside) {
    prefs.write("userhistory.kivopref", "{\"newobj\":[");
    add("newobj", "metro");
    userhistory_save();
    EXPECT_EQ(prefs.read("userhistory.kivopref.bad"), "{\"newobj\":[");
    EXPECT_NE(prefs.read("userhistory.kivopref").find("metro"), std::string::npos);
}

} // namespace
