"""Finding and loading the card maker's driver library, and the four operations we call."""

from __future__ import annotations

import ctypes
import os
import sys
import sysconfig
from pathlib import Path
from typing import Any, Callable, List, Optional, Sequence

from .errors import LibraryNotFound

#: The environment variable that names the driver library's file, for a library kept elsewhere.
LIBRARY_ENV = "VELODRV_LIBRARY"

#: The operations this package calls; a library lacking one of them is refused whole.
ENTRIES = ("GetNumCards", "QueryCardInfo", "RelInPortB", "RelOutPortB")
#: The masked write: used where the library has it (the simulated one does, a card maker's not).
MASKED_WRITE = "RelMaskOutPortB"
#: The watch of a card's changes: used where the library has it (the simulated one does, a card
#: maker's not), else the register is polled.
WATCH = "WatchLines"

if sys.platform == "win32":
    LIBRARY_NAME = "Velodrv.dll"
else:
    LIBRARY_NAME = "libvelodrv.so"


def _packaged_paths() -> List[Path]:
    """Where Debian's driver packages, the simulated one and a card maker's alike, put it."""
    triplet = sysconfig.get_config_var("MULTIARCH")
    folders = []
    if triplet:
        folders.append(Path("/usr/lib") / str(triplet) / "velodrv")
    folders.append(Path("/usr/local/lib/velodrv"))
    return [folder / LIBRARY_NAME for folder in folders]


def _build_tree_paths() -> List[Path]:
    """The library a build of this source tree made (build/lib), when the module is imported
    from a checkout; none for an installed module (a virtual environment's folders are no
    build tree)."""
    here = Path(__file__).resolve().parent
    root = here.parent.parent  # python/velodrv -> the checkout
    if here.parent.name != "python" or not (root / "CMakeLists.txt").is_file() or not (root / "simdriver").is_dir():
        return []
    return [root / "build" / "lib" / LIBRARY_NAME]


def candidates(path: Optional[os.PathLike[str] | str] = None) -> List[str]:
    """Where the library is looked for, in order.

    An explicit path, then the environment variable, then the packaged location, then the
    build tree, then the system's own search by bare name (on Windows, the only way: the
    system folder, where the driver's installer puts ``Velodrv.dll``, and the PATH).
    A path the user names is taken alone: quietly loading another library instead would drive
    a card through a driver the user did not choose.
    """
    if path is not None:
        return [os.fspath(path)]
    named = os.environ.get(LIBRARY_ENV)
    if named:
        return [named]
    if sys.platform == "win32":
        return [LIBRARY_NAME]
    found = [str(p) for p in _packaged_paths() + _build_tree_paths()]
    return found + [LIBRARY_NAME]


class LineChange(ctypes.Structure):
    """One change of a card's line register as WatchLines copies it (``VelodrvChange`` in
    driver/LineWatch.h): 24 bytes without padding on every build."""

    _fields_ = [
        ("Sequence", ctypes.c_uint64),  # the card's changes counted from 1; only rises
        ("TimeNs", ctypes.c_uint64),  # when it happened, ns since 1970 UTC
        ("Value", ctypes.c_uint16),  # register 16 after it
        ("Changed", ctypes.c_uint8),  # the lines whose level it changed
        ("Direction", ctypes.c_uint8),  # register 17 after it
        ("Lost", ctypes.c_uint32),  # changes just before it that the driver could not keep
    ]


assert ctypes.sizeof(LineChange) == 24, "LineChange must match the driver's 24-byte VelodrvChange"

#: WatchLines(card, after, timeout_ms, changes, max) -> how many copied, or -1 for no such card.
WatchEntry = Callable[[int, int, int, Any, int], int]


class Driver:
    """The four operations of one loaded driver library, with their C signatures, and its masked
    write and its watch, each ``None`` for a library without it."""

    def __init__(self, library: ctypes.CDLL, where: str) -> None:
        self.where = where
        self.GetNumCards = library.GetNumCards
        self.GetNumCards.argtypes = []
        self.GetNumCards.restype = ctypes.c_int32
        self.QueryCardInfo = library.QueryCardInfo
        self.QueryCardInfo.argtypes = [
            ctypes.c_int32,
            ctypes.POINTER(ctypes.c_uint32),
            ctypes.c_void_p,
            ctypes.POINTER(ctypes.c_uint32),
            ctypes.c_char_p,
        ]
        self.QueryCardInfo.restype = ctypes.c_int32
        self.RelInPortB = library.RelInPortB
        self.RelInPortB.argtypes = [ctypes.c_int32, ctypes.c_int32]
        self.RelInPortB.restype = ctypes.c_uint16
        self.RelOutPortB = library.RelOutPortB
        self.RelOutPortB.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_uint8]
        self.RelOutPortB.restype = ctypes.c_int32
        masked = getattr(library, MASKED_WRITE, None)
        if masked is not None:
            masked.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_uint8, ctypes.c_uint8]
            masked.restype = ctypes.c_int32
        self.RelMaskOutPortB: Optional[Callable[[int, int, int, int], int]] = masked
        watch = getattr(library, WATCH, None)
        if watch is not None:
            watch.argtypes = [ctypes.c_int32, ctypes.c_uint64, ctypes.c_int32, ctypes.POINTER(LineChange),
                              ctypes.c_int32]
            watch.restype = ctypes.c_int32
        self.WatchLines: Optional[WatchEntry] = watch


def _open(where: str) -> ctypes.CDLL:
    if sys.platform == "win32":
        # The 32-bit library's operations are stdcall; on 64-bit Windows there is one
        # convention, which WinDLL also uses.
        library: ctypes.CDLL = getattr(ctypes, "WinDLL")(where)
        return library
    return ctypes.CDLL(where, mode=os.RTLD_NOW | os.RTLD_LOCAL)


def load(path: Optional[os.PathLike[str] | str] = None) -> Driver:
    """Loads the first library found (see :func:`candidates`), or raises LibraryNotFound."""
    tried: List[str] = []
    for where in candidates(path):
        looks_like_path = os.sep in where or (os.altsep is not None and os.altsep in where)
        if looks_like_path and not os.path.exists(where):
            tried.append(f"{where} (no such file)")
            continue
        try:
            library = _open(where)
        except OSError as error:
            tried.append(f"{where} ({error})")
            continue
        missing = _missing_entries(library)
        if missing:
            tried.append(f"{where} (lacks {', '.join(missing)})")
            continue
        return Driver(library, where)
    raise LibraryNotFound(tried)


def _missing_entries(library: ctypes.CDLL, entries: Sequence[str] = ENTRIES) -> List[str]:
    missing = []
    for name in entries:
        try:
            getattr(library, name)
        except AttributeError:
            missing.append(name)
    return missing


_driver: Optional[Driver] = None


def driver() -> Driver:
    """The library this process uses: loaded at first use, kept until the process ends."""
    global _driver
    if _driver is None:
        _driver = load()
    return _driver


def use_library(path: os.PathLike[str] | str) -> str:
    """Makes this process use the driver library at ``path``; returns where it was loaded from.

    For a library in a place the default search does not know. Cards already opened keep the
    library they were opened with.
    """
    global _driver
    _driver = load(path)
    return _driver.where
