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

KIVO_END_C

#endif
