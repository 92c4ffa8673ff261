#!/usr/bin/env python3
"""Peak resident memory of tessarine-server (VmHWM, VmRSS) under three attacks, run by
bench/attack_memory.sh against a service it started:
  bombs    16 compressed saves of 1 GiB of zeros (about 1 MB on the wire) from an account
           without the edit right, 16 from the workbook's editor, while another user saves;
  readers  50 connections reading a 20 MB workbook's content at 10 B/s behind a 4 KB
           receive window for up to 70 s; resident memory during and 30 s after;
  trickle  256 log-in bodies trickled at 1,200 B/s each through a proxy address
           (TRUSTED_PROXIES) for one client, while 22 other clients log in and save.
  attack_memory.py PORT PID SCENARIO"""
import http.client, json, socket, sys, threading, time, zlib

port, pid, scenario = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]


def mem(key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) // 1024
    return -1


class Client:
    def __init__(self, source=None, forwarded=None):
        self.cookies, self.source, self.forwarded = {}, source, forwarded

    def request(self, method, path, body=b"", headers=None):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120,
                                       source_address=(self.source, 0) if self.source else None)
        h = {"Content-Type": "application/json"}
        if self.cookies:
            h["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
            if "csrf_token" in self.cookies:
                h["X-CSRF-TOKEN"] = self.cookies["csrf_token"]
        if self.forwarded:
            h["X-Forwarded-For"] = self.forwarded
        h.update(headers or {})
        try:
            c.request(method, path, body=body, headers=h)
            r = c.getresponse()
            data = r.read()
        except OSError as e:
            return 0, str(e).encode()
        for k, v in r.getheaders():
            if k.lower() == "set-cookie":
                name, _, rest = v.partition("=")
                self.cookies[name] = rest.split(";")[0]
        return r.status, data

    def sign_up(self, name):
        email = f"{name}@example.com"
        self.request("POST", "/view/api/user/create",
                     json.dumps({"name": name, "email": email, "password": "pw-secret-1"}).encode())
        s, _ = self.request("POST", "/view/api/user/login",
                            json.dumps({"email": email, "password": "pw-secret-1"}).encode())
        assert s == 200, s
        return self

    def workbook(self):
        s, b = self.request("POST", "/view/api/workbook/create", b'{"name":"w","description":"d"}')
        return json.loads(b)["data"]["id"]


def bomb(size=1 << 30):
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    out = [z.compress(b'{"content":"')]
    chunk = b"0" * (4 << 20)
    for _ in range(size // len(chunk)):
        out.append(z.compress(chunk))
    out.append(z.compress(b'"}'))
    out.append(z.flush())
    return b"".join(out)


def watch(seconds, every=1.0, label=""):
    peak = 0
    end = time.time() + seconds
    while time.time() < end:
        peak = max(peak, mem("VmRSS"))
        time.sleep(every)
    return peak


print(f"idle: VmRSS {mem('VmRSS')} MB")
if scenario == "bombs":
    editor, stranger, other = Client().sign_up("ed"), Client().sign_up("vi"), Client().sign_up("al")
    wb, own = editor.workbook(), other.workbook()
    payload = bomb()
    print(f"bomb: {len(payload)} bytes compressed, 1 GiB inflated")
    results = []
    def send(c, w):
        s, b = c.request("POST", f"/view/api/workbook/{w}/content", payload,
                         {"Content-Encoding": "gzip"})
        results.append((s, b[:80]))
    threads = [threading.Thread(target=send, args=(c, wb)) for c in [stranger] * 16 + [editor] * 16]
    t0 = time.time()
    for t in threads: t.start()
    saves = [other.request("POST", f"/view/api/workbook/{own}/content",
                           json.dumps({"content": {"n": i}}).encode())[0] for i in range(10)]
    for t in threads: t.join()
    print(f"32 bombs answered in {time.time() - t0:.1f} s: statuses "
          f"{sorted(set(s for s, _ in results))}; e.g. {results[0][1]!r} / {results[-1][1]!r}")
    print(f"other user's saves meanwhile: {saves}")
elif scenario == "readers":
    editor = Client().sign_up("ed")
    wb = editor.workbook()
    rows = ",".join(f'{{"i":{i},"name":"row {i} with some text","v":[1.5,-2,true,null]}}'
                    for i in range(330000))
    doc = ('{"content":{"rows":[' + rows + "]}}").encode()
    s, _ = editor.request("POST", f"/view/api/workbook/{wb}/content", doc, {"Prefer": "return=minimal"})
    print(f"content saved: {len(doc) >> 20} MB, status {s}; VmRSS {mem('VmRSS')} MB")
    cookie = "; ".join(f"{k}={v}" for k, v in editor.cookies.items())
    req = (f"GET /view/api/workbook/{wb}/content HTTP/1.1\r\nHost: h\r\nCookie: {cookie}\r\n"
           f"X-CSRF-TOKEN: {editor.cookies['csrf_token']}\r\n\r\n").encode()
    closed = []
    def reader(i):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", port))
        s.sendall(req)
        start = time.time()
        while time.time() - start < 70:
            # Reset by the service: what the kernel still holds unread stays readable, so
            # the connection's state tells, not the next read.
            if s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] == 7:  # TCP_CLOSE
                closed.append(time.time() - start); return
            try:
                if not s.recv(10):
                    closed.append(time.time() - start); return
            except OSError:
                closed.append(time.time() - start); return
            time.sleep(1)
    # Sampled every 20 ms apart from the report: the peak of a read burst lasts well under a
    # second. Anonymous (the heap) and file-backed (the database's memory map) apart.
    peaks = {"RssAnon": 0, "RssFile": 0, "VmRSS": 0}
    sampling = True
    def sample():
        while sampling:
            for k in peaks: peaks[k] = max(peaks[k], mem(k))
            time.sleep(0.02)
    sampler = threading.Thread(target=sample)
    sampler.start()
    threads = [threading.Thread(target=reader, args=(i,)) for i in range(50)]
    for t in threads: t.start()
    peak = 0
    for second in range(71):
        rss = mem("VmRSS")
        peak = max(peak, rss)
        if second % 10 == 0:
            print(f"  {second:2d} s: VmRSS {rss} MB (anonymous {mem('RssAnon')} MB), "
                  f"{len(closed)} readers closed")
        time.sleep(1)
    for t in threads: t.join()
    sampling = False
    sampler.join()
    print(f"50 slow readers: peak VmRSS {peak} MB, VmHWM {mem('VmHWM')} MB; closed by the service: "
          f"{len(closed)} of 50" + (f", after {min(closed):.0f}-{max(closed):.0f} s" if closed else ""))
    print(f"  sampled every 20 ms: peak VmRSS {peaks['VmRSS']} MB, anonymous {peaks['RssAnon']} MB, "
          f"file-backed {peaks['RssFile']} MB")
    time.sleep(30)
    print(f"30 s after the readers: VmRSS {mem('VmRSS')} MB (anonymous {mem('RssAnon')} MB, "
          f"file-backed {mem('RssFile')} MB)")
elif scenario == "trickle":
    users = [Client(source="127.0.0.2", forwarded=f"10.1.1.{i}").sign_up(f"u{i}") for i in range(22)]
    books = [u.workbook() for u in users]
    body = json.dumps({"email": "x@example.com", "password": "x" * 60}).encode() + b" " * 60000
    head = (b"POST /view/api/user/login HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
            b"X-Forwarded-For: 10.9.9.9\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n")
    stop = time.time() + 45
    def trickle():
        try:
            s = socket.create_connection(("127.0.0.1", port), source_address=("127.0.0.2", 0))
            s.sendall(head)
            sent = 0
            while time.time() < stop and sent < len(body):
                s.sendall(body[sent:sent + 120]); sent += 120
                time.sleep(0.1)  # 1,200 B/s
        except OSError:
            pass
    threads = [threading.Thread(target=trickle) for _ in range(256)]
    for t in threads: t.start()
    time.sleep(3)
    logins, saves = [], []
    for i, u in enumerate(users):
        s, _ = u.request("POST", "/view/api/user/login",
                         json.dumps({"email": f"u{i}@example.com", "password": "pw-secret-1"}).encode())
        logins.append(s)
        s, _ = u.request("POST", f"/view/api/workbook/{books[i]}/content", b'{"content":{"a":1}}')
        saves.append(s)
    print(f"during the trickle: log-ins {logins.count(200)}/22 answered 200 ({sorted(set(logins))}), "
          f"saves {saves.count(200)}/22 ({sorted(set(saves))}); VmHWM {mem('VmHWM')} MB")
    for t in threads: t.join()
print(f"end: VmRSS {mem('VmRSS')} MB, VmHWM {mem('VmHWM')} MB")
