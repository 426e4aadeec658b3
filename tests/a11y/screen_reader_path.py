#!/usr/bin/python3
"""A screen reader's path through the client: sign in and connect through the accessibility bus
alone (AT-SPI), finding every control by its role and name.

Usage: scripts/with-keyring /usr/bin/python3 screen_reader_path.py BUILD_DIR
Exits 77 (skipped) when the accessibility tools are not installed.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_session import AT_SPI_BUS_LAUNCHER, Failure, Session, wait_for  # noqa: E402

SKIP = 77
EMAIL = "alex@example.com"
PASSWORD = "norvane-demo"  # the demo account's (tools/dev-account-service/README.md)
WRONG_PASSWORD = "not-the-password"
CONNECT_REFUSAL = "Connecting is disabled in this demo mode"


def main():
    build_dir = os.path.abspath(sys.argv[1])
    try:
        import gi  # noqa: F401
        import pyatspi  # noqa: F401
    except ImportError as missing:
        print(f"skipped: {missing} (python3-pyatspi)")
        return SKIP
    if not os.access(AT_SPI_BUS_LAUNCHER, os.X_OK) or not shutil_which("Xvfb"):
        print("skipped: at-spi2-core or Xvfb is not installed")
        return SKIP
    with Session(build_dir, os.environ.get("NORVANE_TEST_OUTPUT_DIR")) as session:
        ScreenReaderPath(session).run()
    print("signed in and connected through AT-SPI alone")
    return 0


def shutil_which(program):
    import shutil
    return shutil.which(program)


class ScreenReaderPath:
    def __init__(self, session):
        self.session = session
        self.heard = []  # every event the client sent: (type, its text if it carried one)

    def run(self):
        # pyatspi finds the accessibility bus through the session bus when it is imported.
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        pyatspi.Registry.registerEventListener(self.on_event, "object:")

        pid = self.session.start_client()
        desktop = pyatspi.Registry.getDesktop(0)
        self.app = self.wait(lambda: next((a for a in desktop if a and a.get_process_id() == pid),
                                          None), "the client on the accessibility bus")
        self.sign_in()
        self.read_dashboard()
        self.connect()
        self.expect_password_never_heard()

    # --- steps ---------------------------------------------------------------------------------

    def sign_in(self):
        r = self.pyatspi
        email = self.find(r.ROLE_TEXT, "Email")
        password = self.find(r.ROLE_PASSWORD_TEXT, "Password")
        login = self.find(r.ROLE_PUSH_BUTTON, "Login")
        self.find(r.ROLE_HEADING, "Norvane VPN")

        email.queryEditableText().setTextContents(EMAIL)
        password.queryEditableText().setTextContents(WRONG_PASSWORD)
        self.wait(lambda: email.queryText().getText(0, -1) == EMAIL, "the typed e-mail address")
        self.expect_hidden(password, WRONG_PASSWORD)

        # A refused sign-in is an alert.
        self.press(login)
        self.find(r.ROLE_ALERT, "Invalid email or password")

        password.queryEditableText().setTextContents(PASSWORD)
        self.expect_hidden(password, PASSWORD)
        self.press(login)

    def read_dashboard(self):
        r = self.pyatspi
        status = self.find(r.ROLE_PANEL, lambda name: name.startswith("Not Protected"))
        heading = self.find(r.ROLE_HEADING, "Not Protected", within=status)
        self.check("vpnstage" not in status.name.lower(),
                   f"the status card names its state in words: {status.name!r}")
        self.find(r.ROLE_LABEL, "Tunnel disconnected", within=status)
        print(f"status card: {status.name!r}, heading {heading.name!r}")

        # Three products of the same kind read apart: their names carry server and expiry.
        vpn_cards = self.wait(lambda: self.find_all(
            r.ROLE_PANEL, lambda name: name.startswith("VPN, Active, ")), "the VPN cards")
        names = [card.name for card in vpn_cards]
        self.check(len(names) >= 2 and len(set(names)) == len(names),
                   f"the product cards read apart: {names}")

        self.card = self.find(r.ROLE_PANEL, lambda name: name.startswith("VPN, ") and
                              "United Kingdom (London)" in name)
        title = self.find(r.ROLE_HEADING, "VPN", within=self.card)
        badge = self.find(r.ROLE_LABEL, "Active", within=self.card)
        expiry = self.find(r.ROLE_LABEL, lambda name: name.startswith("Expires: "),
                           within=self.card)
        self.check(expiry.name == "Expires: 2027-03-01T00:00:00Z", f"expiry {expiry.name!r}")
        print(f"product: title {title.name!r}, badge {badge.name!r}, {expiry.name!r}")

    def connect(self):
        r = self.pyatspi
        button = self.find(r.ROLE_PUSH_BUTTON, lambda name: name.startswith("Connect: VPN, "),
                           within=self.card)
        self.press(button)
        # The refusal of this demo mode, told as the dashboard tells a failed connect.
        message = self.find(r.ROLE_ALERT, lambda name: CONNECT_REFUSAL in name)
        print(f"after Connect: {message.name!r}")

    # --- checks --------------------------------------------------------------------------------

    def expect_hidden(self, field, secret):
        """The field hands out one mask character per character, never the text."""
        shown = self.wait(lambda: field.queryText().getText(0, -1) if
                          field.queryText().characterCount == len(secret) else None,
                          "the typed password's length")
        self.check(shown == "•" * len(secret), f"the password field hands out {shown!r}")

    def expect_password_never_heard(self):
        """No event on the bus (text changes, name changes, ...) carried the password."""
        self.check(any(kind.startswith("object:state-changed:focused") for kind, _ in self.heard),
                   "no event of the client was heard at all")
        for secret in (PASSWORD, WRONG_PASSWORD):
            carriers = [kind for kind, text in self.heard if text and secret in text]
            self.check(not carriers, f"events carried the password: {carriers}")

    def on_event(self, event):
        self.heard.append((event.type, event.any_data if isinstance(event.any_data, str) else
                           None))

    def check(self, condition, what):
        if not condition:
            raise Failure(what)

    # --- finding by role and name --------------------------------------------------------------

    def find_all(self, role, name, within=None):
        """Every shown node below `within` (the client) with `role` and `name` (a text, or a test
        of the name)."""
        matches = name if callable(name) else (lambda text: text == name)
        showing = self.pyatspi.STATE_SHOWING
        return self.pyatspi.findAllDescendants(
            within or self.app, lambda node: node.getRole() == role and matches(node.name) and
            node.getState().contains(showing))

    def find(self, role, name, within=None):
        found = self.wait(lambda: self.find_all(role, name, within), f"a {role} named {name}")
        return found[0]

    def press(self, node):
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        self.check("Press" in names, f"{node.name!r} offers no Press action: {names}")
        self.check(action.doAction(names.index("Press")), f"Press on {node.name!r} failed")

    def wait(self, condition, what):
        return wait_for(condition, what, pump=self.pump)

    def pump(self):
        while self.context.iteration(False):
            pass


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
