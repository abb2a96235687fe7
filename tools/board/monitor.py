#!/usr/bin/env python3
"""The board's serial console: 115200 baud, 8 data bits, no parity, 1 stop bit, as USART2 runs.

    monitor.py [--port /dev/ttyACM0] [--baud 115200]

What the board sends is shown with each CR LF as a line end; keys typed (from a terminal) go to
the board, and Ctrl-] (or Ctrl-C) ends the session. The port is the ST-LINK's virtual COM port on a
NUCLEO-F401RE, or the pseudo-terminal `tova-sim --uart-pty` prints. Opening the port keeps
what is already waiting in it, so nothing the board sent before is thrown away.
"""

import argparse
import os
import select
import sys
import termios
import tty

QUIT = 0x1D  # Ctrl-]


class LineEnds:
    """CR LF becomes LF, also when the two arrive in separate reads; a lone CR is kept."""

    def __init__(self):
        self.held_cr = False

    def feed(self, data: bytes) -> bytes:
        if self.held_cr:
            data = b"\r" + data
        self.held_cr = data.endswith(b"\r")
        if self.held_cr:
            data = data[:-1]
        return data.replace(b"\r\n", b"\n")

    def flush(self) -> bytes:
        held, self.held_cr = self.held_cr, False
        return b"\r" if held else b""


SPEEDS = {9600: termios.B9600, 19200: termios.B19200, 38400: termios.B38400, 57600: termios.B57600,
          115200: termios.B115200, 230400: termios.B230400, 460800: termios.B460800, 921600: termios.B921600}


def open_port(path: str, baud: int) -> int:
    """The port raw at `baud` 8N1, no flow control."""
    port = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        tty.setraw(port, termios.TCSANOW)  # TCSAFLUSH would drop what already waits
        iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(port)
        cflag &= ~(termios.CSIZE | termios.PARENB | termios.CSTOPB | termios.CRTSCTS)
        cflag |= termios.CS8 | termios.CREAD | termios.CLOCAL
        iflag &= ~(termios.IXON | termios.IXOFF)
        termios.tcsetattr(port, termios.TCSANOW, [iflag, oflag, cflag, lflag, SPEEDS[baud], SPEEDS[baud], cc])
    except BaseException:
        os.close(port)
        raise
    return port


def run(path: str, port: int, keyboard) -> int:
    out = sys.stdout.buffer
    ends = LineEnds()
    watched = [port] + ([keyboard] if keyboard is not None else [])
    try:
        while True:
            ready, _, _ = select.select(watched, [], [])
            if port in ready:
                data = os.read(port, 4096)
                if not data:
                    raise OSError("end of file")
                out.write(ends.feed(data))
                out.flush()
            if keyboard is not None and keyboard in ready:
                keys = os.read(keyboard, 64)
                if QUIT in keys:
                    return 0
                os.write(port, keys)
    except OSError as error:
        out.write(ends.flush())
        out.flush()
        print(f"\nmonitor: {path} went away ({error.strerror or error})", file=sys.stderr)
        return 1


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", default="/dev/ttyACM0", help="serial device (default /dev/ttyACM0)")
    parser.add_argument("--baud", type=int, default=115200, choices=sorted(SPEEDS), metavar="BAUD",
                        help="baud rate (default 115200)")
    args = parser.parse_args()
    try:
        port = open_port(args.port, args.baud)
    except (OSError, termios.error) as error:
        reason = error.strerror if isinstance(error, OSError) else error.args[-1]
        print(f"monitor: cannot open {args.port}: {reason}\n"
              "monitor: is the board plugged in? Name its port with PORT=, such as PORT=/dev/ttyACM1",
              file=sys.stderr)
        return 1
    keyboard = sys.stdin.fileno() if sys.stdin.isatty() else None
    if keyboard is None:
        return run(args.port, port, None)
    print(f"monitor: {args.port} at {args.baud} 8N1; Ctrl-] ends", file=sys.stderr)
    saved = termios.tcgetattr(keyboard)
    try:
        tty.setcbreak(keyboard)  # keys one by one, unechoed; output still gets its line ends
        return run(args.port, port, keyboard)
    except KeyboardInterrupt:
        return 0
    finally:
        termios.tcsetattr(keyboard, termios.TCSADRAIN, saved)


if __name__ == "__main__":
    sys.exit(main())
