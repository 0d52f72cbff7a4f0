/*
 * The one piece of C in libkivoapi.so.1. Every entry of the stub starts out
 * pointing at a thunk that lands here with the entry's name: an external
 * that runs before kivo handed the function over (or in a process that
 * never loaded kivo) gets a plain report and an abort, not a jump through
 * an empty slot.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((visibility("hidden"), noreturn)) void kivoapi_trap(const char *name);

static void say(const char *text) {
    size_t n = strlen(text);
    while (n > 0) {
        ssize_t w = write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= (size_t)w;
    }
}

void kivoapi_trap(const char *name) {
    say("libkivoapi: ");
    say(name);
    say(" called before kivo handed it over\n");
    abort();
}
