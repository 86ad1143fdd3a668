"""Client of the decoder's automation object (standard library only).

The decoder serves JSON-RPC 2.0, one JSON object per line, on the Unix
socket "vididada.sock" in the runtime directory ($QV_RUNTIME_DIR, else
$XDG_RUNTIME_DIR/quovelle, else /tmp/quovelle-UID).  Strings are byte
strings: every character of a Python string here stands for one byte
(Latin-1), so any value round-trips.

    from qv_com import DecoderConnection
    with DecoderConnection() as conn:
        com = conn.create_object()
        com.advise()
        com.set_item_link("my-script", "ST01.TEMP")
        for event in conn.events(timeout=120):
            print(event.name, event.args)
"""

import json
import os
import socket
import time
from collections import deque
from typing import Any, Deque, Dict, Iterator, List, Optional

PROG_ID = "ROREdiviz.ROREdivizCom"
APP_ID = "{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}"


def runtime_directory() -> str:
    """The runtime directory the servers use."""
    if os.environ.get("QV_RUNTIME_DIR"):
        return os.environ["QV_RUNTIME_DIR"]
    if os.environ.get("XDG_RUNTIME_DIR"):
        return os.path.join(os.environ["XDG_RUNTIME_DIR"], "quovelle")
    return "/tmp/quovelle-%d" % os.getuid()


class ComError(Exception):
    """A failing call: `hresult` is the HRESULT (unsigned), `text` its text."""

    def __init__(self, code: int, text: str):
        super().__init__("%s (0x%08X)" % (text, code & 0xFFFFFFFF))
        self.hresult = code & 0xFFFFFFFF
        self.text = text


class Event:
    """One event: `name` (OnItemChange, OnAppShutdown, OnHeartBeat), the
    object it came through, its arguments by name (AppID, Item, Data,
    TimeStamp), its number on this connection (`seq`: a number skipped means
    the decoder skipped events) and, for a stored item change, the item's
    time (`time`, the decoder's local date-time value, and `utc`, its ISO
    text in UTC; None otherwise)."""

    _EXTRA = ("object", "cookie", "Seq", "Time", "UTC")

    def __init__(self, name: str, params: Dict[str, Any]):
        self.name = name
        self.object = params.get("object")
        self.cookie = params.get("cookie")
        self.seq = params.get("Seq")
        self.time = params.get("Time")
        self.utc = params.get("UTC")
        self.args = {k: v for k, v in params.items() if k not in self._EXTRA}

    def __repr__(self) -> str:
        return "Event(%r, %r)" % (self.name, self.args)


class DecoderConnection:
    """One connection to the decoder's endpoint."""

    def __init__(self, runtime_dir: Optional[str] = None, timeout: float = 10.0):
        path = os.path.join(runtime_dir or runtime_directory(), "vididada.sock")
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.settimeout(timeout)
        self._sock.connect(path)
        self._buffer = b""
        self._next_id = 1
        self._events: Deque[Event] = deque()
        self.timeout = timeout

    def __enter__(self) -> "DecoderConnection":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def close(self) -> None:
        self._sock.close()

    def _read_line(self, timeout: Optional[float]) -> Optional[bytes]:
        deadline = None if timeout is None else time.monotonic() + timeout
        while b"\n" not in self._buffer:
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._sock.settimeout(left)
            else:
                self._sock.settimeout(None)
            try:
                chunk = self._sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                raise ConnectionError("the decoder closed the connection")
            self._buffer += chunk
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line

    def call(self, method: str, params: List[Any], timeout: Optional[float] = None) -> Any:
        """Calls `method`; its result, or ComError for a failing HRESULT.
        Events that arrive meanwhile are kept for events()."""
        call_id = self._next_id
        self._next_id += 1
        request = {"jsonrpc": "2.0", "id": call_id, "method": method, "params": params}
        self._sock.sendall(json.dumps(request, separators=(",", ":")).encode("utf-8") + b"\n")
        wait = self.timeout if timeout is None else timeout
        while True:
            line = self._read_line(wait)
            if line is None:
                raise TimeoutError("no answer to %s within %s s" % (method, wait))
            message = json.loads(line.decode("utf-8"))
            if "id" not in message:
                self._events.append(Event(message.get("method", ""), message.get("params") or {}))
                continue
            if message["id"] != call_id:
                continue
            if "error" in message:
                raise ComError(message["error"]["code"], message["error"]["message"])
            return message.get("result")

    def create_object(self) -> "ROREdivizCom":
        """Creates an automation object for this connection."""
        return ROREdivizCom(self, self.call("CreateObject", [PROG_ID])["object"])

    def active_object(self) -> "ROREdivizCom":
        """The running object (the first live one, possibly another client's)."""
        return ROREdivizCom(self, self.call("GetActiveObject", [PROG_ID])["object"])

    def describe(self) -> Dict[str, Any]:
        """The type library: interfaces, members, DISPIDs and help strings."""
        return self.call("Describe", [])

    def next_event(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The next event, or None when none comes within `timeout` seconds."""
        if self._events:
            return self._events.popleft()
        line = self._read_line(timeout)
        while line is not None:
            message = json.loads(line.decode("utf-8"))
            if "id" not in message:
                return Event(message.get("method", ""), message.get("params") or {})
            line = self._read_line(timeout)
        return None

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """Every event as it comes; ends when none comes within `timeout`."""
        while True:
            event = self.next_event(timeout)
            if event is None:
                return
            yield event


class ROREdivizCom:
    """An automation object: the members of IROREdivizCom."""

    def __init__(self, conn: DecoderConnection, object_id: int):
        self.conn = conn
        self.id = object_id

    def _call(self, method: str, *args: Any, timeout: Optional[float] = None) -> Any:
        return self.conn.call(method, [self.id, *args], timeout)

    def decode_file(self, name: str, timeout: Optional[float] = 3600) -> None:
        """Decodes a raw file; returns when that run has ended."""
        self._call("DecodeFile", name, timeout=timeout)

    def set_item_link(self, app_id: str, item: str) -> None:
        """Links an item (created when missing): its changes become events."""
        self._call("SetItemLink", app_id, item)

    def reset_params(self, timeout: Optional[float] = 600) -> None:
        self._call("ResetParams", timeout=timeout)

    def start_decode(self, timeout: Optional[float] = 3600) -> None:
        """A decode run, as the Decode Now command (with its privilege test)."""
        self._call("StartDecode", timeout=timeout)

    def set_ignore_pos(self, flag: Any) -> None:
        self._call("SetIgnorePos", int(flag) if not isinstance(flag, bool) else flag)

    def set_decode_all(self, flag: Any) -> None:
        self._call("SetDecodeAll", int(flag) if not isinstance(flag, bool) else flag)

    def single_item(self, item: str) -> str:
        """The item's value ("ERROR" when it is missing and cannot be made)."""
        return self._call("SingleItem", item)

    def single_item_with_time(self, item: str) -> Dict[str, Any]:
        """{"Item", "Data", "Time", "UTC"}: the value as single_item gives
        it, with the moment it was stored (Time and UTC None for "ERROR")."""
        return self._call("SingleItemWithTime", item)

    def list_items(self, prefix: str = "", page: int = 1000) -> Iterator[Dict[str, Any]]:
        """Every item whose name begins with `prefix` (any letter case), in
        name order, as {"Item", "Data", "Time", "UTC"}; asked `page` at a time."""
        after = ""
        while True:
            answer = self._call("ListItems", prefix, after, page)
            yield from answer["Items"]
            if not answer["More"]:
                return
            after = answer["Next"]

    def event_seq(self) -> int:
        """The number of the last event meant for this connection."""
        return self._call("EventSeq")

    def set_single_item(self, item: str, value: str) -> None:
        """Writes the item's value (no change event)."""
        self._call("PutSingleItem", item, value)

    def set_item_change(self, app_id: str, item: str, data: str) -> None:
        """Raises OnItemChange with these arguments on every sink."""
        self._call("SetItemChange", app_id, item, data)

    def is_alive(self) -> str:
        """The decoder's local time, "yyyy/mm/dd hh:mm:ss"."""
        return self._call("IsAlive")

    def app_shutdown(self, app_id: str) -> None:
        """Raises OnAppShutdown with this AppID on every sink."""
        self._call("AppShutdown", app_id)

    def advise(self) -> int:
        """Makes this connection an event sink of the object; the cookie."""
        return self._call("Advise")["cookie"]

    def unadvise(self, cookie: int) -> None:
        self._call("Unadvise", cookie)

    def release(self) -> None:
        self._call("ReleaseObject")
