#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora under tests/fuzz/corpus/<target>/
from the answers, URLs, settings and command lines that the tests use.
Each seed is laid out the way its target takes its input apart (libFuzzer's
FuzzedDataProvider: numbers from the end, strings from the front, a string
ended by a backslash and one other byte)."""
import hashlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def field(text: bytes) -> bytes:
    """A string field: backslashes doubled, then the end mark."""
    return text.replace(b"\\", b"\\\\") + b"\\ "


def ok(body: bytes, status: int = 200) -> bytes:
    return b"HTTP/1.1 %d OK\r\nContent-Length: %d\r\n\r\n" % (status, len(body)) + body


APPS = (b'<?xml version="1.0" encoding="UTF-8" ?>\n<apps>\n'
        b'\t<app id="31012" type="menu" version="1.0.2">Weather Now</app>\n'
        b'\t<app id="196460" type="appl" version="4.3.0">Philo</app>\n'
        b'\t<app id="2285" type="appl" version="6.2.1">Hulu</app>\n</apps>\n')
ACTIVE_HOME = b'<?xml version="1.0" encoding="UTF-8" ?>\n<active-app>\n\t<app>Roku</app>\n</active-app>\n'
ACTIVE_NEW_HOME = (b'<active-app>\n\t<app id="562859" type="appl" ui-location="home">Roku Dynamic Menu</app>\n'
                   b'</active-app>\n')
ACTIVE_APP = b'<active-app>\r\n\t<app id="196460" type="appl" version="4.3.0">Philo</app>\r\n</active-app>'
SAGE_INPUTS = (b'<?xml version="1.0" encoding="UTF-8" ?>\n<sageResponse>\n'
               b'<Result size="2"><Item><![CDATA[Hauppauge HD PVR Capture Device Component]]></Item>\n'
               b'<Item><![CDATA[Hauppauge HD PVR Capture Device #2 Component]]></Item>\n'
               b'</Result>\n</sageResponse>\n')
SAGE_REMOTE = b'<?xml version="1.0" encoding="UTF-8" ?><sageResponse><Result><![CDATA[Roku1]]></Result></sageResponse>\n'
SAGE_RECORDING = (b'<?xml version="1.0" encoding="UTF-8" ?>\n<sageResponse>\n<MediaFile>\n'
                  b'<MediaFileID>4711</MediaFileID>\n</MediaFile>\n</sageResponse>\n')
SAGE_IDLE = b'<?xml version="1.0" encoding="UTF-8" ?>\n<sageResponse>\n    <Result></Result>\n</sageResponse>\n'
SAGE_ERROR = b'<?xml version="1.0" encoding="UTF-8" ?>\n<sageResponse><error>Unknown command</error></sageResponse>\n'

ANSWERS = [
    ok(APPS), ok(ACTIVE_HOME), ok(ACTIVE_NEW_HOME), ok(ACTIVE_APP), ok(SAGE_INPUTS), ok(SAGE_REMOTE),
    ok(SAGE_RECORDING), ok(SAGE_IDLE), ok(SAGE_ERROR),
    ok(b"ECP command not allowed in Limited mode.", 403),
    ok(b"<html><body>401 Unauthorized</body></html>\n", 401),
    b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
    b"HTTP/1.1 204 No Content\r\n\r\n",
    b"HTTP/1.1 304 Not Modified\r\n\r\nbody",
    b"HTTP/1.0 200 OK\r\n\r\nhello\r\nworld",
    b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6 \r\n world\r\n0\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX: y\r\ntransfer-encoding: gzip, CHUNKED\r\n\r\n4\r\na\nbc\r\n0\r\n",
    b"HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n0000000000000010\nok\n",
    b"HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
    b"HTTP/1.0 200 OK\n\rContent-Length: 2\n\r\n\rok",
    b"HTTP/1.0 200 OK\rContent-Length: 2\r\rok",
    b"\r\n\nhttp/1.0 200 OK\r\ncontent-length: 1\r\n\r\nx",
    b"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nabc",
    b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc",
    b"SSH-2.0-OpenSSH_9.2\r\n\r\nx",
    b"HTTP/1.1 200 OK\r\nContent-Len",
]

URLS = [
    b"http://192.168.1.20:8060/query/apps",
    b"http://127.0.0.2:8060/keypress/Home",
    b"http://sage:wuxo@127.0.0.3:8080/sagex/api?command=GetConfiguredCaptureDeviceInputs",
    b"http://sage:p%41ss@[::1]:8080/sagex/api?command=GetInfraredTunerRemoteName&1=HD%20PVR%20%232",
    b"http://:wuxo@h:8080/",
    b"http://u:a:b@h/",
    b"http://h:8060/keypress/Home\r\nX-Evil: 1",
    b"h\r\nX: 1:8060/a",
]

SETTINGS = [
    b"[Roku1]\r\nAppID=12345\r\nHomeWaitTime=2000\r\nLaunchWaitTime=5000\r\nMenuDrawWaitTime=2000\r\n"
    b"MenuScrollWaitTime=150\r\nPlayWaitTime=0\r\n\r\n[SageX]\r\nUsername=sage\r\n",
    b"[Roku1]\r\nAppID=12345\r\n\r\n[SageX]\r\nUsername=\"sage\"\r\nPassword=p@ss/w%41rd#:\r\n",
    b"\xef\xbb\xbf; my settings\r\n[roku1]\n appid = 7 \n;note\nno equals\r[SageX]\rPassword='x'",
    b"above\n[]\n[a]b]\n=v\nk==v\n",
]

COMMAND_LINES = [
    b'zapline.exe Roku1 3 192.168.1.240',
    b'"C:\\Program Files\\zapline\\zapline.exe" "Living Room" 0x3 192.168.1.240 192.168.1.128',
    b'zapline ""  a"b c"d\t\x01e',
]

NUMBERS = [b"3", b"0x3", b"$ff", b"%101", b"&17", b" \t+65535", b"65536", b"-1", b"x", b"0X", b"12\x00ab",
           b"99999999999999999999"]


def write(target: str, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for seed in seeds:
        name = hashlib.sha1(seed).hexdigest()
        with open(os.path.join(folder, name), "wb") as out:
            out.write(seed)


# response_fuzz: the answer, then from the end: the ending (0: close) and
# the number of cuts (0), or cuts of 1, 7 and 13 bytes.
write("response_fuzz", [a + b"\x00\x00" for a in ANSWERS] +
      [a + bytes([13, 7, 1, 3, 0]) for a in ANSWERS[:6]])
# response_differential_fuzz: the answer, then whether it closes, then the
# cut count; and a split right after the head's CR.
diff = [a + b"\x01\x00" for a in ANSWERS]
for a in ANSWERS[:8]:
    head = a.find(b"\r\n\r\n") + 3
    if 0 < head <= 32:
        diff.append(a + bytes([1, 1, 0, head, 2]))
write("response_differential_fuzz", diff)
write("url_fuzz", [field(b"GET") + field(b"sage") + field(b"p@ss/w%41rd#:") + u for u in URLS] +
      [field(b"POST") + field(b"") + field(b"") + u for u in URLS])
write("settings_fuzz", SETTINGS)
write("numbers_fuzz", [n + b"\x00\x00\x00\x05" for n in NUMBERS] + [n + b"\xff\xff\x01\x00" for n in NUMBERS[:3]])
write("command_line_fuzz", COMMAND_LINES)
# roku_scan_fuzz: what AppID held, the apps answer, the active-app answer,
# and at the end the piece size.
write("roku_scan_fuzz", [field(b"") + field(ok(APPS)) + ok(active) + b"\x10"
                         for active in (ACTIVE_HOME, ACTIVE_NEW_HOME, ACTIVE_APP)] +
      [field(b"pre") + field(ok(b"\t>Philo< <app id=\"12345")) + ok(b"\t<app>Roku") + b"\x00"])
# sage_scan_fuzz: the device, the three answers, and the piece size.
write("sage_scan_fuzz", [field(b"Roku1") + field(ok(SAGE_INPUTS)) + field(ok(SAGE_REMOTE)) + ok(rec) + b"\x20"
                         for rec in (SAGE_RECORDING, SAGE_IDLE)] +
      [field(b"Roku2") + field(ok(SAGE_ERROR, 200)) + field(b"") + b"" + b"\x03"])
