// zelpoll: the field engineer's poller. It is a host of the Zelvane library
// like any other: it opens a channel, polls, reads and sets through the
// exports of zelvane.h, and prints what a host would get.
#include <csignal>

#include "tools/zelpoll/Options.h"
#include "tools/zelpoll/Session.h"

namespace {
extern "C" void OnInterrupt(int) {
    zelpoll::g_interrupted = true;
    std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends zelpoll at once
}
}  // namespace

int main(int argc, char** argv) {
    zelpoll::Options options;
    const int rc = zelpoll::ParseOptions(argc, argv, options);
    if (rc >= 0) return rc;
    std::signal(SIGINT, OnInterrupt);
    return zelpoll::RunSession(options);
}
