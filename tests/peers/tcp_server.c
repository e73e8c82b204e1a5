/* A Modbus TCP server built on libmodbus, for the peer tests and the
 * benchmarks. Listens on 127.0.0.1 only and serves any number of
 * connections at once.
 *
 *   tcp_server [--port P]
 *              [--holding START=V,...]... [--input START=V,...]... [--coils START=B,...]...
 *              [--unit ID [--holding ...]... [--input ...]... [--coils ...]...]...
 *              [--no-stdin-watch] [--debug] [--run -- COMMAND [ARGS...]]
 *
 * libmodbus itself does not look at a request's unit id: one register map
 * answers them all. The blocks given before any --unit make that map; each
 * --unit starts a map of that unit id's own, and the blocks after it belong
 * to it. A unit id with no map of its own is answered from the first map,
 * or, when there is none, not at all (its request is dropped), as a server
 * that does not serve it. In each map the span from the lowest to the
 * highest register given is served (gaps read as 0); libmodbus answers
 * everything outside it with exception 2.
 *
 * Port 0 (the default) picks a free port. Prints "READY <port>" once
 * listening. SIGUSR1 closes every client connection and keeps listening;
 * SIGTERM, SIGINT, SIGHUP and the end of standard input (the parent let go)
 * end it. With --run it starts COMMAND with every "{port}" in its arguments
 * replaced by the port, serves until the command ends and exits with its
 * exit code (127 when it could not start); standard input is then not
 * watched.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "register_table.h"

#define MAX_UNITS 256
#define MAX_CLIENTS 64

const char* g_program = "tcp_server";

struct unit_map {
    struct table holding, input, coils;
    modbus_mapping_t* mapping;
};

/* Index 0 to 255 by unit id; the map for every other unit id is apart. */
static struct unit_map* g_units[MAX_UNITS];
static struct unit_map* g_every_unit;

static int g_signal_pipe[2] = {-1, -1};

static void on_signal(int sig)
{
    const char byte = (char)sig;
    int saved = errno;
    if (write(g_signal_pipe[1], &byte, 1) < 0) {
        /* nothing to do: the pipe is full, the signal is already pending */
    }
    errno = saved;
}

static void usage(void)
{
    fprintf(stderr,
            "usage: tcp_server [--port P]\n"
            "                  [--holding START=V,...]... [--input START=V,...]... [--coils START=B,...]...\n"
            "                  [--unit ID [--holding ...]... [--input ...]... [--coils ...]...]...\n"
            "                  [--no-stdin-watch] [--debug] [--run -- COMMAND [ARGS...]]\n");
    exit(2);
}

static modbus_mapping_t* make_mapping(const struct unit_map* unit)
{
    unsigned bit_start, bit_count, hold_start, hold_count, in_start, in_count;
    table_span(&unit->coils, &bit_start, &bit_count);
    table_span(&unit->holding, &hold_start, &hold_count);
    table_span(&unit->input, &in_start, &in_count);
    modbus_mapping_t* map = modbus_mapping_new_start_address(bit_start, bit_count, 0, 0, hold_start, hold_count,
                                                             in_start, in_count);
    if (map == NULL) {
        fprintf(stderr, "tcp_server: mapping: %s\n", modbus_strerror(errno));
        exit(1);
    }
    table_fill_bits(&unit->coils, map->tab_bits, bit_start);
    table_fill(&unit->holding, map->tab_registers, hold_start);
    table_fill(&unit->input, map->tab_input_registers, in_start);
    return map;
}

static struct unit_map* new_unit(void)
{
    struct unit_map* unit = calloc(1, sizeof *unit);
    if (unit == NULL) {
        perror("tcp_server");
        exit(1);
    }
    return unit;
}

static int listen_loopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* COMMAND with "{port}" replaced, started in a child; its pid or -1. */
static pid_t run_command(char** args, int count, int port)
{
    char number[16];
    snprintf(number, sizeof number, "%d", port);
    char** argv = calloc((size_t)count + 1, sizeof *argv);
    for (int i = 0; i < count; ++i) {
        const char* arg = args[i];
        size_t size = strlen(arg) + 1;
        for (const char* at = strstr(arg, "{port}"); at != NULL; at = strstr(at + 6, "{port}"))
            size += strlen(number);
        char* out = malloc(size);
        char* end = out;
        for (const char* at; (at = strstr(arg, "{port}")) != NULL; arg = at + 6) {
            memcpy(end, arg, (size_t)(at - arg));
            end += at - arg;
            end = stpcpy(end, number);
        }
        strcpy(end, arg);
        argv[i] = out;
    }
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        execvp(argv[0], argv);
        fprintf(stderr, "tcp_server: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    for (int i = 0; i < count; ++i)
        free(argv[i]);
    free(argv);
    return pid;
}

static int bound_port(int fd)
{
    struct sockaddr_in addr;
    socklen_t len = sizeof addr;
    if (getsockname(fd, (struct sockaddr*)&addr, &len) != 0)
        return -1;
    return ntohs(addr.sin_port);
}

int main(int argc, char** argv)
{
    int port = 0;
    int debug = 0;
    int watch_stdin = 1;
    struct unit_map* current = NULL;
    char** run_args = NULL;
    int run_count = 0;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--run") == 0) {
            if (i + 1 < argc && strcmp(argv[i + 1], "--") == 0)
                ++i;
            run_args = argv + i + 1;
            run_count = argc - i - 1;
            if (run_count == 0)
                usage();
            watch_stdin = 0;
            break;
        }
        if (strcmp(arg, "--debug") == 0) {
            debug = 1;
            continue;
        }
        if (strcmp(arg, "--no-stdin-watch") == 0) {
            watch_stdin = 0;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : NULL;
        if (value == NULL)
            usage();
        ++i;
        if (strcmp(arg, "--port") == 0) {
            port = (int)parse_number(value, 0, 65535, "port");
        } else if (strcmp(arg, "--unit") == 0) {
            const int id = (int)parse_number(value, 0, 255, "unit id");
            if (g_units[id] == NULL)
                g_units[id] = new_unit();
            current = g_units[id];
        } else if (strcmp(arg, "--holding") == 0 || strcmp(arg, "--input") == 0 ||
                   strcmp(arg, "--coils") == 0) {
            if (current == NULL)
                current = g_every_unit = new_unit();
            if (arg[2] == 'h')
                parse_block(&current->holding, value, 65535);
            else if (arg[2] == 'i')
                parse_block(&current->input, value, 65535);
            else
                parse_block(&current->coils, value, 1);
        } else {
            usage();
        }
    }

    if (g_every_unit != NULL)
        g_every_unit->mapping = make_mapping(g_every_unit);
    for (int id = 0; id < MAX_UNITS; ++id)
        if (g_units[id] != NULL)
            g_units[id]->mapping = make_mapping(g_units[id]);

    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        perror("tcp_server: pipe");
        return 1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    sigaction(SIGUSR1, &sa, NULL);
    sigaction(SIGCHLD, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    /* The context is only the framing: every connection's socket is set on
     * it in turn, as libmodbus's own many-client examples do. */
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == NULL) {
        fprintf(stderr, "tcp_server: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_debug(ctx, debug);
    const int listener = listen_loopback(port);
    if (listener < 0) {
        fprintf(stderr, "tcp_server: listen on 127.0.0.1:%d: %s\n", port, strerror(errno));
        modbus_free(ctx);
        return 1;
    }
    printf("READY %d\n", bound_port(listener));
    fflush(stdout);
    const pid_t child = run_args != NULL ? run_command(run_args, run_count, bound_port(listener)) : -1;
    if (run_args != NULL && child < 0) {
        perror("tcp_server: fork");
        return 127;
    }

    int clients[MAX_CLIENTS];
    int client_count = 0;
    int status = 0;
    int running = 1;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (running) {
        struct pollfd fds[3 + MAX_CLIENTS];
        int n = 0;
        fds[n++] = (struct pollfd){.fd = g_signal_pipe[0], .events = POLLIN};
        fds[n++] = (struct pollfd){.fd = watch_stdin ? 0 : -1, .events = POLLIN};
        fds[n++] = (struct pollfd){.fd = client_count < MAX_CLIENTS ? listener : -1, .events = POLLIN};
        for (int c = 0; c < client_count; ++c)
            fds[n++] = (struct pollfd){.fd = clients[c], .events = POLLIN};
        if (poll(fds, (nfds_t)n, -1) < 0) {
            if (errno == EINTR)
                continue;
            perror("tcp_server: poll");
            status = 1;
            break;
        }
        if (fds[0].revents != 0) {
            char sig = 0;
            while (read(g_signal_pipe[0], &sig, 1) == 1) {
                if (sig == SIGUSR1) {
                    for (int c = 0; c < client_count; ++c)
                        close(clients[c]);
                    client_count = 0;
                } else if (sig == SIGCHLD) {
                    int child_status = 0;
                    if (child > 0 && waitpid(child, &child_status, WNOHANG) == child) {
                        status = WIFEXITED(child_status) ? WEXITSTATUS(child_status) : 128 + WTERMSIG(child_status);
                        running = 0;
                    }
                } else {
                    running = 0;
                }
            }
            continue;
        }
        if (fds[1].revents != 0) {
            char byte[64];
            if (read(0, byte, sizeof byte) <= 0)
                break;
        }
        /* Requests first, by the connections as they were when polled. */
        int kept = 0;
        for (int c = 0; c < client_count; ++c) {
            const int fd = clients[c];
            if (fds[3 + c].revents == 0) {
                clients[kept++] = fd;
                continue;
            }
            modbus_set_socket(ctx, fd);
            const int len = modbus_receive(ctx, query);
            if (len < 0) {
                /* The client went, or sent what libmodbus cannot frame. */
                if (debug)
                    fprintf(stderr, "tcp_server: receive: %s\n", modbus_strerror(errno));
                close(fd);
                continue;
            }
            clients[kept++] = fd;
            if (len == 0)
                continue;
            const int unit = query[6];
            const struct unit_map* map = g_units[unit] != NULL ? g_units[unit] : g_every_unit;
            if (map == NULL)
                continue;
            if (modbus_reply(ctx, query, len, map->mapping) < 0 && debug)
                fprintf(stderr, "tcp_server: reply: %s\n", modbus_strerror(errno));
        }
        client_count = kept;
        if (fds[2].revents & POLLIN) {
            const int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
            if (fd >= 0)
                clients[client_count++] = fd;
        }
    }

    for (int c = 0; c < client_count; ++c)
        close(clients[c]);
    close(listener);
    modbus_set_socket(ctx, -1);
    modbus_free(ctx);
    for (int id = 0; id < MAX_UNITS; ++id)
        if (g_units[id] != NULL) {
            modbus_mapping_free(g_units[id]->mapping);
            free(g_units[id]);
        }
    if (g_every_unit != NULL) {
        modbus_mapping_free(g_every_unit->mapping);
        free(g_every_unit);
    }
    return status;
}
