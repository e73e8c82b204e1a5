/* A serial line made of pseudo-terminals, for the peer tests.
 *
 *   serial_pacer [--baud B] [--ports N] [--names FILE]
 *
 * Creates N + 1 pseudo-terminals: port 0 for the gateway (socat opens it) and
 * ports 1..N for the devices. The line behaves as a multi-drop bus: every byte
 * that one port sends reaches all the others, as on RS-485, so that a device
 * sees the other devices' replies as libmodbus expects. Each sender's bytes
 * go out one at a time at the baud rate (10 bits a byte: 9600 baud is about
 * 1.04 ms a byte), so a reply leaves the gateway the way a real one delivers
 * it, in many small pieces. --baud 0 passes bytes on as they come.
 *
 * Prints "READY <port0> <port1> ..." on stdout once the line is up, and
 * writes the same names, one a line, to FILE if given.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define MAX_PORTS 16
#define QUEUE_SIZE 8192

struct port {
    int master;
    int hold; /* our own open of the terminal side: keeps the master from
                 reporting a hang-up while no device or gateway has it open */
    char name[128];
    unsigned char queue[QUEUE_SIZE];
    size_t head;
    size_t len;
    int64_t next_due; /* when the next queued byte has left the sender */
};

static int g_stop_pipe[2] = {-1, -1};

static void on_stop(int sig)
{
    const char byte = (char)sig;
    int saved = errno;
    if (write(g_stop_pipe[1], &byte, 1) < 0) {
        /* a stop is already pending */
    }
    errno = saved;
}

static int64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void usage(void)
{
    fprintf(stderr, "usage: serial_pacer [--baud B] [--ports N] [--names FILE]\n");
    exit(2);
}

static int open_port(struct port* p)
{
    p->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p->master < 0 || grantpt(p->master) != 0 || unlockpt(p->master) != 0 ||
        ptsname_r(p->master, p->name, sizeof p->name) != 0) {
        perror("serial_pacer: pty");
        return -1;
    }
    p->hold = open(p->name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p->hold < 0) {
        perror("serial_pacer: open pty");
        return -1;
    }
    /* Raw from the start: in the default mode the terminal would echo what we
     * feed it back onto the line before its user sets it up. */
    struct termios tio;
    if (tcgetattr(p->hold, &tio) != 0) {
        perror("serial_pacer: tcgetattr");
        return -1;
    }
    cfmakeraw(&tio);
    if (tcsetattr(p->hold, TCSANOW, &tio) != 0) {
        perror("serial_pacer: tcsetattr");
        return -1;
    }
    int flags = fcntl(p->master, F_GETFL);
    fcntl(p->master, F_SETFL, flags | O_NONBLOCK);
    return 0;
}

/* Puts bytes from one sender on the line: into every other port. A port whose
 * terminal is full (nobody reads it) loses them, like a line nobody listens to. */
static void deliver(struct port* ports, int count, int from, const unsigned char* data, size_t len)
{
    for (int i = 0; i < count; ++i) {
        if (i == from)
            continue;
        ssize_t n = write(ports[i].master, data, len);
        if (n < 0 && errno != EAGAIN && errno != EIO)
            perror("serial_pacer: write");
    }
}

int main(int argc, char** argv)
{
    long baud = 9600;
    int devices = 1;
    const char* names = NULL;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc)
            usage();
        const char* value = argv[++i];
        char* end = NULL;
        if (strcmp(argv[i - 1], "--baud") == 0) {
            baud = strtol(value, &end, 10);
            if (*end != '\0' || baud < 0)
                usage();
        } else if (strcmp(argv[i - 1], "--ports") == 0) {
            devices = (int)strtol(value, &end, 10);
            if (*end != '\0' || devices < 1 || devices >= MAX_PORTS)
                usage();
        } else if (strcmp(argv[i - 1], "--names") == 0) {
            names = value;
        } else {
            usage();
        }
    }

    if (pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        perror("serial_pacer: pipe");
        return 1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    static struct port ports[MAX_PORTS];
    const int count = devices + 1;
    for (int i = 0; i < count; ++i)
        if (open_port(&ports[i]) != 0)
            return 1;

    if (names != NULL) {
        char tmp[4096];
        snprintf(tmp, sizeof tmp, "%s.tmp", names);
        FILE* f = fopen(tmp, "w");
        if (f == NULL) {
            perror("serial_pacer: names");
            return 1;
        }
        for (int i = 0; i < count; ++i)
            fprintf(f, "%s\n", ports[i].name);
        if (fclose(f) != 0 || rename(tmp, names) != 0) {
            perror("serial_pacer: names");
            return 1;
        }
    }
    printf("READY");
    for (int i = 0; i < count; ++i)
        printf(" %s", ports[i].name);
    printf("\n");
    fflush(stdout);

    const int64_t byte_ns = baud > 0 ? 10 * (int64_t)1000000000 / baud : 0;
    for (;;) {
        int64_t now = now_ns();
        int64_t wait_ns = -1;
        for (int i = 0; i < count; ++i) {
            struct port* p = &ports[i];
            while (p->len > 0) {
                size_t n = 0;
                if (byte_ns == 0) {
                    n = p->len;
                } else {
                    /* Late wake-ups send what has fallen due at once, so
                     * the rate holds on average. */
                    while (n < p->len && p->next_due <= now) {
                        ++n;
                        p->next_due += byte_ns;
                    }
                }
                if (n == 0)
                    break;
                if (p->head + n > QUEUE_SIZE)
                    n = QUEUE_SIZE - p->head;
                deliver(ports, count, i, p->queue + p->head, n);
                p->head = (p->head + n) % QUEUE_SIZE;
                p->len -= n;
            }
            if (p->len > 0) {
                int64_t left = p->next_due - now;
                if (wait_ns < 0 || left < wait_ns)
                    wait_ns = left;
            }
        }

        struct pollfd fds[MAX_PORTS + 1];
        for (int i = 0; i < count; ++i) {
            fds[i].fd = ports[i].master;
            fds[i].events = ports[i].len < QUEUE_SIZE ? POLLIN : 0;
            fds[i].revents = 0;
        }
        fds[count].fd = g_stop_pipe[0];
        fds[count].events = POLLIN;
        fds[count].revents = 0;
        struct timespec ts = {wait_ns / 1000000000, wait_ns % 1000000000};
        if (ppoll(fds, (nfds_t)count + 1, wait_ns < 0 ? NULL : &ts, NULL) < 0) {
            if (errno == EINTR)
                continue;
            perror("serial_pacer: poll");
            return 1;
        }
        if (fds[count].revents != 0)
            break;

        now = now_ns();
        for (int i = 0; i < count; ++i) {
            struct port* p = &ports[i];
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            const int was_idle = p->len == 0;
            while (p->len < QUEUE_SIZE) {
                size_t tail = (p->head + p->len) % QUEUE_SIZE;
                size_t room = tail >= p->head ? QUEUE_SIZE - tail : p->head - tail;
                if (room > QUEUE_SIZE - p->len)
                    room = QUEUE_SIZE - p->len;
                ssize_t n = read(p->master, p->queue + tail, room);
                if (n <= 0)
                    break;
                p->len += (size_t)n;
            }
            if (was_idle && p->len > 0 && p->next_due < now + byte_ns)
                p->next_due = now + byte_ns;
        }
    }

    for (int i = 0; i < count; ++i) {
        close(ports[i].hold);
        close(ports[i].master);
    }
    return 0;
}
