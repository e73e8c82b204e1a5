/* Register blocks given on the command line of the libmodbus peers
 * (rtu_slave, tcp_server): "START=V,V,..." blocks that may leave gaps, and
 * the one span a libmodbus mapping needs to hold them all. */
#ifndef ZEL_PEERS_REGISTER_TABLE_H
#define ZEL_PEERS_REGISTER_TABLE_H

#include <stdint.h>

#define MAX_BLOCKS 32
#define MAX_VALUES 1024

struct block {
    unsigned start;
    unsigned count;
    uint16_t values[MAX_VALUES];
};

struct table {
    struct block blocks[MAX_BLOCKS];
    int count;
};

/* The program's name in the messages of a bad argument. */
extern const char* g_program;

/* Exits with status 2 on a bad value, naming it. */
long parse_number(const char* text, long lo, long hi, const char* what);
/* Adds "START=V,V,..." to the table; values above max are refused. */
void parse_block(struct table* table, const char* blocktext, long max);
/* The span [start, start + count) that covers every block. */
void table_span(const struct table* table, unsigned* start, unsigned* count);
/* Writes every block's values into dest, whose first entry is start. */
void table_fill(const struct table* table, uint16_t* dest, unsigned start);
/* As table_fill, into the bytes of a mapping's coils. */
void table_fill_bits(const struct table* table, uint8_t* dest, unsigned start);

#endif
