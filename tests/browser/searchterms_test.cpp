// Search text into token trees, and their normalised text and words per
// key.
#include <gtest/gtest.h>

#include <string>

#include "browser/search_internal.h"
#include "kivo/kivo.h"

namespace {

std::string flag_mark(t_searchterm_flags f) {
    return f == SEARCHTERM_NOT ? "!" : f == SEARCHTERM_AND ? "&" : f == SEARCHTERM_OR ? "|" : "";
}

// "!key:word" for a term, "!key:(a b)" for a group; checks the parents.
std::string dump(t_linklist *list, t_searchterm_token *parent) {
    std::string out;
    // Reads each token's parent before printing it; a mismatch anywhere returns the marker, which
    // an outer call embeds in its own text, so one search for the marker finds a broken link at
    // any depth.
    const t_atom_long n = linklist_getsize(list);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *t = static_cast<t_searchterm_token *>(linklist_getindex(list, i));
        if (t->parent != parent) return "<wrong parent>";
        if (i) out += " ";
        out += flag_mark(t->flags);
        if (t->key) out += std::string(t->key) + ":";
        // Members are checked against the group token itself, so a member left pointing at an old
        // or null parent shows up here.
        if (t->type == SEARCHTERM_GROUP) out += "(" + dump(t->u.members, t) + ")";
        else out += t->u.value;
    }
    return out;
}

// A null text is expected to dump as the empty string, the same as an all-blank one; the list is
// freed before returning, so only the string outlives the call.
std::string tokens(const char *text) {
    t_linklist *l = unibrowser_search_searchstring_to_tokenlist(text);
    std::string out = dump(l, nullptr);
    object_free(l);
    return out;
}

// Renders the dictionary as "key[a,b]" entries in the dictionary's own key order, each value read
// as an atom array of symbols; an empty dictionary gives "".
std::string elements_text(t_dictionary *d) {
    std::string out;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        t_atomarray *arr = nullptr;
        dictionary_getatomarray(d, keys[i], reinterpret_cast<t_object **>(&arr));
        atomarray_getatoms(arr, &ac, &av);
        if (i) out += " ";
        out += std::string(keys[i]->name) + "[";
        // Only the first atom goes in without a comma, so "video" then "audio" gives
        // "video,audio".
        for (long j = 0; j < ac; ++j) out += std::string(j ? "," : "") + atom_getsym(av + j)->name;
        out += "]";
    }
    // The key array is freed only when one was handed back.
    if (keys) dictionary_freekeys(d, n, keys);
    return out;
}

// Each case pairs an input text with its expected dump; a leading "|" or "!" is the token's OR or
// NOT flag, and "key:" prints for grouped members as well.
TEST(SearchTerms, TokenizerTrees) {
    const struct {
        const char *text, *tree;
    } cases[] = {
        {nullptr, ""},
        {"   ", ""},
        {"a b", "a b"},
        {"a OR b", "a |b"},
        {"a AND NOT b", "a !b"},
        {"OR NOT x", "!x"},
        {"ANDY or", "ANDY or"},
        {"kind:NOT audio", "!kind:audio"},
        // The group carries the NOT; its first member is not negated again.
        {"NOT (a b)", "!(a b)"},
        {"(a)", "a"},
        {"((a))", "a"},
        {"()", "()"},
        {"kind:(audio video)", "kind:(kind:audio video)"},
        {"kind:", "kind:"},
        {"kind: audio", "kind:audio"},
        {"a) b", "a b"},
        {"(a b", "(a b)"},
        {"\"drum loop\" x", "drum loop x"},
        {"\"\" x", "x"},
        {"\"open", "open"},
        {"o'brien \"a", "o'brien a"},
        {"tag:x(y)", "tag:x y"},
        {"a (b OR (c d)) NOT e", "a (b |(|c d)) !e"},
    };
    // A null input is labelled "(null)" in the failure message.
    for (const auto &c : cases) EXPECT_EQ(tokens(c.text), c.tree) << (c.text ? c.text : "(null)");
}

TEST(SearchTerms, HugeKeysAndWordsAreCut) {
    const std::string key(3000, 'k'), word(5000, 'w');
    // The input is a keyed term followed by the same word quoted, so two tokens come back: the key
    // and both words are expected to be cut to their maximum lengths.
    t_linklist *l = unibrowser_search_searchstring_to_tokenlist((key + ":" + word + " \"" + word + "\"").c_str());
    ASSERT_EQ(linklist_getsize(l), 2);
    auto *t = static_cast<t_searchterm_token *>(linklist_getindex(l, 0));
    EXPECT_EQ(std::string(t->key), std::string(SEARCHTERM_KEY_MAX, 'k'));
    EXPECT_EQ(std::string(t->u.value), std::string(SEARCHTERM_WORD_MAX, 'w'));
    auto *q = static_cast<t_searchterm_token *>(linklist_getindex(l, 1));
    EXPECT_EQ(std::string(q->u.value).size(), size_t(SEARCHTERM_WORD_MAX));
    object_free(l);
    // Making a term with an empty or null value yields no token at all.
    EXPECT_EQ(searchterm_token_new(SEARCHTERM_TERM, nullptr, "k", "", 0), nullptr);
    EXPECT_EQ(searchterm_token_new(SEARCHTERM_TERM, nullptr, "k", nullptr, 0), nullptr);
}

TEST(SearchTerms, NormalisedTextAndElements) {
    const struct {
        const char *text, *normalised, *elements;
    } cases[] = {
        {"kind:audio kind:video foo", "kind:(video OR audio) foo", "kind[video,audio] other[foo]"},
        {"NOT foo tag:x", "NOT foo tag:x", "tags[x]"},
        {"tags:a tag:b", "tags:a tag:b", "tags[a,b]"},
        {"package:Sonrel kind:patcher package:Voxim", "package:(Voxim OR Sonrel) kind:patcher",
         "package[Voxim,Sonrel] kind[patcher]"},
        // Kinds that are excluded stay excluded: not gathered into the OR.
        {"kind:audio NOT kind:video", "kind:audio NOT kind:video", "kind[audio]"},
        {"kind:(audio video) kind:image", "kind:(audio OR video OR image)", "kind[audio,video,image]"},
        {"NOT (tag:drums loop)", "NOT (tag:drums loop)", ""},
        {"a OR b", "a OR b", "other[a,b]"},
        {"() x", "x", "other[x]"},
        {"name:loop name:drum", "name:loop name:drum", "name[loop,drum]"},
    };
    for (const auto &c : cases) {
        t_linklist *l = unibrowser_search_searchstring_to_tokenlist(c.text);
        t_string *text = string_new("");
        t_dictionary *d = dictionary_new();
        // Writes the normalised query into text and gathers words per key into the dictionary;
        // "other" collects unkeyed words, and words under NOT stay out of it.
        unibrowser_search_optimize(l, text, d, nullptr);
        std::string s = string_getptr(text);
        // Drops one trailing space that the written text may end with, so the expected strings can
        // omit it.
        if (!s.empty() && s.back() == ' ') s.pop_back();
        EXPECT_EQ(s, c.normalised) << c.text;
        EXPECT_EQ(elements_text(d), c.elements) << c.text;
        // The tree keeps its parents straight after the rewrite.
        EXPECT_EQ(dump(l, nullptr).find("<wrong parent>"), std::string::npos) << c.text;
        object_free(d);
        object_free(text);
        object_free(l);
    }
}

TEST(SearchTerms, GatheredKindTermsAreOrWithinTheGroup) {
    t_linklist *l = unibrowser_search_searchstring_to_tokenlist("kind:audio foo kind:video");
    // With null outputs the call only rewrites the tree: the two kind terms become one group at
    // the front, and foo stays as the second token.
    unibrowser_search_optimize(l, nullptr, nullptr, nullptr);
    ASSERT_EQ(linklist_getsize(l), 2);
    auto *g = static_cast<t_searchterm_token *>(linklist_getindex(l, 0));
    ASSERT_EQ(g->type, SEARCHTERM_GROUP);
    EXPECT_STREQ(g->key, "kind");
    EXPECT_EQ(g->flags, SEARCHTERM_AND);
    // Gathered members are ordered last seen first, each carrying OR, while the group as a whole
    // is ANDed.
    EXPECT_EQ(dump(g->u.members, g), "|kind:video |kind:audio");
    t_searchterm_find find{SEARCHTERM_GROUP, "kind"};
    // The find matches on type and key, and a null key matches the unkeyed term foo; a key that
    // differs gives 0.
    EXPECT_EQ(unibrowser_search_optimize_find(g, &find), 1);
    find.key = "package";
    EXPECT_EQ(unibrowser_search_optimize_find(g, &find), 0);
    find = {SEARCHTERM_TERM, nullptr};
    EXPECT_EQ(unibrowser_search_optimize_find(static_cast<t_searchterm_token *>(linklist_getindex(l, 1)), &find), 1);
    object_free(l);
}

} // namespace
