#include "platform/EndSignals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

int g_pipe[2] = {-1, -1};
std::function<void()>& handler() {
    static std::function<void()> current;
    return current;
}

// Only what is safe in a signal handler: the signal's number into the pipe.
void onSignal(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    const int saved = errno;
    (void)!::write(g_pipe[1], &number, 1);
    errno = saved;
}

void endAsBefore(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

namespace EndSignals {

void install() {
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    // A full socket drops a signal rather than block its handler.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    auto* notifier =
        new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char number = 0;
        if (::read(g_pipe[0], &number, 1) != 1)
            return;
        // A second signal while the first one's end is under way (a stuck end, an impatient
        // Ctrl+C) ends the program at once.
        static bool ending = false;
        if (handler() && !ending) {
            ending = true;
            handler()();
        } else {
            endAsBefore(number);
        }
    });
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        // A signal the program was started ignoring (nohup, a job started in the background)
        // stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

void setHandler(std::function<void()> newHandler) {
    handler() = std::move(newHandler);
}

}  // namespace EndSignals
