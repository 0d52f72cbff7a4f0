#!/usr/bin/env python3
"""The real kivo as a remote-call server, driven by peers written with
Python's socket module: byte-exact answers, the local socket's place and
modes, bad peers by the hundred, and the run's end on "stopkivoserver".

    remote_peers.py KIVO
"""
import os
import socket
import stat
import subprocess
import sys
import tempfile
import time

KIVO = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def start(evals, home):
    env = dict(os.environ)
    for k in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    env.update(HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache")
    args = [KIVO, "--nogui", "--timeout", "60"]
    for e in evals:
        args += ["--eval", e]
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)


def connect(target):
    if isinstance(target, str):
        s = socket.socket(socket.AF_UNIX)
        s.connect(target)
    else:
        s = socket.create_connection(("127.0.0.1", target), timeout=5)
    s.settimeout(10)
    return s


def kr(target, payload):
    """One request, the response line (b"" when the server closed)."""
    s = connect(target)
    s.sendall(payload)
    data = b""
    while not data.endswith(b"\r\n"):
        c = s.recv(65536)
        if not c:
            break
        data += c
    s.close()
    return data


def wait_listening(target, proc, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        if proc.poll() is not None:
            return False
        try:
            connect(target).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def threads_and_rss(pid):
    t = r = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                t = int(line.split()[1])
            if line.startswith("VmRSS:"):
                r = int(line.split()[1])
    return t, r


def the_exchanges(target):
    z = b"\x00\r\n"
    first = kr(target, b'remote message object_get "kivo"\r\n')
    check(first == b"remote message object_get_response 0 1" + z, "first lookup: %r" % first)
    second = kr(target, b'remote message object_get "kivo"\r\n')
    check(second == b"remote message object_get_response 0 2" + z, "second lookup: %r" % second)
    cases = [
        (b'remote message object_attr_getvalueof 1 "eventinterval"', b"object_attr_getvalueof_response 0 2"),
        (b'remote message object_attr_setvalueof 1 "eventinterval" 5', b"object_attr_setvalueof_response 0"),
        (b'remote message object_attr_getvalueof 1 "eventinterval"', b"object_attr_getvalueof_response 0 5"),
        (b"remote message object_free 42", b"object_free_response -1"),
        (b'remote message object_new_typed "nobox" "zqnosuch"', b"object_new_typed_response -1 0"),
        (b'junk remote content-length 5 message object_get "kivo"\x00\r\nabcde', b"object_get_response 0 3"),
    ]
    for req, want in cases:
        got = kr(target, req + b"\r\n")
        check(got == b"remote message " + want + z, "%r gave %r" % (req, got))


def stop_and_wait(target, proc):
    got = kr(target, b'remote message object_get "kivo"\r\n')
    ident = got.split(b" ")[-1].rstrip(b"\x00\r\n").decode()
    kr(target, b'remote message object_method_typed %s "stopkivoserver"\r\n' % ident.encode())
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        check(False, "the run did not end after stopkivoserver")
    check(proc.returncode == 0, "exit status %s" % proc.returncode)


def tcp_run(home):
    port = free_port()
    proc = start(["kivo startkivoserver %d" % port], home)
    if not wait_listening(port, proc):
        check(False, "no server on port %d" % port)
        proc.kill()
        return
    time.sleep(0.6)
    check(proc.poll() is None, "a listening server keeps the headless run alive")
    the_exchanges(port)
    # Bound to the loopback address only.
    with open("/proc/net/tcp") as f:
        rows = [l.split() for l in f.readlines()[1:]]
    listening = [r[1] for r in rows if r[3] == "0A" and int(r[1].split(":")[1], 16) == port]
    check(listening == ["0100007F:%04X" % port], "listening on %s" % listening)

    # Hundreds of bad peers: the server keeps answering, with bounded
    # threads and memory.
    base_threads, base_rss = threads_and_rss(proc.pid)
    for wave in range(3):
        peers = []
        for i in range(200):
            s = connect(port)
            if i % 3 == 1:
                s.sendall(b"remote mess")
            elif i % 3 == 2:
                s.sendall(os.urandom(300) + b"\n")
            peers.append(s)
        t0 = time.time()
        got = kr(port, b'remote message object_get "kivo"\r\n')
        check(got.startswith(b"remote message object_get_response 0 "), "answer beside bad peers: %r" % got)
        check(time.time() - t0 < 3, "answered in %.2f s beside bad peers" % (time.time() - t0))
        threads, rss = threads_and_rss(proc.pid)
        check(threads <= base_threads + 260, "threads %d (from %d)" % (threads, base_threads))
        for s in peers:
            s.close()
    time.sleep(0.5)
    threads, rss = threads_and_rss(proc.pid)
    check(rss - base_rss < 64 * 1024, "memory grew by %d kB" % (rss - base_rss))
    # Past the caps: closed, never answered.
    check(kr(port, b"remote content-length 999999999999 message object_get \"kivo\"\r\n") == b"", "huge content-length")
    check(kr(port, b"remote message zq_unknown 1\r\n") == b"", "unknown selector")
    stop_and_wait(port, proc)


def local_run(home):
    folder = "/tmp/com.morvane.%d" % os.geteuid()
    path = folder + "/kdl64_733_LS"
    proc = start(["kivo startkivoserver"], home)
    if not wait_listening(path, proc):
        check(False, "no server on " + path)
        proc.kill()
        return
    st = os.lstat(folder)
    check(stat.S_IMODE(st.st_mode) == 0o755, "folder mode %o" % stat.S_IMODE(st.st_mode))
    st = os.lstat(path)
    check(stat.S_ISSOCK(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600, "socket mode %o" % stat.S_IMODE(st.st_mode))
    the_exchanges(path)
    stop_and_wait(path, proc)
    check(not os.path.exists(path), "the socket file is removed")


with tempfile.TemporaryDirectory() as home:
    tcp_run(home)
with tempfile.TemporaryDirectory() as home:
    local_run(home)
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("remote peers: ok")
