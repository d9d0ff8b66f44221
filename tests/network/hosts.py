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
  pyserial-receive PORT BAUD FILE    pyserial's rfc2217:// client with xonxoff=True: opens the port
                                     (BAUD 8N1), prints "open", reads until DC4 and writes what it
                                     read (DC4 included) to FILE; prints "received N".
  send-file-and-close PORT FILE LINGER_MS  connects, sends the bytes of FILE at once, waits
                                     LINGER_MS and closes without reading anything.
  silent PORT SECONDS                connects and stays silent for SECONDS, then closes.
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


def pyserial_receive(port, baud, path):
    import serial
    link = serial.serial_for_url("rfc2217://127.0.0.1:%d" % port, baudrate=baud, bytesize=8,
                                 parity="N", stopbits=1, xonxoff=True, timeout=0.2)
    print("open", flush=True)
    got = bytearray()
    deadline = time.monotonic() + 60
    while not got.endswith(b"\x14") and time.monotonic() < deadline:
        got += link.read(65536)
    with open(path, "wb") as out:
        out.write(got)
    print("received %d" % len(got), flush=True)
    link.close()
    return 0 if got.endswith(b"\x14") else 1


def send_file_and_close(port, path, linger_ms):
    with open(path, "rb") as source:
        data = source.read()
    link = socket.create_connection(("127.0.0.1", port))
    link.sendall(data)
    time.sleep(linger_ms / 1000.0)
    link.close()
    return 0


def silent(port, seconds):
    link = socket.create_connection(("127.0.0.1", port))
    time.sleep(seconds)
    link.close()
    return 0


def main(argv):
    command = argv[1]
    if command == "pyserial-receive":
        return pyserial_receive(int(argv[2]), int(argv[3]), argv[4])
    if command == "send-file-and-close":
        return send_file_and_close(int(argv[2]), argv[3], int(argv[4]))
    args = [int(a) for a in argv[2:]]
    if command == "silent":
        return silent(*args)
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
