"""TCP echo for the tests' kernel side: python3 tcp_echo.py ADDRESS PORT BACKLOG.

Each connection is echoed on a thread of this one process and closed on the
peer's close (or reset), as socat's echo does, without a process forked per
connection: crowds and soak runs of thousands of connections spent most of
their CPU in those forks.
"""
import socket
import sys
import threading


def echo(c):
    try:
        while True:
            b = c.recv(65536)
            if not b:
                break
            c.sendall(b)
    except OSError:
        pass
    c.close()


def main():
    address, port, backlog = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    s.listen(backlog)
    while True:
        c, _ = s.accept()
        threading.Thread(target=echo, args=(c,), daemon=True).start()


if __name__ == "__main__":
    main()
