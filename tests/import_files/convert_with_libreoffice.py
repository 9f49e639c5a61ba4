"""Converts one CSV file to xlsx, xls and ods with one start of LibreOffice:

    convert_with_libreoffice.py CSV_FILE

writes CSV_FILE's name with each extension beside it. Each start of soffice
costs several seconds (more under load), and `--convert-to` takes one format
a start, so a Basic macro in a private profile loads the CSV once and stores
it three times. The profile, beside the CSV, keeps the user's LibreOffice
settings out; it is marked as set up so that soffice keeps the macro library
instead of laying its presets over it. Run by Debian's own /usr/bin/python3.
"""

import os
import signal
import subprocess
import sys
from pathlib import Path

REGISTRY = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema"
 xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse">
<value>true</value></prop></item>
</oor:items>
"""
LIBRARIES = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE library:libraries PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "libraries.dtd">
<library:libraries xmlns:library="http://openoffice.org/2000/library" xmlns:xlink="http://www.w3.org/1999/xlink">
 <library:library library:name="Standard" library:link="false"/>
</library:libraries>
"""
LIBRARY = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE library:library PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "library.dtd">
<library:library xmlns:library="http://openoffice.org/2000/library" library:name="Standard"
 library:readonly="false" library:passwordprotected="false">
 <library:element library:name="Module1"/>
</library:library>
"""
# The CSV filter reads comma-separated UTF-8 (76) with its header as text.
# Whatever fails, soffice is ended: a headless start would otherwise wait.
MODULE = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE script:module PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "module.dtd">
<script:module xmlns:script="http://openoffice.org/2000/script" script:name="Module1"
 script:language="StarBasic">
Function Prop(name As String, value) As com.sun.star.beans.PropertyValue
  Dim p As New com.sun.star.beans.PropertyValue
  p.Name = name
  p.Value = value
  Prop = p
End Function

Sub Convert(csv As String, target As String)
  On Error GoTo Done
  Dim doc As Object
  Dim csv_filter(2) As New com.sun.star.beans.PropertyValue
  csv_filter(0) = Prop("Hidden", True)
  csv_filter(1) = Prop("FilterName", "Text - txt - csv (StarCalc)")
  csv_filter(2) = Prop("FilterOptions", "44,34,76,1")
  doc = StarDesktop.loadComponentFromURL(ConvertToURL(csv), "_blank", 0, csv_filter)
  doc.storeToURL(ConvertToURL(target &amp; ".xlsx"), Array(Prop("FilterName", "Calc MS Excel 2007 XML")))
  doc.storeToURL(ConvertToURL(target &amp; ".xls"), Array(Prop("FilterName", "MS Excel 97")))
  doc.storeToURL(ConvertToURL(target &amp; ".ods"), Array(Prop("FilterName", "calc8")))
  doc.close(True)
Done:
  StarDesktop.terminate()
End Sub
</script:module>
"""


def main():
    csv = Path(sys.argv[1]).resolve()
    base = csv.with_suffix("")
    profile = csv.parent / "profile"
    basic = profile / "user" / "basic"
    (basic / "Standard").mkdir(parents=True, exist_ok=True)
    (profile / "user" / "registrymodifications.xcu").write_text(REGISTRY)
    (basic / "script.xlc").write_text(LIBRARIES)
    (basic / "Standard" / "script.xlb").write_text(LIBRARY)
    (basic / "Standard" / "Module1.xba").write_text(MODULE)
    macro = 'macro:///Standard.Module1.Convert("{}","{}")'.format(csv, base)
    # soffice runs soffice.bin below it: a session of their own lets a
    # start that hangs (a dialog no one sees) be ended whole.
    office = subprocess.Popen(["soffice", "-env:UserInstallation=" + profile.as_uri(), "--headless", macro],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        office.wait(timeout=300)
    except subprocess.TimeoutExpired:
        os.killpg(office.pid, signal.SIGKILL)
        sys.exit("LibreOffice did not end within 300 seconds")
    missing = [str(base) + ext for ext in (".xlsx", ".xls", ".ods") if not Path(str(base) + ext).exists()]
    if missing:
        sys.exit("LibreOffice did not write " + ", ".join(missing))


if __name__ == "__main__":
    main()
