# Shared by the Wine scripts: who runs the Windows programs and with which prefix.
# As root, an ordinary user of our own; otherwise the caller.
if [ "$(id -u)" -eq 0 ]; then
  QV_TEST_USER=${QV_TEST_USER:-quorvane-test}
  QV_TEST_HOME=/var/lib/$QV_TEST_USER
else
  QV_TEST_USER=$(id -un)
  QV_TEST_HOME=$HOME
fi
QV_WINEPREFIX=${QV_WINEPREFIX:-$QV_TEST_HOME/wineprefix}
# No Mono or Gecko: nothing here needs them, and the prefix must not try to fetch them.
QV_DLLOVERRIDES="mscoree,mshtml="
