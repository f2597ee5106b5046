"""Real tray panels for the desktop tests: XFCE's xfce4-panel (its status tray plugin) and LXQt's
lxqt-panel (its status notifier plugin), each with a bar along the bottom of the screen, under
openbox, in a home of their own. Every process started here is ended by stop()."""
import os
import shutil
import subprocess
import tempfile
import time

from desktop_driver import home_environment

XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
BAR_HEIGHT = 32

XFCE_PANEL_XML = f"""<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{BAR_HEIGHT}"/>
      <property name="icon-size" type="uint" value="22"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="icon-size" type="int" value="22"/>
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
"""

# The status notifier at the left end of the bar: the menu must open the panel there too.
LXQT_PANEL_CONF = f"""[General]
__userfile__=true
panels=panel1

[panel1]
alignment=-1
desktop=0
panelSize={BAR_HEIGHT}
iconSize=22
lineCount=1
position=Bottom
width=100
width-percent=true
plugins=statusnotifier

[statusnotifier]
alignment=Left
type=statusnotifier
"""


class Desktop:
    """A window manager and one tray panel. `kind` is "xfce" or "lxqt"."""

    def __init__(self, kind, logs):
        self.kind = kind
        self.home = tempfile.mkdtemp(prefix=f"tallyvane-{kind}-")
        self.logs = logs
        self.processes = []
        self.env = home_environment(self.home)
        self.env.update({
            "XDG_CURRENT_DESKTOP": self.desktop_name,
            "QT_QPA_PLATFORM": "xcb",
            "QT_ACCESSIBILITY": "0",
        })

    @property
    def desktop_name(self):
        return "XFCE" if self.kind == "xfce" else "LXQt"

    def _start(self, name, command):
        out = open(os.path.join(self.logs, f"{name}.log"), "w")
        self.processes.append(subprocess.Popen(command, env=self.env, stdout=out, stderr=subprocess.STDOUT))

    def log_text(self):
        texts = []
        for name in os.listdir(self.logs):
            if name.endswith(".log"):
                with open(os.path.join(self.logs, name), errors="replace") as log:
                    texts.append(log.read())
        return "\n".join(texts)

    def start(self):
        os.makedirs(self.logs, exist_ok=True)
        config = self.env["XDG_CONFIG_HOME"]
        self._start("openbox", ["openbox", "--sm-disable"])
        time.sleep(0.5)
        if self.kind == "xfce":
            channel = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
            os.makedirs(channel)
            with open(os.path.join(channel, "xfce4-panel.xml"), "w") as xml:
                xml.write(XFCE_PANEL_XML)
            # The test bus starts nothing on demand: the settings daemon is started here.
            self._start("xfconfd", [XFCONFD])
            time.sleep(0.5)
            self._start("panel", ["xfce4-panel", "--disable-wm-check"])
        else:
            os.makedirs(os.path.join(config, "lxqt"))
            with open(os.path.join(config, "lxqt", "panel.conf"), "w") as conf:
                conf.write(LXQT_PANEL_CONF)
            self._start("panel", ["lxqt-panel"])

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.home, ignore_errors=True)
