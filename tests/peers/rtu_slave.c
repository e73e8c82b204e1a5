/* A Modbus RTU slave on a serial device, built on libmodbus, for the peer
 * tests. One process answers one address, as a device on a real line does.
 *
 *   rtu_slave --device /dev/pts/N --address A [--baud 9600]
 *             [--holding START=V,V,...]... [--input START=V,V,...]...
 *             [--dump FILE] [--debug]
 *
 * Register blocks may leave gaps; the map spans the lowest to the highest
 * register given and everything outside it is answered by libmodbus with an
 * exception. With --dump the holding registers are written to FILE at start
 * and before the reply to every write, so a test that has seen the reply can
 * read the new values back without a second connection to the line.
 * Prints "READY" on stdout once the device is open.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "register_table.h"

const char* g_program = "rtu_slave";

static int g_stop_pipe[2] = {-1, -1};

static void on_stop(int sig)
{
    const char byte = (char)sig;
    int saved = errno;
    if (write(g_stop_pipe[1], &byte, 1) < 0) {
        /* nothing to do: the pipe is full, a stop is already pending */
    }
    errno = saved;
}

static void usage(void)
{
    fprintf(stderr,
            "usage: rtu_slave --device PATH --address A [--baud B]\n"
            "                 [--holding START=V,...]... [--input START=V,...]...\n"
            "                 [--dump FILE] [--debug]\n");
    exit(2);
}

static void dump_holding(const char* path, const uint16_t* regs, unsigned start, unsigned count)
{
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    FILE* f = fopen(tmp, "w");
    if (f == NULL) {
        perror("rtu_slave: dump");
        return;
    }
    for (unsigned i = 0; i < count; ++i)
        fprintf(f, "%u %u\n", start + i, (unsigned)regs[i]);
    if (fclose(f) != 0 || rename(tmp, path) != 0)
        perror("rtu_slave: dump");
}

/* What the holding registers will hold once libmodbus has served a write
 * request; libmodbus applies and answers in one call, and the dump must be
 * on disk before the answer is on the line. */
static int apply_write(const uint8_t* req, int len, uint16_t* regs, unsigned start, unsigned count)
{
    if (len < 8)
        return 0;
    const unsigned function = req[1];
    const unsigned address = ((unsigned)req[2] << 8) | req[3];
    if (function == 0x06) {
        if (address < start || address >= start + count)
            return 0;
        regs[address - start] = (uint16_t)(((unsigned)req[4] << 8) | req[5]);
        return 1;
    }
    if (function == 0x10) {
        const unsigned n = ((unsigned)req[4] << 8) | req[5];
        if (len < 7 + 2 * (int)n + 2 || address < start || address + n > start + count)
            return 0;
        for (unsigned i = 0; i < n; ++i)
            regs[address - start + i] = (uint16_t)(((unsigned)req[7 + 2 * i] << 8) | req[8 + 2 * i]);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    const char* device = NULL;
    const char* dump = NULL;
    int address = -1;
    int baud = 9600;
    int debug = 0;
    static struct table holding, input;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(arg, "--debug") == 0) {
            debug = 1;
            continue;
        }
        if (value == NULL)
            usage();
        ++i;
        if (strcmp(arg, "--device") == 0)
            device = value;
        else if (strcmp(arg, "--address") == 0)
            address = (int)parse_number(value, 1, 247, "address");
        else if (strcmp(arg, "--baud") == 0)
            baud = (int)parse_number(value, 1, 4000000, "baud rate");
        else if (strcmp(arg, "--holding") == 0)
            parse_block(&holding, value, 65535);
        else if (strcmp(arg, "--input") == 0)
            parse_block(&input, value, 65535);
        else if (strcmp(arg, "--dump") == 0)
            dump = value;
        else
            usage();
    }
    if (device == NULL || address < 0)
        usage();

    if (pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        perror("rtu_slave: pipe");
        return 1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);

    unsigned hold_start, hold_count, in_start, in_count;
    table_span(&holding, &hold_start, &hold_count);
    table_span(&input, &in_start, &in_count);
    modbus_mapping_t* map =
        modbus_mapping_new_start_address(0, 0, 0, 0, hold_start, hold_count, in_start, in_count);
    if (map == NULL) {
        fprintf(stderr, "rtu_slave: mapping: %s\n", modbus_strerror(errno));
        return 1;
    }
    table_fill(&holding, map->tab_registers, hold_start);
    table_fill(&input, map->tab_input_registers, in_start);

    modbus_t* ctx = modbus_new_rtu(device, baud, 'N', 8, 1);
    if (ctx == NULL) {
        fprintf(stderr, "rtu_slave: %s: %s\n", device, modbus_strerror(errno));
        return 1;
    }
    modbus_set_debug(ctx, debug);
    modbus_set_slave(ctx, address);
    if (modbus_connect(ctx) != 0) {
        fprintf(stderr, "rtu_slave: open %s: %s\n", device, modbus_strerror(errno));
        modbus_free(ctx);
        return 1;
    }

    uint16_t* shadow = calloc(hold_count ? hold_count : 1, sizeof(uint16_t));
    if (dump != NULL)
        dump_holding(dump, map->tab_registers, hold_start, hold_count);

    printf("READY\n");
    fflush(stdout);

    int status = 0;
    uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        struct pollfd fds[2] = {
            {.fd = modbus_get_socket(ctx), .events = POLLIN},
            {.fd = g_stop_pipe[0], .events = POLLIN},
        };
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            perror("rtu_slave: poll");
            status = 1;
            break;
        }
        if (fds[1].revents != 0)
            break;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            fprintf(stderr, "rtu_slave: device closed\n");
            status = 1;
            break;
        }
        int len = modbus_receive(ctx, req);
        if (len == 0) {
            /* A request for another address: libmodbus now takes the next
             * message on the line for that device's reply and drops it. Let
             * it wait for that reply at once (up to its response time-out)
             * rather than on our next request. */
            len = modbus_receive(ctx, req);
        }
        if (len <= 0) {
            /* Not for us, or a broken frame: libmodbus has already dealt with
             * the line; wait for the next request. */
            if (len < 0 && debug)
                fprintf(stderr, "rtu_slave: receive: %s\n", modbus_strerror(errno));
            continue;
        }
        if (dump != NULL && hold_count > 0) {
            memcpy(shadow, map->tab_registers, hold_count * sizeof(uint16_t));
            if (apply_write(req, len, shadow, hold_start, hold_count))
                dump_holding(dump, shadow, hold_start, hold_count);
        }
        if (modbus_reply(ctx, req, len, map) < 0 && debug)
            fprintf(stderr, "rtu_slave: reply: %s\n", modbus_strerror(errno));
    }

    free(shadow);
    modbus_close(ctx);
    modbus_free(ctx);
    modbus_mapping_free(map);
    return status;
}
