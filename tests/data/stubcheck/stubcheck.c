/* An external as a third party builds it: C, the exported headers, linked
   with "cc -shared ... -lkivoapi" and nothing of kivo's. Making the box
   calls an entry whose function libkivo does not export (getbytes16), the
   C library's name error, an unsupported image call and rescopy. */
#include "kivo/kivo.h"

typedef struct stubcheck {
    t_object ob;
} t_stubcheck;

static t_class *s_class;

static void *stubcheck_new(t_symbol *s, long argc, t_atom *argv) {
    t_stubcheck *x = (t_stubcheck *)object_alloc(s_class);
    char *block = (char *)getbytes16(64);
    if (block) freebytes16(block, 64);
    error("stubcheck: %s", "via stub");
    qtimage_open("picture.png", 0, NULL, NULL);
    post("stubcheck: rescopy %ld, getbytes16 %s", (long)rescopy(0, 0), block ? "ok" : "null");
    return x;
}

void ext_main(void *r) {
    s_class = class_new("stubcheck", (method)stubcheck_new, NULL, sizeof(t_stubcheck), NULL, AT_GIMME, 0);
    class_register(gensym("box"), s_class);
}
