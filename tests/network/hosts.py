"""Hosts that the network tests start as processes, each doing one thing as real host software
does it, and saying what it saw on stdout (one line; exit code 0 when all was as expected).

  pyserial-exchange PORT BAUD COUNT  pyserial's rfc2217:// client with xonxoff=True: opens the port
                                     (BAUD 8N1), prints "open", reads COUNT bytes that must be the
                                     pattern, prints "received", writes COUNT bytes of the reversed
                                     pattern, prints "sent", and keeps the port open until stdin
                                     closes.
  send-and-close PORT COUNT LINGER_MS  connects, sends COUNT bytes of the pattern at once, waits
                                     LINGER_MS (as socat does, 500 ms unless told) and closes
                                     without reading anything.
  slow-reader PORT COUNT DELAY_S     connects, waits DELAY_S seconds, then reads COUNT bytes that
                                     must be the pattern; prints "received COUNT".
The pattern is the byte values 0 to 255, again and again (so 0xFF is in it).
"""
import socket
import sys
import time


def pattern(count, reverse=False):
    block = bytes(range(255, -1, -1)) if reverse else bytes(range(256))
    return (block * (count // 256 + 1))[:count]


def read_exactly(read, count, timeout_s):
    got = bytearray()
    deadline = time.monotonic() + timeout_s
    while len(got) < count and time.monotonic() < deadline:
        piece = read(count - len(got))
        if piece:
            got += piece
    return bytes(got)


def pyserial_exchange(port, baud, count):
    import serial
    link = serial.serial_for_url("rfc2217://127.0.0.1:%d" % port, baudrate=baud, bytesize=8,
                                 parity="N", stopbits=1, xonxoff=True, timeout=0.2)
    print("open", flush=True)
    got = read_exactly(link.read, count, 30)
    if got != pattern(count):
        print("received %d bytes, not the pattern: %s" % (len(got), got[:64].hex()), flush=True)
        return 1
    print("received", flush=True)
    link.write(pattern(count, reverse=True))
    link.flush()
    print("sent", flush=True)
    sys.stdin.read()
    link.close()
    return 0


def send_and_close(port, count, linger_ms):
    link = socket.create_connection(("127.0.0.1", port))
    link.sendall(pattern(count))
    time.sleep(linger_ms / 1000.0)
    link.close()
    return 0


def slow_reader(port, count, delay_s):
    link = socket.create_connection(("127.0.0.1", port))
    time.sleep(delay_s)
    got = read_exactly(lambda n: link.recv(min(n, 1 << 20)), count, 60)
    if got != pattern(count):
        print("received %d bytes, not the pattern" % len(got), flush=True)
        return 1
    print("received %d" % len(got), flush=True)
    link.close()
    return 0


def main(argv):
    command, args = argv[1], [int(a) for a in argv[2:]]
    if command == "pyserial-exchange":
        return pyserial_exchange(*args)
    if command == "send-and-close":
        return send_and_close(*args)
    if command == "slow-reader":
        return slow_reader(*args)
    print("unknown command " + command, flush=True)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
