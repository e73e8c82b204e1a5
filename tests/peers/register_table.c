/*
 * Turns arguments such as 0=10,258 into a table and lays the values out in the arrays of a
 * libmodbus mapping. Blocks are parsed first, then table_span gives the start and size to
 * allocate, and the fill functions copy into arrays of that size with that same start. A bad
 * argument ends the process with status 2.
 */
#define _GNU_SOURCE
#include "register_table.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

long parse_number(const char* text, long lo, long hi, const char* what)
{
    char* end = NULL;
    /* strtol reports overflow only through errno, so an old value must be cleared. Base 0 also
       takes hex and octal: 0x10 is 16 and 010 is 8. */
    errno = 0;
    long value = strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value < lo || value > hi) {
        fprintf(stderr, "%s: bad %s '%s'\n", g_program, what, text);
        exit(2);
    }
    return value;
}

void parse_block(struct table* table, const char* blocktext, long max)
{
    if (table->count == MAX_BLOCKS) {
        fprintf(stderr, "%s: too many register blocks\n", g_program);
        exit(2);
    }
    struct block* block = &table->blocks[table->count++];
    /* The copy is cut up in place; blocktext stays whole for the messages. */
    char* copy = strdup(blocktext);
    char* eq = strchr(copy, '=');
    if (eq == NULL) {
        fprintf(stderr, "%s: bad register block '%s'\n", g_program, blocktext);
        exit(2);
    }
    *eq = '\0';
    block->start = (unsigned)parse_number(copy, 0, 65535, "register address");
    block->count = 0;
    char* save = NULL;
    /* strtok_r skips empty items, so 0=1,,2 gives two values. */
    for (char* item = strtok_r(eq + 1, ",", &save); item != NULL; item = strtok_r(NULL, ",", &save)) {
        if (block->count == MAX_VALUES) {
            fprintf(stderr, "%s: too many values in '%s'\n", g_program, blocktext);
            exit(2);
        }
        block->values[block->count++] = (uint16_t)parse_number(item, 0, max, "register value");
    }
    /* One value at 65535 just fits; two would run past the last register. */
    if (block->count == 0 || block->start + block->count > 65536u) {
        fprintf(stderr, "%s: bad register block '%s'\n", g_program, blocktext);
        exit(2);
    }
    free(copy);
}

void table_span(const struct table* table, unsigned* start, unsigned* count)
{
    if (table->count == 0) {
        *start = 0;
        *count = 0;
        return;
    }
    /* hi is one past the last register: blocks at 0 and 16 of two values each give a count of 18. */
    unsigned lo = 65535, hi = 0;
    for (int i = 0; i < table->count; ++i) {
        const struct block* b = &table->blocks[i];
        if (b->start < lo)
            lo = b->start;
        if (b->start + b->count > hi)
            hi = b->start + b->count;
    }
    *start = lo;
    *count = hi - lo;
}

/* start must not exceed any block's start, or the unsigned offset wraps. Where blocks overlap, the
   later one wins. */
void table_fill(const struct table* table, uint16_t* dest, unsigned start)
{
    for (int i = 0; i < table->count; ++i) {
        const struct block* b = &table->blocks[i];
        memcpy(dest + (b->start - start), b->values, b->count * sizeof(uint16_t));
    }
}

void table_fill_bits(const struct table* table, uint8_t* dest, unsigned start)
{
    for (int i = 0; i < table->count; ++i) {
        const struct block* b = &table->blocks[i];
        for (unsigned k = 0; k < b->count; ++k)
            dest[b->start - start + k] = (uint8_t)b->values[k];
    }
}
