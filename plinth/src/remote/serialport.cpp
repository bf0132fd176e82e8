#include "serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace plinth::rpc {

namespace {

speed_t host_rate(int baud) {
    switch (baud) {
        case 50: return B50;
        case 75: return B75;
        case 110: return B110;
        case 134: return B134;
        case 150: return B150;
        case 200: return B200;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        default: return B0;
    }
}

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline passes. False on
// time-out; errno set on failure.
int wait_ready(int fd, short events, Clock::time_point deadline, short *revents) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, int(left > 60000 ? 60000 : left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r > 0) {
            *revents = p.revents;
            return 1;
        }
    }
}

// A pseudo-terminal whose other end went away reads as EIO; a real port
// whose device vanished does the same. Either way the line is down.
bool hung_up(int err) { return err == EIO || err == ENXIO || err == EPIPE; }

}  // namespace

PortHandle open_port(const char *device, const PortSpeed &speed, PortSettings *applied) {
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kNoPort;
    // Not shared: a second opener of the tty is refused while we hold it.
    ::ioctl(fd, TIOCEXCL);
    struct termios t {};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (speed.crtscts) t.c_cflag |= CRTSCTS;
    if (speed_t r = host_rate(speed.baud); r != B0) ::cfsetspeed(&t, r);
    // With VMIN 0 an empty line would read as end of input; with 1 and
    // O_NONBLOCK it reads as EAGAIN, and poll() does the waiting.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // Applied as the line allows; a port that takes no settings still moves
    // bytes.
    ::tcsetattr(fd, TCSANOW, &t);
    // Stale input is dropped, but not output: on a pseudo-terminal, flushing
    // output discards what the line's previous holder wrote and the other end
    // has not yet read, such as the last ACK of an earlier session, and the
    // server would then wait for that ACK while our first request arrives.
    ::tcflush(fd, TCIFLUSH);
    if (applied) *applied = t;
    return fd;
}

bool close_port(PortHandle port) { return ::close(int(port)) == 0; }

PortLink::PortLink(PortHandle port, int read_constant_ms)
    : fd_(port), read_constant_(read_constant_ms > 0 ? read_constant_ms : kReadMsConstant) {}

dsk_err_t PortLink::read(unsigned char *buf, size_t n) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(int64_t(kReadMsPerByte) * int64_t(n) + read_constant_);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(int(fd_), buf + done, n - done);
        if (got > 0) {
            done += size_t(got);
            continue;
        }
        // Non-blocking, an empty line reads as EAGAIN; 0 is the end of input
        // (a port that is a file or a pipe whose writer left).
        if (got == 0) return down();
        if (errno != EINTR && errno != EAGAIN) return hung_up(errno) ? down() : DSKE_SYSTEM;
        short rev = 0;
        const int r = wait_ready(int(fd_), POLLIN, deadline, &rev);
        if (r < 0) return DSKE_SYSTEM;
        if (r == 0) return DSKE_TIMEOUT;
        if ((rev & (POLLHUP | POLLERR)) && !(rev & POLLIN)) return down();
    }
    return DSKE_OK;
}

dsk_err_t PortLink::write(const unsigned char *buf, size_t n) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(int64_t(kWriteMsPerByte) * int64_t(n) + kWriteMsConstant);
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(int(fd_), buf + done, n - done);
        if (put > 0) {
            done += size_t(put);
            continue;
        }
        if (put < 0 && errno != EINTR && errno != EAGAIN) return hung_up(errno) ? down() : DSKE_SYSTEM;
        short rev = 0;
        const int r = wait_ready(int(fd_), POLLOUT, deadline, &rev);
        if (r < 0) return DSKE_SYSTEM;
        if (r == 0) return DSKE_TIMEOUT;
        if (rev & (POLLHUP | POLLERR)) return down();
    }
    return DSKE_OK;
}

}  // namespace plinth::rpc
