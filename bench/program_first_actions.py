#!/usr/bin/python3
"""The first actions a user takes, timed in the built program itself.

    dbus-run-session -- /usr/bin/python3 bench/program_first_actions.py <build folder> \
        [--tracks N] [--work FOLDER] [--program LYRABOX] [--part music|phone|both] \
        [--contacts N] [--messages N] [--photos N]

Starts Xvfb, openbox and the accessibility bus (as the end-to-end test does, whose desktop and
widget finding this reuses; LY_E2E_DISPLAY names the display to take), and the built lyrabox with
a profile of its own listing one simulated device of N tracks (default 100,000) that
bench_program_first_actions writes. Each step is one input event sent as a user makes it (a
click, the Right key, the letter "l" typed into the search box) on a fresh process, timed from
the moment the event has been sent (xdotool has returned) until the program's accessibility tree
shows its result; the tree is asked every 2 to 10 ms (every 500 ms during the load, whose end the
program's log gives to the millisecond), which bounds the error of each row. The accessibility
bridge is on, as for a user with a screen reader: the rows after a load are an upper bound of
what a user without one waits for. The start is timed
from the process's start to the main window, less the time the start-up box waits for its
answer (answered as soon as it shows).

Beside each row, the same work without the program's windows: the Qt hello window's start
(ly_bench_hello_window), and the loader and the lists with a null progress, each in a process of
its own (bench_program_first_actions loads). The ratio shows at once what the windows add: the
progress window never holds the load up (its calls store the latest values and return, the window
follows at its own pace); in the run below the load's row stands near its null-progress figure.
Measured on the shared 8-core machine, load average 35-36 (other builds running), 100,000 tracks,
one run (program ms, own ms, ratio): start to the main window 196, 134 (hello window), 1.46;
expanding the device 149; expanding Media Library, the load, 674 against the loader's 777 with a
null progress, 0.87 (the log's end of the load 527); Music to the list shown 16.3; the first click
on Title 1.1 against the list's own first sort 16.6; the first "l" (92,373 rows) 363 against the
list's own first filter 248. Under such load the figures of one row vary between runs: compare
the rows of one run.

The phone part starts the program afresh, without the simulated device, with a phone served
through the test suite's fake device peer (bench_program_first_actions phone): by default 50,000
contacts, 500,000 messages of varied texts and 20,000 camera photos, distinct JPEG files. Its
rows: expanding Contacts (the backup the first load asks for, answered Yes at once, and the load;
the box's wait is not counted), "(All)" to the list shown, the first "l" typed into the search
box, expanding Messaging (its load) and Chats to the conversations shown, expanding Photos (its
load), and Camera Roll to its list and to its first screen (every cell in view showing its
picture, seen in the screen's pixels: a placeholder is grey, the photos are coloured). Beside
them the loaders with a null progress over the databases the backup was made of
(bench_program_first_actions phone-loads); the backup's own transfer has no such figure, so the
Contacts row is an upper bound of the load's part. Measured on the shared 8-core machine, load
average 4 before and 10 after (other builds running), the full sizes, one run (program ms, own
ms): expanding Contacts 2,266 against the loader's 754; "(All)" to its 50,000 rows 54; the first
"l" (30,298 rows) 37.7 from before the key's sending, of which xdotool's run 25.7, against the
list's own first filter 83.3 (the first of a fresh process, right after the load); expanding
Messaging 2,729 against 697; Chats to the conversations 170; expanding Photos 4,644 against the
photo library's read 26.5 (the program also fetches the library and lists the camera folder
through the peer's file service); Camera Roll to its 20,000 items 129, to its first screen of 30
pictures 1,322.

Beside the phone's rows, what they are made of: the Contacts row's backup by the times the
program's log gives its first and last lines, and the processor time the peer's own process used
during the Contacts and Photos rows (the latter with the file informations it answered, asked
by the folder walk only for names that are no picture or clip); the first screen's row ends with
the bench's own questions, the places of the cells asked one by one through the accessibility
bridge and the screenshot that saw the pictures drawn, both given below it. Once the gallery has
stopped copying, the files it opened on the phone for Camera Roll, then for All Photos shown
after it, with their bytes, and what the program's temporary folder holds then (20,000 photos,
load average 31: Camera Roll 144 files, 0.9 MB, All Photos none more; the Photos row 256 ms with
7 file informations). The
camera folder's walk alone is the device library's walk through the same peer, in a process of
its own (bench_program_first_actions phone-loads with the peer's address): the Photos row less
that walk is what the program adds to it.

Not run by CI or scripts/test.sh: it takes minutes and wants an idle machine (the table says the
load average before and after). Build what it runs with
`cmake --build build --target bench_program_first_actions`.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

import lyrabox_e2e as e2e  # noqa: E402  (the desktop and the widget finding of the end-to-end test)

DEVICE_NAME = "Big Device"
DEVICE_ID = "{8C4B2A10-5D3E-4F6A-9B7C-1D2E3F4A5B6C}"
PHONE_NAME = "Big Phone"


def now():
    return time.monotonic()


def poll(what, condition, timeout, interval=0.01):
    """Asks the condition every interval until it holds; answers (result, the time it held)."""
    deadline = now() + timeout
    while True:
        try:
            result = condition()
        except Exception:
            result = None
        if result:
            return result, now()
        if now() > deadline:
            raise e2e.Failure(f"timed out waiting for {what}")
        time.sleep(interval)


def helper(build):
    return os.path.join(build, "bench", "bench_program_first_actions")


def loader_figures(build, device, runs, command="loads", environment=None):
    out = subprocess.run([helper(build), command, device, str(runs)], check=True, capture_output=True, text=True,
                         env=environment)
    return {name: float(value) for name, value in (line.split() for line in out.stdout.splitlines())}


def hello_seconds(build, runs=5):
    """The Qt hello window: from its start to its window on the screen (median of runs)."""
    times = []
    for _ in range(runs):
        start = now()
        process = subprocess.Popen([os.path.join(build, "bench", "ly_bench_hello_window")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, shown = poll("the hello window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)], capture_output=True).returncode == 0, 120)
        times.append(shown - start)
        process.kill()
        process.wait()
    return sorted(times)[len(times) // 2]


class Profile:
    """A profile of the program's own, as scripts/run.sh makes it, listing the big device."""

    def __init__(self, build, work, device):
        self.root = os.path.join(work, "profile")
        shutil.rmtree(self.root, ignore_errors=True)
        for sub in ("data/ZTL/Lyrabox", "config", "registry", "runtime", "events", "tmp", "home"):
            os.makedirs(os.path.join(self.root, sub), mode=0o700)
        self.environment = dict(os.environ, XDG_DATA_HOME=os.path.join(self.root, "data"),
                                XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                                LY_REGISTRY_ROOT=os.path.join(self.root, "registry"),
                                LY_RUNTIME_DIR=os.path.join(self.root, "runtime"),
                                XDG_RUNTIME_DIR=os.path.join(self.root, "runtime"),
                                LY_GLOBAL_EVENT_DIR=os.path.join(self.root, "events"),
                                TMPDIR=os.path.join(self.root, "tmp"), HOME=os.path.join(self.root, "home"),
                                SDL_AUDIODRIVER="dummy", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.environment.pop("QT_QPA_PLATFORM", None)
        self.environment.pop("USBMUXD_SOCKET_ADDRESS", None)
        subprocess.run([os.path.join(build, "app", "ly_install_settings"),
                        os.path.join(SOURCE, "scripts", "machine-settings.txt")],
                       check=True, env=self.environment, stdout=subprocess.DEVNULL)
        escape = lambda text: text.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")  # noqa: E731
        with open(os.path.join(self.root, "data", "ZTL", "Lyrabox", "WinFSMockiPods.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<WinFSMockiPods>\n'
                    f'  <WinFSMockiPod id="{DEVICE_ID}" name="{DEVICE_NAME}">\n'
                    f'    <MusicDatabase path="{escape(device)}/MusicDatabase.xml" '
                    f'contentRootPath="{escape(device)}"/>\n  </WinFSMockiPod>\n</WinFSMockiPods>\n')


def empty_profile(build, work):
    """A profile without the simulated device, for the phone part."""
    profile = Profile(build, work, "")
    with open(os.path.join(profile.root, "data", "ZTL", "Lyrabox", "WinFSMockiPods.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<WinFSMockiPods>\n</WinFSMockiPods>\n')
    return profile


class LogReader:
    """The program's log lines from its standard output, each with the time it arrived."""

    def __init__(self, stream):
        self.lines = []
        self.thread = threading.Thread(target=self.read, args=(stream,), daemon=True)
        self.thread.start()

    def read(self, stream):
        for raw in stream:
            self.lines.append((now(), raw.decode("utf-8", errors="replace").rstrip()))

    def first(self, text, after=0.0):
        return next((t for t, line in list(self.lines) if t >= after and text in line), None)


def showing_of_role(program, wanted):
    """The program's showing nodes of a role, found without walking into any list: each row of a
    list of 100,000 is a node, and a walk through them would time the walk."""
    found = []

    def visit(node, depth):
        if depth > 40:
            return
        try:
            role = node.getRoleName()
            if depth > 0 and not node.getState().contains(e2e.pyatspi.STATE_SHOWING):
                return
        except Exception:
            return
        if role == wanted:
            found.append(node)
        if role in ("tree", "table", "list", "tree table"):
            return
        for child in e2e.children(node):
            visit(child, depth + 1)

    root = program.application()
    if root is not None:
        visit(root, 0)
    return found


def first_children(node, count):
    """The first children of a node, asked one by one (a list's children are its cells)."""
    found = []
    for i in range(min(count, node.childCount)):
        child = node.getChildAtIndex(i)
        if child is not None:
            found.append(child)
    return found


def content_list(program, tree_x):
    """The content list: the tree right of the device tree that shows a Title column."""
    for tree in showing_of_role(program, "tree"):
        if e2e.extents(tree)[0] <= tree_x + 50:
            continue
        headers = [c for c in first_children(tree, 20) if c.getRoleName() == "table column header"]
        if any(h.name == "Title" for h in headers):
            return tree, headers
    return None


def select_node(program, name):
    """Clicks the tree's node once it shows and waits until it is selected."""
    cell, _ = poll(f"the node {name}", lambda: program.tree_cell(name), 120, 0.05)
    program.click(cell)
    poll(f"the node {name} selected", lambda: program.tree_cell(name).getState().contains(
        e2e.pyatspi.STATE_SELECTED), 30, 0.05)


def expand(program, desktop, name, child, timeout, interval):
    """Selects the tree's node and expands it with the Right key, as a user does; answers the time
    from the key to the child node showing. The key goes again when the node was not selected yet
    (a busy machine), timed from the last one."""
    while True:
        select_node(program, name)
        desktop.key("Right")
        step = now()
        try:
            _, shown = poll(f"the node {child}", lambda: program.tree_cell(child), 20, 0.01)
            return shown - step, step
        except e2e.Failure:
            if program.tree_cell(name) is None or program.find("push button", "Cancel"):
                # Expanded and loading: the load's own wait.
                _, shown = poll(f"the node {child}", lambda: program.tree_cell(child) and not program.find(
                    "push button", "Cancel"), timeout, interval)
                return shown - step, step


def rows_of(tree):
    return tree.queryTable().nRows


def first_title(tree, headers):
    column = next(i for i, h in enumerate(headers) if h.name == "Title")
    return tree.queryTable().getAccessibleAt(0, column).name


def start_program(build, arguments, desktop, profile, rows, own=None):
    """Starts the program, answers the start-up box at once (its wait is not the program's) and
    waits for the main window; adds the start's row, beside own, when rows is given. A box the
    start-up shows later (none is expected) is answered. Answers (process, log, program)."""
    program_path = arguments.program or os.path.join(build, "app", "lyrabox")
    start = now()
    process = subprocess.Popen([program_path], env=profile.environment, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    try:
        log = LogReader(process.stdout)
        p = e2e.Program(desktop, process)
        box, box_shown = poll("the start-up box", p.message_box, 120)
        p.click(p.find("push button", "OK", box[0]))
        answered = now()
        _, main_shown = poll("the main window", lambda: any(
            n.startswith("Lyrabox") and "Warning" not in n for n in desktop.visible_window_names()), 60)
        if rows is not None:
            rows.append(("start to the main window", (box_shown - start) + (main_shown - answered), own))
        time.sleep(2)
        if p.message_box():
            p.answer_box()
    except BaseException:
        # The caller has no process to stop yet.
        stop_program(process)
        raise
    return process, log, p


def stop_program(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()


def question_button(program, button):
    """The button of a box the program shows (boxes are top-level: no walk through the lists)."""
    for window in program.windows("alert", "dialog"):
        found = program.find("push button", button, window)
        if found:
            return found
    return None


def expand_answering(program, desktop, name, child, timeout):
    """Expands the node with the Right key; a backup question on the way is answered Yes as soon as
    it shows. Answers the time from the key to the child node, less the question's wait."""
    select_node(program, name)
    desktop.key("Right")
    step = now()
    waited = 0.0
    deadline = step + timeout
    while True:
        if program.tree_cell(child):
            return now() - step - waited
        yes = question_button(program, "Yes")
        if yes:
            shown = now()
            program.click(yes)
            poll("the question to close", lambda: question_button(program, "Yes") is None, 30, 0.01)
            waited += now() - shown
        if now() > deadline:
            raise e2e.Failure(f"timed out waiting for the node {child}")
        time.sleep(0.05 if now() - step < 5 else 0.5)


def list_right_of(program, tree_x, role, condition):
    for node in showing_of_role(program, role):
        if e2e.extents(node)[0] > tree_x + 50 and condition(node):
            return node
    return None


def screen_region(x, y, width, height):
    """The screen's pixels in the rectangle: (width, rows of RGB bytes)."""
    data = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8",
                           "ppm:-"], check=True, capture_output=True).stdout
    fields = []
    at = 0
    while len(fields) < 4:  # P6, width, height, maximum; comments are not written
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    pixels = data[at + 1:]
    width = int(fields[1])
    return width, [pixels[r * width * 3:(r + 1) * width * 3] for r in range(int(fields[2]))]


def drawn(region, x, y):
    """Whether a picture is drawn around the point: a placeholder is grey, the photos are coloured."""
    width, rows = region
    for row in rows[max(0, y - 3):y + 4]:
        for column in range(max(0, x - 3), min(width, x + 4)):
            r, g, b = row[column * 3:column * 3 + 3]
            if max(r, g, b) - min(r, g, b) > 40:
                return True
    return False


def first_screen_cells(listing):
    """The centres of the gallery's cells inside its visible area."""
    lx, ly, lw, lh = e2e.extents(listing)
    centres = []
    for cell in first_children(listing, 200):
        x, y, w, h = e2e.extents(cell)
        if w > 0 and h > 0 and x >= lx and y >= ly and x + w <= lx + lw and y + h <= ly + lh:
            centres.append((x + w // 2 - lx, y + h // 2 - ly))
    return centres


class PeerWatch:
    """The fake peer's side of a row: the processor time its process used and the requests it
    answered, asked through bench_program_first_actions, which passes the command on."""

    def __init__(self, helper_process):
        self.helper = helper_process

    def pid(self):
        with open(f"/proc/{self.helper.pid}/task/{self.helper.pid}/children") as f:
            return int(f.read().split()[0])

    def seconds(self):
        """Processor time of the peer's process so far, its ended threads included."""
        with open(f"/proc/{self.pid()}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def requests(self):
        self.helper.stdin.write('{"cmd": "requests"}\n')
        self.helper.stdin.flush()
        return json.loads(self.helper.stdout.readline()).get("requests", [])


def copies_row(what, watch, since, phone, profile, quiet=5, timeout=300):
    """A row naming the files the program opened on the phone since the request numbered since,
    their bytes, and the files and bytes of the program's temporary folder, once no file has
    been opened for quiet seconds."""
    start, last_count, last_change = now(), -1, now()
    while now() - last_change < quiet and now() - start < timeout:
        count = sum(1 for r in watch.requests()[since:] if r.get("afc") == "FileOpen")
        if count != last_count:
            last_count, last_change = count, now()
        time.sleep(0.5)
    opened = [r["Path"] for r in watch.requests()[since:] if r.get("afc") == "FileOpen" and "/DCIM/" in r["Path"]]
    media = os.path.join(phone, "media")
    copied = sum(os.path.getsize(media + path) for path in opened if os.path.exists(media + path))
    files = held = 0
    for folder, _, names in os.walk(os.path.join(profile.root, "tmp")):
        for name in names:
            try:
                held += os.path.getsize(os.path.join(folder, name))
                files += 1
            except OSError:
                pass
    return (f"  {what}: {len(opened)} files copied, {copied / 1e6:.1f} MB; temporary folder "
            f"{files} files, {held / 1e6:.1f} MB", None, None)


LOG_TIME = re.compile(r"^\[\d{4}-\d\d-\d\d (\d\d):(\d\d):(\d\d):(\d{3})\]")


def logged_span(log, first, last, after):
    """Seconds between two lines of the program's log, by the times the log gives them."""
    times = []
    for text in (first, last):
        line = next((line for t, line in list(log.lines) if t >= after and text in line), None)
        match = LOG_TIME.match(line or "")
        if not match:
            return None
        h, m, s, ms = (int(g) for g in match.groups())
        times.append(h * 3600 + m * 60 + s + ms / 1000)
    return (times[1] - times[0]) % 86400


def phone_rows(build, arguments, work, desktop):
    """The phone's first actions in a fresh program; answers its rows."""
    phone = os.path.join(work, f"phone-{arguments.contacts}-{arguments.messages}-{arguments.photos}")
    peer = subprocess.Popen([helper(build), "phone", phone, str(arguments.contacts), str(arguments.messages),
                             str(arguments.photos)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    process = None
    rows = []
    try:
        socket = peer.stdout.readline().strip()
        if not socket.startswith("UNIX:"):
            raise e2e.Failure("the phone did not start")
        # With the peer's address: the camera folder's walk through it, by the device library alone.
        own = loader_figures(build, phone, arguments.runs, "phone-loads",
                             dict(os.environ, USBMUXD_SOCKET_ADDRESS=socket))
        watch = PeerWatch(peer)
        profile = empty_profile(build, work)
        profile.environment["USBMUXD_SOCKET_ADDRESS"] = socket
        process, log, p = start_program(build, arguments, desktop, profile, None)
        poll("the phone", lambda: p.tree_cell(PHONE_NAME), 120, 0.1)
        seconds, _ = expand(p, desktop, PHONE_NAME, "Contacts", 60, 0.01)
        rows.append(("expanding the phone to its nodes", seconds, None))
        tree_x = e2e.extents(p.device_tree())[0]

        # Contacts: the backup and the load, then the group "(All)" to its list.
        peer_before, step = watch.seconds(), now()
        seconds = expand_answering(p, desktop, "Contacts", "(All)", 7200)
        rows.append(("expanding Contacts (backup and load)", seconds, own["contacts_load"]))
        backup = logged_span(log, "Ready to begin sync lock process", "Completing backup process", step)
        if backup is not None:
            rows.append(("  of which the backup, in the program's log", backup, None))
        rows.append(("  the peer's processor time meanwhile", watch.seconds() - peer_before, None))
        p.click(p.tree_cell("(All)"))
        step = now()
        tree, shown = poll("the contacts list", lambda: list_right_of(p, tree_x, "tree", lambda t: any(
            h.name == "Last Name" for h in first_children(t, 20)) and rows_of(t) == own["contacts"]), 600)
        rows.append((f"Contacts to the list shown ({int(own['contacts'])} rows)", shown - step, None))

        # The first search keystroke in Contacts.
        time.sleep(1)
        search = next(t for t in showing_of_role(p, "text") if e2e.extents(t)[1] < e2e.extents(tree)[1])
        p.click(search)
        time.sleep(0.5)
        # Timed from before the key is sent: a filter done while xdotool was still returning would
        # otherwise count as nothing. The row is then an upper bound by xdotool's own run.
        sent = now()
        subprocess.run(["xdotool", "key", "l"], check=True)
        returned = now()
        _, shown = poll("the filtered contacts", lambda: rows_of(tree) == own["contacts_filter_l_rows"], 120, 0.002)
        rows.append((f"first search keystroke \"l\" in Contacts ({rows_of(tree)} rows)", shown - sent,
                     own["contacts_filter_l"]))
        rows.append(("  of which xdotool's run, the key's sending", returned - sent, None))

        # Messaging: its load, then Chats to the conversations shown.
        seconds = expand_answering(p, desktop, "Messaging", "Chats", 7200)
        rows.append(("expanding Messaging (load)", seconds, own["messages_load"]))
        p.click(p.tree_cell("Chats"))
        step = now()
        _, shown = poll("the conversations", lambda: list_right_of(
            p, tree_x, "combo box", lambda c: bool(c.name)), 600)
        rows.append(("Messaging: Chats to the conversations shown", shown - step, None))

        # Photos: its load, then the camera roll's first screen.
        asked, peer_before = len(watch.requests()), watch.seconds()
        seconds = expand_answering(p, desktop, "Photos", "Albums", 3600)
        rows.append(("expanding Photos (load)", seconds, own["photos_read"]))
        peer_seconds = watch.seconds() - peer_before
        kinds = {}
        for request in watch.requests()[asked:]:
            kinds[request.get("afc", "other")] = kinds.get(request.get("afc", "other"), 0) + 1
        # Of the requests, the file informations: for the camera folder's names that are no
        # picture or clip.
        rows.append((f"  peer's processor time ({kinds.get('GetFileInfo', 0)} file informations)", peer_seconds,
                     None))
        rows.append((f"  the camera folder's walk alone ({int(own['camera_files'])} files)", None,
                     own["camera_walk"]))
        seconds, _ = expand(p, desktop, "Albums", "Camera Roll", 600, 0.05)
        p.click(p.tree_cell("Camera Roll"))
        step = now()
        listing, shown = poll("the camera roll", lambda: list_right_of(
            p, tree_x, "list", lambda l: l.childCount >= arguments.photos), 600, 0.005)
        rows.append((f"Photos: Camera Roll to its list ({arguments.photos} items)", shown - step, None))
        # Its first screen: every cell in view shows its picture, read from the phone and decoded.
        asking = now()
        cells = poll("the gallery's cells", lambda: first_screen_cells(listing), 60, 0.005)[0]
        cells_seconds = now() - asking
        lx, ly, lw, lh = e2e.extents(listing)
        last_look = [0.0]

        def all_drawn():
            looked = now()
            region = screen_region(lx, ly, lw, lh)
            last_look[0] = now() - looked
            return all(drawn(region, x, y) for x, y in cells)

        _, shown = poll("the first screen's pictures", all_drawn, 600, 0.005)
        rows.append((f"Photos: Camera Roll to its first screen ({len(cells)} shown)", shown - step,
                     None))
        # The row ends with the bench's own questions: the cells' places, asked one by one, and
        # the screenshot that saw them drawn.
        rows.append(("  of which the bench asking the cells' places", cells_seconds, None))
        rows.append(("  and its screenshot that saw them drawn", last_look[0], None))
        # What the gallery copies from the phone for it, once it has stopped copying, and what
        # the temporary folder holds then.
        rows.append(copies_row("Camera Roll shown", watch, asked, phone, profile))
        opened = len(watch.requests())
        # All Photos lists the same files: what it copies on top of the camera roll's.
        p.click(p.tree_cell("All Photos"))
        poll("All Photos", lambda: list_right_of(p, tree_x, "list", lambda l: l.childCount >= arguments.photos),
             600, 0.05)
        rows.append(copies_row("then All Photos shown", watch, opened, phone, profile))
    finally:
        stop_program(process)
        if peer.poll() is None:
            peer.stdin.write("quit\n")
            peer.stdin.flush()
            try:
                peer.wait(30)
            except subprocess.TimeoutExpired:
                peer.kill()
    return rows


def music_rows(build, arguments, work, desktop):
    """The simulated device's first actions in a fresh program; answers its rows."""
    device = os.path.join(work, f"device-{arguments.tracks}")
    if not os.path.exists(os.path.join(device, "MusicDatabase.xml")):
        subprocess.run([helper(build), "device", device, str(arguments.tracks)], check=True)
    own = loader_figures(build, device, arguments.runs)
    process = None
    rows = []
    try:
        own_start = hello_seconds(build)
        profile = Profile(build, work, device)
        process, log, p = start_program(build, arguments, desktop, profile, rows, own_start)

        # The device expanded to its nodes.
        seconds, _ = expand(p, desktop, DEVICE_NAME, "Media Library", 60, 0.01)
        rows.append(("expanding the device to its nodes", seconds, None))

        # The media library expanded: the music load, to its nodes. Asked rarely while it loads:
        # every question is work for the loading program; the log's line is exact.
        seconds, step = expand(p, desktop, "Media Library", "Music", 3600, 0.5)
        loaded = log.first("Filling master playlist", step)
        rows.append(("expanding Media Library (the load) to its nodes", seconds, own["music_load"]))
        if loaded:
            rows.append(("  the load's end in the program's log", loaded - step, own["music_load"]))

        # Music to the list shown.
        tree_x = e2e.extents(p.device_tree())[0]
        cell = p.tree_cell("Music")
        p.click(cell)
        step = now()
        (tree, headers), shown = poll("the music list", lambda: (lambda found: found if found and rows_of(
            found[0]) == own["tracks"] else None)(content_list(p, tree_x)), 600)
        rows.append(("Music to the list shown", shown - step, None))

        # The first click on the Title header.
        time.sleep(1)
        before = first_title(tree, headers)
        title = next(h for h in headers if h.name == "Title")
        p.click(title)
        step = now()
        # A row read while the view changes may be empty: the first title of the new order counts.
        _, shown = poll("the sorted list", lambda: first_title(tree, headers) not in ("", before), 120, 0.002)
        rows.append(("first click on the Title header", shown - step, own["title_sort"]))

        # The first search keystroke: "l" typed into the search box.
        time.sleep(1)
        search = next(t for t in showing_of_role(p, "text") if e2e.extents(t)[1] < e2e.extents(tree)[1])
        p.click(search)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "l"], check=True)
        step = now()
        _, shown = poll("the filtered list", lambda: rows_of(tree) == own["filter_l_rows"], 120, 0.002)
        rows.append((f"first search keystroke \"l\" ({rows_of(tree)} rows)", shown - step, own["filter_l"]))
    finally:
        stop_program(process)
    return rows


def run(arguments):
    build = os.path.abspath(arguments.build)
    work = os.path.abspath(arguments.work or tempfile.mkdtemp(prefix="lyrabox-program-bench-"))
    load_before = os.getloadavg()[0]
    desktop = e2e.Desktop(work)
    rows = []
    loads = []
    try:
        if arguments.part in ("music", "both"):
            rows += music_rows(build, arguments, work, desktop)
            loads.append(os.getloadavg()[0])
        if arguments.part in ("phone", "both"):
            rows += phone_rows(build, arguments, work, desktop)
            loads.append(os.getloadavg()[0])
    finally:
        desktop.close()
        if not arguments.work:
            shutil.rmtree(work, ignore_errors=True)

    load_after = os.getloadavg()[0]
    sizes = []
    if arguments.part in ("music", "both"):
        sizes.append(f"{arguments.tracks} tracks")
    if arguments.part in ("phone", "both"):
        sizes.append(f"a phone of {arguments.contacts} contacts, {arguments.messages} messages, "
                     f"{arguments.photos} photos")
    print(f"\n{'; '.join(sizes)}; load average {load_before:.1f} before, "
          f"{', '.join(f'{load:.1f}' for load in loads)} after each part, {load_after:.1f} at the end "
          f"({os.cpu_count()} processors)")
    print(f"{'first action':52} {'program ms':>11} {'own ms':>9} {'ratio':>7}")
    for name, program_seconds, own_seconds in rows:
        program_text = f"{program_seconds * 1000:11.1f}" if program_seconds is not None else f"{'-':>11}"
        own_text = f"{own_seconds * 1000:9.1f}" if own_seconds else f"{'-':>9}"
        ratio = f"{program_seconds / own_seconds:7.2f}" if own_seconds and program_seconds is not None else f"{'-':>7}"
        print(f"{name:52} {program_text} {own_text} {ratio}")
    print("own: the Qt hello window's start; the loader and the list with a null progress, no window")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--tracks", type=int, default=100000)
    parser.add_argument("--work", help="keeps the generated device there for later runs")
    parser.add_argument("--program", help="another built lyrabox")
    parser.add_argument("--runs", type=int, default=3, help="processes for each null-progress figure")
    parser.add_argument("--part", choices=("music", "phone", "both"), default="both")
    parser.add_argument("--contacts", type=int, default=50000)
    parser.add_argument("--messages", type=int, default=500000)
    parser.add_argument("--photos", type=int, default=20000)
    run(parser.parse_args())
    return 0


if __name__ == "__main__":
    sys.exit(main())
