/*
 * Opens a POSIX serial device without blocking, sets it to raw mode with the object's baud rate,
 * data bits, stop bits, parity and flow control, and wraps read, write, queued-count and flush
 * calls around the descriptor. Open first closes any earlier descriptor. If the open or the
 * configuration fails, it closes again, reports through OnException and throws std::system_error.
 * With no descriptor open, every I/O call returns 0 or does nothing. Read and Write also return 0
 * on failure, and Write passes errno's text to OnError as well.
 */
#include "SerialPort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

struct tBaud {
    uint32_t Rate;
    speed_t Code;
};
constexpr tBaud BaudRates[] = {
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

}  // namespace

void tSerialPort::Open() {
    Close();
    Fd = ::open(Port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (Fd < 0 || !Configure()) {
        // errno is saved before Close, because the close call may change it.
        const int error = errno;
        Close();
        if (OnException) OnException("Unable to open " + Port, error, std::strerror(error));
        throw std::system_error(error, std::generic_category(), "Unable to open " + Port);
    }
}

bool tSerialPort::Configure() {
    termios t{};
    if (::tcgetattr(Fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    // A BaudRate that is not in the table falls back to 9600: for example 14400 gives B9600.
    speed_t speed = B9600;
    for (const auto& b : BaudRates)
        if (b.Rate == BaudRate) speed = b.Code;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    // These bits are cleared so the choices below start from a known state whatever the port had
    // before.
    t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    // Any DataBits other than 7 gives eight bits. Parity values other than 1 or 2 leave parity
    // off.
    t.c_cflag |= CLOCAL | CREAD | (DataBits == 7 ? CS7 : CS8);
    if (StopBits == 2) t.c_cflag |= CSTOPB;
    if (Parity == 1) t.c_cflag |= PARENB | PARODD;
    if (Parity == 2) t.c_cflag |= PARENB;
    if (FlowControl == tFlowControl::Hardware) t.c_cflag |= CRTSCTS;
    if (FlowControl == tFlowControl::Software) t.c_iflag |= IXON | IXOFF;
    return ::tcsetattr(Fd, TCSANOW, &t) == 0;
}

void tSerialPort::Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
}

size_t tSerialPort::Write(const uint8_t* Bytes, size_t Count) {
    if (Fd < 0) return 0;
    const ssize_t n = ::write(Fd, Bytes, Count);
    if (n < 0) {
        if (OnError) OnError(std::strerror(errno));
        return 0;
    }
    return size_t(n);
}

size_t tSerialPort::Read(uint8_t* Bytes, size_t Count) {
    if (Fd < 0) return 0;
    // The port is non-blocking, so with nothing queued read fails and this returns 0 rather than
    // waiting.
    const ssize_t n = ::read(Fd, Bytes, Count);
    return n < 0 ? 0 : size_t(n);
}

size_t tSerialPort::InputCount() {
    int queued = 0;
    if (Fd < 0 || ::ioctl(Fd, FIONREAD, &queued) != 0) return 0;
    return size_t(queued);
}

void tSerialPort::ClearBuffer(bool Input, bool Output) {
    if (Fd < 0) return;
    if (Input && Output)
        ::tcflush(Fd, TCIOFLUSH);
    else if (Input)
        ::tcflush(Fd, TCIFLUSH);
    else if (Output)
        ::tcflush(Fd, TCOFLUSH);
}
