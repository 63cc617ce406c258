#!/usr/bin/python3
"""Drives the built lyrabox as a user would, under a virtual display with a window manager.

    lyrabox_e2e.py <build folder>

Starts Xvfb, openbox, an accessibility bus and the program with a profile of its own, the sample
simulated device and the sample phone (the fake device peer). Widgets are found by name through
AT-SPI (Qt's accessibility bridge) and worked with xdotool's mouse and keyboard, as a user would;
the checks look at files on disk, the peer and the log, never at pixels. A screenshot of every
step goes to <build folder>/e2e/ (the folder is emptied at the start of a run and kept after it).
"""

import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

import pyatspi
import vobject

BUILD = os.path.abspath(sys.argv[1])
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHOTS = os.path.join(BUILD, "e2e")
SAMPLE = os.path.realpath(os.path.join(BUILD, "samples", "sample-device"))
HELD_TRACK = "/iTunes_Control/Music/F00/01 Dawn.m4a"
CLOSE_BUTTON_FROM_RIGHT = 10  # openbox's close button, at the right end of the title bar
END_BOUND = 10  # seconds an ending program may take: its workers' while (3 s) and a margin


class Failure(Exception):
    pass


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def read_text(path):
    """The file's text, or "" when there is none."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wait_for(what, condition, timeout=60.0, interval=0.1, longest_interval=1.0):
    """Polls the condition, soon at first and less often the longer the wait lasts: each poll walks
    the program's accessibility tree, work for the program and the bus as much as for us."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            result = condition()
        except Exception:  # a widget that went away while it was looked at
            result = None
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)
        interval = min(interval * 1.5, longest_interval)


def frame_extents(window):
    """The window manager's frame around a window (left, right, top, bottom), or None while the
    window is not framed yet."""
    out = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    if "=" not in out:
        return None
    return [int(v) for v in out.split("=")[1].split(",")]


def client_area(window):
    """A window's client area on the screen (left, top, width) and the height of the title bar above it."""
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    value = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in info.splitlines() if ":" in line)}
    top = wait_for("the window's frame", lambda: frame_extents(window), 10)[2]
    return int(value["Absolute upper-left X"]), int(value["Absolute upper-left Y"]), int(value["Width"]), top


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def files_below(folder, suffixes=None):
    found = []
    for root, _dirs, names in os.walk(folder):
        for name in names:
            if name.startswith(".ly") and name.endswith(".part"):
                continue  # a copy still under way
            if suffixes is None or name.lower().endswith(suffixes):
                found.append(os.path.join(root, name))
    return sorted(found)


# -- the desktop ------------------------------------------------------------------------------


class Desktop:
    """Xvfb, openbox and the accessibility bus; screenshots and input."""

    def __init__(self, work):
        self.processes = []
        self.shot_number = 0
        read_fd, write_fd = os.pipe()
        # LY_E2E_DISPLAY names the display to take (":43"), else Xvfb picks a free one.
        where = [os.environ["LY_E2E_DISPLAY"]] if os.environ.get("LY_E2E_DISPLAY") else []
        xvfb = subprocess.Popen(["Xvfb", *where, "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as display:
            number = display.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], os.path.join(work, "atspi.log"))
        openbox_log = os.path.join(work, "openbox.log")
        openbox = self.spawn(["openbox"], openbox_log)
        # Each is ready once it says so: the accessibility bus owns its name on the session bus (a
        # program started before then is not seen through it), the window manager names its check
        # window on the root window (a window mapped before then goes unframed).
        wait_for("the accessibility bus", lambda: "boolean true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"], capture_output=True, text=True).stdout, 30)

        def window_manager_ready():
            return "window id #" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                   capture_output=True, text=True).stdout
        try:
            wait_for("the window manager", window_manager_ready, 30)
        except Failure:
            # A window manager that gave up at its start (its log says why) is started once more.
            if openbox.poll() is None:
                raise Failure("the window manager runs but never named its check window: " + read_text(openbox_log))
            log(f"the window manager ended at its start ({openbox.returncode}): {read_text(openbox_log)}")
            self.spawn(["openbox"], openbox_log + ".again")
            wait_for("the window manager, started again", window_manager_ready, 30)

    def spawn(self, command, logfile, **kwargs):
        out = open(logfile, "wb")
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, **kwargs)
        self.processes.append(process)
        return process

    def shot(self, name):
        self.shot_number += 1
        path = os.path.join(SHOTS, f"{self.shot_number:02d}-{name}.png")
        subprocess.run(["import", "-window", "root", path], check=False)
        log(f"screenshot {os.path.basename(path)}")

    @staticmethod
    def click_at(x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

    @staticmethod
    def double_click_at(x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1"],
                       check=True)

    @staticmethod
    def key(*keys):
        subprocess.run(["xdotool", "key", "--delay", "50", *keys], check=True)

    @staticmethod
    def type_text(text):
        subprocess.run(["xdotool", "type", "--delay", "10", text], check=True)

    @staticmethod
    def visible_window_names():
        run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".", "getwindowname", "%@"],
                             capture_output=True, text=True)
        return run.stdout.splitlines()

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()


# -- the program through AT-SPI ---------------------------------------------------------------


def children(accessible):
    try:
        count = accessible.childCount
    except Exception:
        return []
    result = []
    for i in range(count):
        try:
            child = accessible.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            result.append(child)
    return result


def walk(accessible, depth=0, hidden_too=False):
    """The node and those below it. Nothing below a node that is not showing is showing (a widget
    shows only inside a shown parent), so unless hidden_too those subtrees are left out: most of
    the program's widgets are on pages that are not shown, and every node looked at is a call
    to the program."""
    if depth > 40:
        return
    if depth > 0 and not hidden_too:
        try:
            if not accessible.getState().contains(pyatspi.STATE_SHOWING):
                return
        except Exception:
            return
    yield accessible
    for child in children(accessible):
        yield from walk(child, depth + 1, hidden_too)


def extents(accessible):
    e = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def showing(accessible):
    try:
        x, y, w, h = extents(accessible)
        return w > 0 and h > 0 and accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


class Program:
    def __init__(self, desktop, process):
        self.desktop = desktop
        self.process = process

    def application(self):
        desk = pyatspi.Registry.getDesktop(0)
        for app in children(desk):
            try:
                if app.name == "Lyrabox" and app.get_process_id() == self.process.pid:
                    return app
            except Exception:
                continue
        return None

    def find_all(self, role, name=None, root=None):
        root = root or self.application()
        if root is None:
            return []
        found = []
        for a in walk(root):
            try:
                if a.getRoleName() == role and (name is None or a.name == name) and showing(a):
                    found.append(a)
            except Exception:
                continue
        return found

    def find(self, role, name=None, root=None):
        found = self.find_all(role, name, root)
        return found[0] if found else None

    def find_named(self, name):
        root = self.application()
        return next((a for a in walk(root) if a.name == name and showing(a)), None) if root else None

    def wait(self, role, name=None, timeout=60.0):
        return wait_for(f"{role} '{name}'", lambda: self.find(role, name), timeout)

    def click(self, accessible):
        x, y, w, h = extents(accessible)
        self.desktop.click_at(x + w // 2, y + h // 2)

    def press(self, role, name, timeout=60.0):
        button = wait_for(f"an enabled {role} '{name}'", lambda: next(
            (b for b in self.find_all(role, name) if b.getState().contains(pyatspi.STATE_ENABLED)), None), timeout)
        self.click(button)

    def device_tree(self):
        # The tree on the left: the one nearest to the window's left edge.
        trees = self.find_all("tree")
        return min(trees, key=lambda t: extents(t)[0]) if trees else None

    def tree_cell(self, name):
        tree = self.device_tree()
        return next((c for c in self.find_all("table cell", name, tree)), None) if tree else None

    def open_node(self, *path):
        """Selects the device tree's node along the path of names, expanding the ones before."""
        for depth, name in enumerate(path):
            cell = wait_for(f"the tree node '{name}'", lambda: self.tree_cell(name), 90)
            self.click(cell)
            time.sleep(0.3)
            if depth + 1 < len(path):
                self.desktop.key("Right")
                time.sleep(0.5)

    def content_rows(self, columns):
        """The rows of the content list showing these column headers, as lists of cell texts."""
        for tree in self.find_all("tree"):
            headers = [c.name for c in children(tree) if c.getRoleName() == "table column header"]
            if headers[:len(columns)] != columns:
                continue
            cells = [c.name for c in children(tree) if c.getRoleName() == "table cell"]
            width = len(headers)
            return [cells[i:i + width] for i in range(0, len(cells), width)]
        return None

    def windows(self, *roles):
        """The program's showing top-level windows of these roles (boxes and dialogs are always
        top-level: only the application lists them, never the window they belong to)."""
        app = self.application()
        if app is None:
            return []
        found = []
        for window in children(app):
            try:
                if window.getRoleName() in roles and showing(window):
                    found.append(window)
            except Exception:
                continue
        return found

    def message_box(self):
        for role in ("alert", "dialog"):
            for box in self.windows(role):
                labels = [a.name for a in walk(box, hidden_too=True) if a.getRoleName() == "label" and a.name]
                if labels and self.find("push button", "OK", box):
                    return box, "\n".join(labels)
        return None

    def answer_box(self, button="OK"):
        box, text = wait_for("a message box", self.message_box, 90)
        self.click(self.find("push button", button, box))
        wait_for("the box to close", lambda: not self.find_all("push button", button, box) or True, 5)
        return text

    def choose_folder(self, folder):
        """Answers the folder dialog that a download opens with AFolder, typed as a user would."""
        os.makedirs(folder, exist_ok=True)  # a folder the user made for it
        wait_for("the folder dialog", lambda: any("Select destination folder" in n for n in
                                                  self.desktop.visible_window_names()), 60)
        time.sleep(0.5)
        self.desktop.key("ctrl+a")
        self.desktop.type_text(folder)
        time.sleep(0.3)
        self.desktop.key("Return")
        wait_for("the folder dialog to close", lambda: not any("Select destination folder" in n for n in
                                                               self.desktop.visible_window_names()), 30)


# -- the run ----------------------------------------------------------------------------------


class Run:
    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="lyrabox-e2e-")
        self.profile = os.path.join(self.work, "profile")
        self.desktop = None
        self.peer = None
        self.program = None

    def prepare_profile(self):
        for sub in ("runtime", "events", "tmp"):
            os.makedirs(os.path.join(self.profile, sub), mode=0o700)
        # The user's own folders, named in their user-dirs.dirs as a desktop writes it: the program
        # runs in scripts/run.sh's profile and must still copy into these.
        self.home = os.path.join(self.work, "home")
        self.user_folders = {kind: os.path.join(self.home, name) for kind, name in
                             (("MUSIC", "Tunes"), ("DOCUMENTS", "Papers"), ("PICTURES", "Snaps"), ("VIDEOS", "Films"))}
        os.makedirs(os.path.join(self.home, ".config"))
        with open(os.path.join(self.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write("# written by the desktop\n")
            for kind, folder in self.user_folders.items():
                f.write(f'XDG_{kind}_DIR="$HOME/{os.path.basename(folder)}"\n')
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "LY_REGISTRY_ROOT"):
            os.environ.pop(name, None)
        os.environ.update({
            "XDG_RUNTIME_DIR": os.path.join(self.profile, "runtime"),
            "LY_RUNTIME_DIR": os.path.join(self.profile, "runtime"),
            "LY_GLOBAL_EVENT_DIR": os.path.join(self.profile, "events"),
            "TMPDIR": os.path.join(self.profile, "tmp"),
            # Playback starts its audio output with no sound server about.
            "SDL_AUDIODRIVER": "dummy",
            "HOME": self.home,
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        })
        os.environ.pop("QT_QPA_PLATFORM", None)

    def start_phone(self):
        phone = os.path.join(self.work, "phone")
        os.makedirs(phone)
        self.peer = subprocess.Popen([os.path.join(BUILD, "tests", "ly_sample_phone"), SAMPLE, phone],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(self.work, "phone.log"), "wb"), text=True)
        first = self.peer.stdout.readline()
        if " on UNIX:" not in first:
            raise Failure("the sample phone did not start: " + first)
        os.environ["USBMUXD_SOCKET_ADDRESS"] = "UNIX:" + first.split(" on UNIX:")[1].strip()
        self.peer.stdout.readline()  # the list of commands
        self.phone_media = os.path.join(phone, "media")

    def peer_command(self, command):
        self.peer.stdin.write(command + "\n")
        self.peer.stdin.flush()
        return self.peer.stdout.readline()

    def start_program(self):
        # As a user starts it: scripts/run.sh makes its profile (settings, the sample device's list)
        # and becomes the program, so the process is the program's.
        environment = dict(os.environ, LY_RUN_BUILD=BUILD, LY_RUN_PROFILE=self.profile)
        process = self.desktop.spawn(["bash", os.path.join(SOURCE, "scripts", "run.sh")],
                                     os.path.join(self.work, "lyrabox.log"), env=environment)
        self.program = Program(self.desktop, process)

    def debug_log(self):
        path = os.path.join(self.profile, "data", "ZTL", "Lyrabox", "Logs", "DebugLog.txt")
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-16-le", errors="replace").replace("\ufeff", "")
        except OSError:
            return ""

    def download_all_tracks(self, target):
        p = self.program
        rows = wait_for("the five tracks", lambda: (lambda r: r if r and len(r) == 5 else None)(
            p.content_rows(["Order", "Title"])), 90)
        first = next(c for c in p.find_all("table cell", rows[0][1]) if extents(c)[0] > extents(p.device_tree())[0] + 50)
        p.click(first)
        self.desktop.key("ctrl+a")
        p.press("push button", "Download Track(s)")
        p.choose_folder(target)
        return rows

    # -- the steps ----------------------------------------------------------------------------

    def step_start(self):
        p = self.program
        p.wait("push button", "OK", 120)
        self.desktop.shot("start-up-warning")
        box, text = p.message_box()
        if "Quicktime" not in text:
            raise Failure("unexpected start-up box: " + text)
        p.click(p.find("push button", "OK", box))
        wait_for("the main window", lambda: any(n.startswith("Lyrabox") and "Warning" not in n
                                                for n in self.desktop.visible_window_names()), 30)
        wait_for("the sample device", lambda: p.tree_cell("Sample Device"), 60)
        wait_for("the sample phone", lambda: p.tree_cell("Sample Phone"), 90)
        self.desktop.shot("devices")

    def step_default_folders(self):
        """The device's Download with the folders it proposes: music lands in the user's music folder."""
        p = self.program
        p.open_node("Sample Device")
        p.press("push button", "Download", 60)
        p.wait("push button", "OK", 60)
        self.desktop.shot("download-options")
        dialog = wait_for("the download options", lambda: next(
            (d for d in p.windows("dialog") if d.name == "Device Download Options"), None), 30)
        p.click(p.find("push button", "OK", dialog))
        music = self.user_folders["MUSIC"]
        sources = sorted(map(sha256, files_below(SAMPLE, (".mp3", ".m4a"))))
        wait_for("the tracks in the user's music folder", lambda: sorted(map(sha256, files_below(
            music, (".mp3", ".m4a")))) == sources, 120)
        wait_for("the progress window to close", lambda: not p.find("push button", "Cancel"), 60)
        self.desktop.shot("default-folders")
        # The desktop's own files (".config", ".cache") aside, nothing but the music is there.
        strays = [f for f in files_below(self.home) if not f.startswith(music + os.sep)
                  and not os.path.relpath(f, self.home).startswith(".")]
        if strays:
            raise Failure(f"copies outside the user's music folder: {strays}")
        if p.message_box():
            raise Failure("a box after the download: " + p.message_box()[1])

    def step_music_of_sample_device(self):
        p = self.program
        p.open_node("Sample Device", "Media Library", "Music")
        target = os.path.join(self.work, "music-copy")
        rows = self.download_all_tracks(target)
        titles = sorted(r[1] for r in rows)
        self.desktop.shot("sample-device-music")
        copies = wait_for("five copied tracks", lambda: (lambda f: f if len(f) == 5 else None)(
            files_below(target, (".mp3", ".m4a"))), 120)
        wait_for("the progress window to close", lambda: not p.find("push button", "Cancel"), 60)
        sources = files_below(SAMPLE, (".mp3", ".m4a"))
        if sorted(map(sha256, copies)) != sorted(map(sha256, sources)):
            raise Failure(f"the copies differ from the sources: {copies} / {sources}")
        if p.message_box():
            raise Failure("a box after a copy that succeeded: " + p.message_box()[1])
        self.desktop.shot("sample-device-copied")
        log(f"copied {titles}")

    def step_second_copy_in_another_order(self):
        """Two copies of the music into one folder, the second sorted by another column: the file
        a user had at one of the names stays, every recording is there exactly once, and the second
        copy changes nothing but what the user removed in between."""
        p = self.program
        target = os.path.join(self.work, "music-twice")
        sources = {os.path.basename(f): f for f in files_below(SAMPLE, (".mp3", ".m4a"))}
        # The user's own recording at the name the copy gives "Low Hum": another recording.
        foreign = os.path.join(target, "The Sine Waves", "Evening Tones", "Low Hum.mp3")
        os.makedirs(os.path.dirname(foreign))
        shutil.copy(sources["02 High Whistle.mp3"], foreign)
        wanted = sorted(list(map(sha256, sources.values())) + [sha256(foreign)])
        # The copies whose names nobody had: these come whatever the copy makes of the taken name.
        others = {sha256(f) for name, f in sources.items() if name != "01 Low Hum.mp3"}

        def copied():
            files = files_below(target, (".mp3", ".m4a"))
            return files if others <= set(map(sha256, files)) else None

        self.download_all_tracks(target)
        wait_for("the other recordings copied", copied, 120)
        wait_for("the progress window to close", lambda: not p.find("push button", "Cancel"), 60)
        if p.message_box():
            raise Failure("a box after the first copy: " + p.message_box()[1])
        if sha256(foreign) != sha256(sources["02 High Whistle.mp3"]):
            raise Failure("the first copy replaced the user's own file at its name")
        first = files_below(target, (".mp3", ".m4a"))
        if sorted(map(sha256, first)) != wanted:
            raise Failure(f"not every recording exactly once beside the user's own: {first}")
        before = {f: sha256(f) for f in first}
        # The user removes one copy, sorts by title and copies everything again.
        removed = next(f for f in first if f.endswith("Untitled.mp3"))
        os.remove(removed)
        p.click(p.wait("table column header", "Title"))
        self.desktop.shot("sorted-by-title")
        self.download_all_tracks(target)
        wait_for("the removed copy again", lambda: os.path.exists(removed), 120)
        wait_for("the progress window to close", lambda: not p.find("push button", "Cancel"), 60)
        self.desktop.shot("copied-twice")
        if p.message_box():
            raise Failure("a box after the second copy: " + p.message_box()[1])
        after = {f: sha256(f) for f in files_below(target, (".mp3", ".m4a"))}
        if after != before:
            raise Failure(f"the second copy changed the folder: {sorted(before.items())} -> {sorted(after.items())}")
        log(f"copied twice: {sorted(os.path.relpath(f, target) for f in after)}")

    def step_contacts_of_phone(self):
        p = self.program
        p.open_node("Sample Phone", "Contacts")
        self.desktop.key("Right")  # expanding loads the contacts: the first load asks for a backup
        question = wait_for("the backup question", lambda: p.find("push button", "Yes") or p.tree_cell("(All)"), 90)
        if question.getRoleName() == "push button":
            self.desktop.shot("backup-question")
            p.click(question)
        p.open_node("(All)")
        rows = wait_for("six contacts", lambda: (lambda r: r if r and len(r) == 6 else None)(
            p.content_rows(["Last Name", "First Name"])), 180)
        # A card kept by its organisation or nickname alone is listed by it.
        listed = sorted(row[0] for row in rows)
        if "Oma" not in listed or "M\u00fcller & S\u00f6hne; Backwaren" not in listed:
            raise Failure(f"the bakery or Oma is not listed by name: {listed}")
        self.desktop.shot("phone-contacts")
        target = os.path.join(self.work, "contacts")
        p.press("push button", "Export all to VCards")
        p.choose_folder(target)
        cards = wait_for("six vCards", lambda: (lambda f: f if len(f) == 6 else None)(files_below(target, (".vcf",))),
                         60)
        time.sleep(1)
        birthdays = {}
        kinds = {}
        organisations = {}
        for card in cards:
            with open(card, encoding="utf-8") as f:
                parsed = vobject.readOne(f.read())
            name = parsed.fn.value
            if name != os.path.basename(card)[:-len(".vcf")]:
                raise Failure(f"{card} holds the card of {name!r}")
            organisations[name] = parsed.org.value if "org" in parsed.contents else None
            birthdays[name] = parsed.contents["bday"][0].value if "bday" in parsed.contents else None
            kinds[name] = sorted((line.name, line.value, tuple(sorted(line.params.get("TYPE", []))))
                                 for line in parsed.getChildren() if line.name in ("TEL", "EMAIL"))
        log(f"vCards: {birthdays}")
        log(f"kinds: {kinds}")
        # Each number and address keeps what the address book says it is for.
        marta = next((k for n, k in kinds.items() if "Marta" in n), None)
        if marta != [("EMAIL", "marta@quill-bakery.example", ("INTERNET", "WORK")),
                     ("TEL", "+1 555 0100 201", ("CELL", "VOICE"))]:
            raise Failure(f"unexpected kinds in Marta's vCard: {marta}")
        log(f"organisations: {organisations}")
        # The bakery's organisation reads as the phone holds it: one name, its ";" included.
        bakery = "M\u00fcller & S\u00f6hne; Backwaren"
        if organisations.get(bakery) != [bakery] or "Oma" not in organisations:
            raise Failure(f"unexpected cards of the bakery or Oma: {organisations}")
        expected_with = [n for n, b in birthdays.items() if b]
        if len(birthdays) != 6 or len(expected_with) != 1 or "Lena" not in expected_with[0] or \
                birthdays[expected_with[0]].replace("-", "") != "19900412":
            raise Failure(f"unexpected birthdays in the vCards: {birthdays}")
        self.desktop.shot("contacts-exported")
        del rows

    def step_stalled_read(self):
        p = self.program
        p.open_node("Sample Phone", "Media Library", "Music")
        answer = self.peer_command('{"cmd": "hold", "path": "%s"}' % HELD_TRACK)
        if '"ok": true' not in answer:
            raise Failure("the peer did not hold: " + answer)
        target = os.path.join(self.work, "stalled-copy")
        self.download_all_tracks(target)
        if '"held": 1' not in self.peer_command('{"cmd": "wait_held", "timeout": 60}'):
            raise Failure("no read was held")
        self.desktop.shot("stalled-read")
        # The device never answers: the read times out, the transfer says how it went.
        started = time.monotonic()
        text = wait_for("the transfer's outcome box", lambda: (lambda b: b[1] if b else None)(p.message_box()), 120)
        log(f"outcome box after {time.monotonic() - started:.0f} s: {text!r}")
        self.desktop.shot("transfer-summary")
        if "4 items were copied" not in text or "1 item was not" not in text or "Dawn" not in text or \
                "DebugLog.txt" not in text:
            raise Failure("the outcome box does not say how the transfer went: " + text)
        p.answer_box("OK")
        self.peer_command('{"cmd": "release"}')
        if len(files_below(target, (".mp3", ".m4a", ".m4r"))) != 4:
            raise Failure("the stalled copy left other than four tracks: " + str(files_below(target)))
        # The device is usable again without a replug: a second copy succeeds.
        again = os.path.join(self.work, "second-copy")
        self.download_all_tracks(again)
        copies = wait_for("five tracks copied again", lambda: (lambda f: f if len(f) == 5 else None)(
            files_below(again, (".mp3", ".m4a", ".m4r"))), 120)
        wait_for("the progress window to close", lambda: not p.find("push button", "Cancel"), 60)
        time.sleep(1)
        if p.message_box():
            raise Failure("a box after the second copy: " + p.message_box()[1])
        held = os.path.join(self.phone_media, HELD_TRACK.lstrip("/"))
        if sha256(held) not in map(sha256, copies):
            raise Failure("the held track was not copied whole the second time")
        self.desktop.shot("recovered-phone")
        log_text = self.debug_log()
        if "stopped answering; opening it again" not in log_text:
            raise Failure("the log does not show the file service opened again")
        if "Failed to open file reference" in log_text:
            raise Failure("the log shows a file that could not be opened after the stall")

    def step_cancel_stalled_read(self):
        p = self.program
        p.open_node("Sample Phone", "Media Library", "Music")
        self.peer_command('{"cmd": "hold", "path": "%s"}' % HELD_TRACK)
        self.download_all_tracks(os.path.join(self.work, "cancelled-copy"))
        if '"held": 1' not in self.peer_command('{"cmd": "wait_held", "timeout": 60}'):
            raise Failure("no read was held")
        self.desktop.shot("stalled-read-before-cancel")
        p.press("push button", "Cancel")
        started = time.monotonic()
        # The window says it is cancelling for as long as it takes, which is no time at all when
        # the wait ends at once: it is seen, or the window is already gone.
        self.desktop.shot("cancelling-stalled-read")
        wait_for("the progress window to close", lambda: not p.find("push button", "Cancel"), 10)
        log(f"the cancelled transfer ended {time.monotonic() - started:.1f} s after the cancel")
        if "Transfer: " in self.debug_log():
            raise Failure("a cancelled read was logged as a failure")
        time.sleep(0.5)
        if p.message_box():
            raise Failure("a box after a cancelled copy: " + p.message_box()[1])
        self.peer_command('{"cmd": "release"}')

    def step_close_during_held_read(self):
        """Closing the main window while a read is held cancels the copy and ends the program."""
        p = self.program
        p.open_node("Sample Phone", "Media Library", "Music")
        self.peer_command('{"cmd": "hold", "path": "%s"}' % HELD_TRACK)
        target = os.path.join(self.work, "closed-copy")
        self.download_all_tracks(target)
        if '"held": 1' not in self.peer_command('{"cmd": "wait_held", "timeout": 60}'):
            raise Failure("no read was held")
        self.desktop.shot("held-read-before-close")
        failures_before = self.debug_log().count("Transfer: ")
        # The visible window of that name the window manager framed (another of the program's
        # windows may carry the same name without a frame).
        main = self.main_window_framed()
        # As a user closes it: the close button on the main window's title bar, while the transfer
        # window is in front.
        x, y, width, title_bar = client_area(main)
        self.desktop.click_at(x + width - CLOSE_BUTTON_FROM_RIGHT, y - title_bar // 2)
        started = time.monotonic()
        # The close begins the same bounded end as SIGTERM: the held read would end only at its
        # time-out, the program ends within its workers' while (3 s) and a margin.
        try:
            p.process.wait(END_BOUND)
        except subprocess.TimeoutExpired:
            self.desktop.shot("still-running")
            raise Failure("the program did not end after its window was closed during a held read")
        log(f"ended {time.monotonic() - started:.1f} s after the close, exit code {p.process.returncode}")
        if p.process.returncode != 0:
            raise Failure(f"the program ended with exit code {p.process.returncode}")
        if self.temp_folders_of(p.process.pid):
            raise Failure(f"the close left the temporary folder(s) {self.temp_folders_of(p.process.pid)}")
        if "a second termination signal" in self.debug_log():
            raise Failure("the close was logged as a second termination signal")
        self.peer_command('{"cmd": "release"}')
        partial = [f for f in files_below(target) if not f.lower().endswith((".mp3", ".m4a"))]
        leftovers = [os.path.join(r, n) for r, _d, names in os.walk(target) for n in names if n.endswith(".part")]
        if partial or leftovers:
            raise Failure(f"the cancelled copy left partial files: {partial + leftovers}")
        if self.debug_log().count("Transfer: ") != failures_before:
            raise Failure("the cancelled read was logged as a failure")

    def main_window_framed(self):
        """The visible window of the main window's name that the window manager framed (another of
        the program's windows may carry the same name without a frame). Each window is asked on its
        own, so one that goes away while it is asked does not hide the others; a time-out names
        what was visible, for the log."""
        def framed(window):
            try:
                return frame_extents(window) is not None
            except (ValueError, subprocess.SubprocessError):
                return False

        def find():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Lyrabox 8.1$"],
                                   capture_output=True, text=True).stdout.split()
            return next((w for w in found if framed(w)), None)
        try:
            return wait_for("the main window framed", find, 30)
        except Failure:
            raise Failure(f"timed out waiting for the main window framed; visible: {self.desktop.visible_window_names()}")

    def temp_folders_of(self, pid):
        temp = os.environ["TMPDIR"]
        return [n for n in os.listdir(temp) if n.startswith(f"lyrabox-{pid}-")]

    def end_by_signal(self, what, bound, then=()):
        """Sends SIGTERM, then each signal of then once the program marks itself as ending (a
        stopping session sends SIGTERM then SIGHUP: one request, not two); the program must end
        within bound seconds with exit code 0, its temporary folder removed and nothing of its own
        left behind. Answers how long it took."""
        p = self.program
        p.process.send_signal(signal.SIGTERM)
        started = time.monotonic()
        lock = os.path.join(self.profile, "runtime", "LyraboxSingleInstanceApp.lock")
        for more in then:
            wait_for("the program marked as ending",
                     lambda: read_text(lock) == "ending\n" or p.process.poll() is not None, bound)
            if p.process.poll() is None:
                p.process.send_signal(more)
        try:
            p.process.wait(bound)
        except subprocess.TimeoutExpired:
            self.desktop.shot("still-running-after-sigterm")
            raise Failure(f"the program did not end within {bound} s of SIGTERM {what}")
        took = time.monotonic() - started
        log(f"ended {took:.1f} s after SIGTERM {what}, exit code {p.process.returncode}")
        if p.process.returncode != 0:
            raise Failure(f"SIGTERM {what} ended the program with exit code {p.process.returncode}")
        left = self.temp_folders_of(p.process.pid)
        if left:
            raise Failure(f"SIGTERM {what} left the temporary folder(s) {left}")
        if "a second termination signal" in self.debug_log():
            raise Failure(f"SIGTERM {what} followed by {list(then)} was taken for a second request")
        crash_file = os.path.join(self.profile, "data", "ZTL", "Lyrabox", "Logs", "CrashReport.txt.tmp")
        if os.path.exists(crash_file):
            raise Failure(f"SIGTERM {what} left {crash_file}")
        if read_text(lock):
            raise Failure(f"SIGTERM {what} left the lock file saying {read_text(lock)!r}")
        return took

    def step_terminate_during_start_box(self):
        """SIGTERM while the start-up box is up ends the program; no main window comes. The next
        start removes what a killed run left in the temporary folder."""
        # As a run killed with SIGKILL leaves it: its process is gone.
        gone = subprocess.Popen(["true"])
        gone.wait()
        killed_left = os.path.join(os.environ["TMPDIR"], f"lyrabox-{gone.pid}-Ab12Cd")
        os.makedirs(killed_left)
        p = self.program
        p.wait("push button", "OK", 120)
        box, text = p.message_box()
        if "Quicktime" not in text:
            raise Failure("unexpected start-up box: " + text)
        self.desktop.shot("start-up-box-before-sigterm")
        self.end_by_signal("during the start-up box", 10)
        if any(n.startswith("Lyrabox") and "Warning" not in n for n in self.desktop.visible_window_names()):
            raise Failure("the main window came up after SIGTERM during the start-up box")
        if os.path.exists(killed_left):
            raise Failure(f"the start left {killed_left}, which a killed run had left")
        self.start_program()

    def step_terminate_during_held_read(self):
        """SIGTERM while a copy waits on a read the device holds cancels the copy at once and ends
        the program as closing its window does: nothing written after the signal."""
        self.start_program()
        self.step_start()
        p = self.program
        p.open_node("Sample Phone", "Media Library", "Music")
        self.peer_command('{"cmd": "hold", "path": "%s"}' % HELD_TRACK)
        target = os.path.join(self.work, "terminated-copy")
        self.download_all_tracks(target)
        if '"held": 1' not in self.peer_command('{"cmd": "wait_held", "timeout": 60}'):
            raise Failure("no read was held")
        self.desktop.shot("held-read-before-sigterm")
        written = {f: os.path.getsize(f) for f in files_below(target)}
        # Closing the window in this state ends the program in about half a second.
        self.end_by_signal("during a held read", 10, then=(signal.SIGHUP,))
        self.peer_command('{"cmd": "release"}')
        after = {f: os.path.getsize(f) for f in files_below(target)}
        if after != written:
            raise Failure(f"files were written after SIGTERM: {sorted(set(after.items()) - set(written.items()))}")
        leftovers = [os.path.join(r, n) for r, _d, names in os.walk(target) for n in names if n.endswith(".part")]
        if leftovers:
            raise Failure(f"the cancelled copy left partial files: {leftovers}")

    def step_terminate_during_held_playback_download(self):
        """Play on a track whose read the device holds: the "Downloading File" box comes up and
        waits. SIGTERM calls the download off at once and ends the program; the read's result,
        when the device lets it go, is thrown away."""
        self.start_program()
        self.step_start()
        p = self.program
        p.open_node("Sample Phone", "Media Library", "Music")
        rows = wait_for("the phone's tracks", lambda: (lambda r: r if r and any("Dawn" in row[1] for row in r) else None)(
            p.content_rows(["Order", "Title"])), 90)
        title = next(row[1] for row in rows if "Dawn" in row[1])
        self.peer_command('{"cmd": "hold", "path": "%s"}' % HELD_TRACK)
        cell = next(c for c in p.find_all("table cell", title) if extents(c)[0] > extents(p.device_tree())[0] + 50)
        x, y, w, h = extents(cell)
        self.desktop.double_click_at(x + w // 2, y + h // 2)
        if '"held": 1' not in self.peer_command('{"cmd": "wait_held", "timeout": 60}'):
            raise Failure("no read was held")
        wait_for("the download box", lambda: any("Loading Data" in n for n in self.desktop.visible_window_names()), 30)
        self.desktop.shot("held-playback-download-before-sigterm")
        # The held read would end only at its time-out: well before that, the program has ended.
        self.end_by_signal("during a held playback download", 10)
        self.peer_command('{"cmd": "release"}')

    def step_terminate_after_playback(self):
        """Started again, plays a track, then is told to end as a session's logout tells it."""
        self.start_program()
        self.step_start()
        p = self.program
        p.open_node("Sample Device", "Media Library", "Music")
        rows = wait_for("the five tracks", lambda: (lambda r: r if r and len(r) == 5 else None)(
            p.content_rows(["Order", "Title"])), 90)
        first = next(c for c in p.find_all("table cell", rows[0][1]) if extents(c)[0] > extents(p.device_tree())[0] + 50)
        x, y, w, h = extents(first)
        self.desktop.double_click_at(x + w // 2, y + h // 2)
        pid = p.process.pid

        def audio_running():
            try:
                for task in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{task}/comm") as f:
                        if f.read().startswith("SDLAudio"):
                            return True
            except OSError:
                pass
            return False

        wait_for("the track's audio output", audio_running, 60)
        self.desktop.shot("playing")
        p.process.send_signal(signal.SIGTERM)
        try:
            p.process.wait(30)
        except subprocess.TimeoutExpired:
            self.desktop.shot("still-running-after-sigterm")
            raise Failure("the program did not end within 30 s of SIGTERM during playback")
        log(f"ended by SIGTERM with exit code {p.process.returncode}")
        if p.process.returncode != 0:
            raise Failure(f"SIGTERM during playback ended the program with exit code {p.process.returncode}")
        temp = os.environ["TMPDIR"]
        left = [n for n in os.listdir(temp) if n.startswith(f"lyrabox-{pid}-")]
        if left:
            raise Failure(f"SIGTERM left the temporary folder(s) {left} in {temp}")

    def run(self):
        shutil.rmtree(SHOTS, ignore_errors=True)
        os.makedirs(SHOTS)
        self.prepare_profile()
        self.start_phone()
        self.desktop = Desktop(self.work)
        self.start_program()
        for step in (self.step_terminate_during_start_box, self.step_start, self.step_default_folders,
                     self.step_music_of_sample_device, self.step_second_copy_in_another_order,
                     self.step_contacts_of_phone, self.step_cancel_stalled_read,
                     self.step_stalled_read, self.step_close_during_held_read, self.step_terminate_during_held_read,
                     self.step_terminate_during_held_playback_download, self.step_terminate_after_playback):
            log(step.__name__)
            step()

    def finish(self, failed):
        if failed and self.desktop:
            self.desktop.shot("failure")
        if self.program and self.program.process.poll() is None:
            self.program.process.send_signal(signal.SIGTERM)
            try:
                self.program.process.wait(10)
            except subprocess.TimeoutExpired:
                self.program.process.kill()
        if self.peer:
            try:
                self.peer_command("quit")
            except Exception:
                pass
            try:
                self.peer.wait(10)
            except subprocess.TimeoutExpired:
                self.peer.kill()
        if self.desktop:
            self.desktop.close()
        for name in ("lyrabox.log", "phone.log"):
            try:
                shutil.copy(os.path.join(self.work, name), SHOTS)
            except OSError:
                pass
        log_text = self.debug_log()
        if log_text:
            with open(os.path.join(SHOTS, "DebugLog.txt"), "w") as f:
                f.write(log_text)
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    run = Run()
    failed = True
    try:
        run.run()
        failed = False
    except Exception:
        traceback.print_exc()
    finally:
        run.finish(failed)
    print("screenshots and logs in " + SHOTS)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
