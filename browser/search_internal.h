/*
 * The browser's search language: search text into a tree of tokens
 * (searchterms.cpp), and its normalised text and words per key.
 *
 * Ownership: a token list from unibrowser_search_searchstring_to_tokenlist
 * belongs to the caller, who frees it with object_free; that frees every
 * token, and a group frees its members. A token's key and word are its own.
 *
 * Used by: browser/ (the translation to SQL, query collections and
 * autocompletion build on these), tests.
 */
#ifndef KIVO_BROWSER_SEARCH_INTERNAL_H
#define KIVO_BROWSER_SEARCH_INTERNAL_H

#include "kivo/database.h"
#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef int32_t t_searchterm_tokentype;
enum { SEARCHTERM_GROUP = 0, SEARCHTERM_TERM = 1 };

typedef int32_t t_searchterm_flags;
enum { SEARCHTERM_NOT = 1, SEARCHTERM_AND = 2, SEARCHTERM_OR = 4 };

/* The longest key and word kept; longer ones are cut. */
#define SEARCHTERM_KEY_MAX 255
#define SEARCHTERM_WORD_MAX 2047

typedef struct _searchterm_token {
    t_object ob;
    t_searchterm_tokentype type;
    struct _searchterm_token *parent; /* the group holding it; null at the top level */
    char *key;                        /* owned, or null */
    union {
        char *value;          /* a term's word, owned */
        t_linklist *members;  /* a group's tokens, owned */
    } u;
    t_searchterm_flags flags;
} t_searchterm_token;

/* What unibrowser_search_optimize_find looks for. */
typedef struct _searchterm_find {
    t_searchterm_tokentype type;
    const char *key; /* null: any */
} t_searchterm_find;

/* Registers "searchterm_token" and the search symbols; later calls do
   nothing. */
KIVO_INTERNAL void unibrowser_search_initclass(void);
/* A new token; null for a term without a word. The key and value are
   copied. */
KIVO_INTERNAL t_searchterm_token *searchterm_token_new(t_searchterm_tokentype type, t_searchterm_token *parent,
                                                       const char *key, const char *value, t_searchterm_flags flags);
KIVO_INTERNAL void searchterm_token_free(t_searchterm_token *x);
/* The top-level list of the text (empty for null or blank text); the
   caller frees it. */
KIVO_INTERNAL t_linklist *unibrowser_search_searchstring_to_tokenlist(const char *text);
/* Rewrites one level (and the levels below) as the normalised form,
   appending its text (with a trailing space) to `text` and its words to
   `elements` under their keys ("other" for words without one, "tags" for
   "tag" and "tags"). Either may be null. */
KIVO_INTERNAL void unibrowser_search_optimize(t_linklist *list, t_string *text, t_dictionary *elements,
                                              const char *parentkey);
KIVO_INTERNAL void unibrowser_search_do_optimize(t_linklist *list, const char *key);
KIVO_INTERNAL long unibrowser_search_optimize_find(t_searchterm_token *token, t_searchterm_find *find);

/* The user-collection, factory and package places of a collection name,
   and the whole set of collections (search_collections.cpp). */
KIVO_INTERNAL char *unquote(char *text);
/* The text with its leading and trailing white space removed, in place. */
KIVO_INTERNAL char *trim(char *text);
/* Fills *out with a new membership dictionary of a collection object (one
   answering "gettype" and "getcontents"): its file names, each with 1. */
KIVO_INTERNAL void collection_maketestdictionary(t_object *collection, t_dictionary **out);
/* Fills "sqlresult" with the collection names matching the word (before
   any "@"); answers 1. */
KIVO_INTERNAL long unibrowser_search_autocomplete_collections(char *word, t_dictionary *d);

KIVO_END_C

#ifdef __cplusplus
#include <memory>
#include <utility>
#include <string>
#include <vector>

/* A search query under construction. Words typed by users never enter its
   text: each is a value bound to a numbered parameter ("?N"), shared by
   the inner queries of groups and query collections so that their texts
   can be pasted into the outer one. */
struct KIVO_INTERNAL t_unibrowser_queryinfo {
    t_linklist *tokens = nullptr; // not owned
    std::string select;
    std::string where;
    std::string orderby;
    bool factory = false;
    long limit = 0;
    std::shared_ptr<std::vector<std::string>> params = std::make_shared<std::vector<std::string>>();

    t_unibrowser_queryinfo(t_linklist *t, bool factoryallowed) : tokens(t), factory(factoryallowed) {}
    /* A query over other tokens that writes into the same parameters. */
    t_unibrowser_queryinfo inner(t_linklist *t, bool factoryallowed) const {
        t_unibrowser_queryinfo q(t, factoryallowed);
        q.params = params;
        return q;
    }
    /* The placeholder of a new parameter holding `value`. */
    std::string bind(const std::string &value) const;
    void passto(t_unibrowser_queryinfo &outer);
    std::string querystring() const;
};

/* Runs the query text with its parameters on the database; 0 and a result
   (the caller frees it), or an error code. */
KIVO_INTERNAL long unibrowser_search_run(t_database *db, const std::string &sql,
                                         const std::vector<std::string> &params, t_db_result **result);
KIVO_INTERNAL long unibrowser_search_parse(t_unibrowser_queryinfo *q, const char *defkey);
KIVO_INTERNAL long unibrowser_search_parse_do(t_unibrowser_queryinfo *q, const char *defkey);
/* The text escaped for LIKE ... ESCAPE '\' in SQL text: "%" and "_" get a
   backslash, backslashes and single quotes are doubled. */
KIVO_INTERNAL std::string escape_forlike(const char *text);
/* The escape for a LIKE pattern bound as a value: as escape_forlike, but
   quotes stay as they are (a value is not SQL text). */
KIVO_INTERNAL std::string search_like_escape(const std::string &text);
/* " ESCAPE '\' " when the escaped word holds an escape, else " ". */
KIVO_INTERNAL const char *search_escape_clause(const std::string &escaped);
KIVO_INTERNAL long unibrowser_search_fixdate(t_searchterm_token *token);
KIVO_INTERNAL const char *unibrowser_search_factory_query(void);
/* The recent files' names as bound values joined by ","; false when no
   list can be made. */
KIVO_INTERNAL bool unibrowser_search_recentfiles_to_string(const t_unibrowser_queryinfo &q, std::string &out);
KIVO_INTERNAL void unibrowser_search_addprojectstatus(const t_unibrowser_queryinfo &q, std::string &out);
/* The condition of the collection word of a search (quotes and an
   "@place" allowed), empty when none; it may hand ordering to q. */
KIVO_INTERNAL std::string unibrowser_search_collection_contents_to_string(const char *word,
                                                                          t_unibrowser_queryinfo *q);
/* The collection names of the user's (source 1), the factory's (2) or one
   package folder's (any other source) collections, in their order. */
KIVO_INTERNAL std::vector<std::string> search_collection_names(long source, short packagefolder);
/* The packages' "collections" folders, with the package folders' names. */
KIVO_INTERNAL std::vector<std::pair<std::string, short>> search_package_collection_folders();
/* The SQL text with its parameters written in as quoted literals: what
   the database runs, for reading in tests and messages. */
KIVO_INTERNAL std::string unibrowser_search_sqltext(const std::string &sql, const std::vector<std::string> &params);
#endif

#endif
