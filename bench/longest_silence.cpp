// Runs a command on a pseudo-terminal, as a person at a console would see it, and reports the
// longest stretch during which it wrote nothing to the screen (from its start to its first output,
// between outputs, and from its last output to its end).
//   longest_silence COMMAND [ARGUMENT...]
// The command's input is empty. Prints "<longest> <total> <exit status>" in seconds on standard
// output; the command's own output is discarded.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: longest_silence COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("longest_silence: pseudo-terminal");
        return 2;
    }
    const char* slaveName = ptsname(master);
    const double start = Now();
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int slave = open(slaveName, O_RDWR);
        if (slave < 0) _exit(127);
        ioctl(slave, TIOCSCTTY, 0);
        // Nobody types: a prompt at the end reads end of input and goes on.
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        close(master);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    double last = start;
    double longest = 0;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) continue;
        // The child's end closed (EIO) once it and everything it started have exited.
        if (read(master, buffer, sizeof buffer) <= 0) break;
        const double now = Now();
        if (now - last > longest) longest = now - last;
        last = now;
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double end = Now();
    if (end - last > longest) longest = end - last;
    printf("%.2f %.2f %d\n", longest, end - start, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}
